// The key derivations of a batch, as bench/run_bench.sh reads them: scrypt at the keystore cost
// through the engine with many jobs at once, the two single derivations of a one-validator run,
// and the same two with plain OpenSSL scrypt. Each reports seconds of wall-clock time.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "quelvar/crypto/crypto.hpp"
#include "quelvar/crypto/scrypt_engine.hpp"

namespace crypto = quelvar::crypto;
namespace scrypt_engine = quelvar::crypto::scrypt_engine;

namespace {

constexpr std::uint64_t N = 262144, R = 8, P = 1, DKLEN = 32;

const crypto::Bytes& password() {
    static const crypto::Bytes bytes(16, 0x61);
    return bytes;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Derives `count` keys with distinct salts in one engine call; seconds_per_key is the wall-clock
// time over the count, the cost of one derivation at the machine's full throughput.
void BM_BatchScryptThroughput(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<crypto::Bytes> salts;
    for (std::size_t i = 0; i < count; ++i) salts.emplace_back(32, static_cast<std::uint8_t>(i));
    std::vector<crypto::ScryptParams> jobs;
    for (const auto& salt : salts) {
        jobs.push_back({.password = password(), .salt = salt, .n = N, .r = R, .p = P, .dklen = DKLEN});
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto keys = scrypt_engine::derive_all(jobs);
        benchmark::DoNotOptimize(keys.data());
        seconds += seconds_since(start);
    }
    state.counters["seconds_per_key"] =
        seconds / (static_cast<double>(state.iterations()) * static_cast<double>(count));
}
BENCHMARK(BM_BatchScryptThroughput)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A one-validator run derives one key to write its keystore and one to read it back, in two
// engine calls; run first in a fresh process, this includes what the first call sets up.
void BM_EngineOneKeyTwice(benchmark::State& state) {
    const crypto::Bytes salt(32, 0x5a);
    const std::vector<crypto::ScryptParams> job = {
        {.password = password(), .salt = salt, .n = N, .r = R, .p = P, .dklen = DKLEN}};
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 2; ++i) {
            auto keys = scrypt_engine::derive_all(job);
            benchmark::DoNotOptimize(keys.data());
        }
        seconds += seconds_since(start);
    }
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EngineOneKeyTwice)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same two derivations with OpenSSL's scrypt alone.
void BM_PlainScryptTwice(benchmark::State& state) {
    const crypto::Bytes salt(32, 0x5a);
    crypto::SecretBytes key(DKLEN);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 2; ++i) {
            if (EVP_PBE_scrypt(reinterpret_cast<const char*>(password().data()), password().size(), salt.data(),
                               salt.size(), N, R, P, 1024ull * 1024 * 1024, key.data(), key.size()) != 1) {
                state.SkipWithError("OpenSSL scrypt failed");
                return;
            }
            benchmark::DoNotOptimize(key.data());
        }
        seconds += seconds_since(start);
    }
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlainScryptTwice)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
