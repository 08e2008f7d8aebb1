// The keystore KDF: scrypt_engine against plain OpenSSL, for one derivation and for the whole
// machine. Plain OpenSSL maps and first touches its 256 MiB on every call, so each of its
// figures is taken in a fresh child process; the engine keeps its memory, so its single
// derivation is shown both cold (a fresh child) and warm.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "quelvar/crypto/crypto.hpp"
#include "quelvar/crypto/scrypt_engine.hpp"

namespace crypto = quelvar::crypto;
namespace engine = quelvar::crypto::scrypt_engine;

namespace {

constexpr std::uint64_t N = 262144, R = 8, P = 1, DKLEN = 32;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

crypto::Bytes password_of(std::size_t k) {
    return {'p', 'w', static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k >> 8)};
}
const crypto::Bytes SALT(32, 0x5a);

// Seconds that one plain OpenSSL derivation took, or -1 when it failed.
double plain_scrypt(std::size_t k) {
    const auto password = password_of(k);
    std::uint8_t key[DKLEN];
    const auto start = std::chrono::steady_clock::now();
    const bool ok = EVP_PBE_scrypt(reinterpret_cast<const char*>(password.data()), password.size(), SALT.data(),
                                   SALT.size(), N, R, P, 1ULL << 30, key, sizeof key) == 1;
    return ok ? seconds_since(start) : -1.0;
}

// Runs `work` in `count` fresh child processes at once; returns the seconds each child's work
// reported timing itself and, in `wall`, the time until the last child ended.
template <class Work>
std::vector<double> in_children(std::size_t count, Work work, double& wall) {
    struct Child {
        pid_t pid;
        int fd;
    };
    std::vector<Child> children;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t c = 0; c < count; ++c) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            ::close(fds[0]);
            const double elapsed = work(c);
            [[maybe_unused]] const auto written = ::write(fds[1], &elapsed, sizeof elapsed);
            ::_exit(elapsed >= 0 ? 0 : 1);
        }
        ::close(fds[1]);
        children.push_back({pid, fds[0]});
    }
    std::vector<double> times;
    for (const auto& child : children) {
        double elapsed = -1.0;
        if (::read(child.fd, &elapsed, sizeof elapsed) != static_cast<ssize_t>(sizeof elapsed)) elapsed = -1.0;
        ::close(child.fd);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        if (elapsed < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed");
        times.push_back(elapsed);
    }
    wall = seconds_since(start);
    return times;
}

std::size_t cores() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

// One keystore derivation. Time shown: the engine, warm. Counters: plain (fresh process),
// the engine cold (fresh process, its first call) and warm, their ratios, and the ratio of a
// one-validator run (write and read back: one cold and one warm call, against two plain ones).
void BM_OneScrypt(benchmark::State& state) {
    const auto password = password_of(0);
    const crypto::ScryptParams params{.password = password, .salt = SALT, .n = N, .r = R, .p = P, .dklen = DKLEN};
    double plain = 0, cold = 0, warm = 0, wall = 0;
    for (auto _ : state) {
        plain += in_children(1, plain_scrypt, wall).front();
        cold += in_children(
                    1,
                    [&](std::size_t) {
                        // The child's copy of this process's kept memory goes first, untimed.
                        engine::detail::release_working_memory();
                        const auto start = std::chrono::steady_clock::now();
                        const bool ok = crypto::scrypt(params).size() == DKLEN;
                        return ok ? seconds_since(start) : -1.0;
                    },
                    wall)
                    .front();
        crypto::scrypt(params);  // maps the working memory in this process, untimed
        const auto start = std::chrono::steady_clock::now();
        auto key = crypto::scrypt(params);
        benchmark::DoNotOptimize(key.data());
        const double elapsed = seconds_since(start);
        warm += elapsed;
        state.SetIterationTime(elapsed);
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["plain_s"] = plain / runs;
    state.counters["cold_s"] = cold / runs;
    state.counters["warm_s"] = warm / runs;
    state.counters["plain/warm"] = plain / warm;
    state.counters["run_vs_plain"] = (cold + warm) / (2 * plain);
}
BENCHMARK(BM_OneScrypt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The whole machine: the engine with all its workers and lanes on 16 jobs per round, against
// one plain OpenSSL process per core running at the same time. Time shown: one engine round.
void BM_Throughput(benchmark::State& state) {
    const std::size_t jobs = 16;
    std::vector<crypto::Bytes> passwords;
    std::vector<crypto::ScryptParams> params;
    for (std::size_t k = 0; k < jobs; ++k) passwords.push_back(password_of(k));
    for (const auto& password : passwords) {
        params.push_back({.password = password, .salt = SALT, .n = N, .r = R, .p = P, .dklen = DKLEN});
    }
    engine::derive_all(params);  // maps the working memory, untimed
    double ours = 0, plain_done = 0, plain_wall = 0;
    for (auto _ : state) {
        double wall = 0;
        plain_done += static_cast<double>(in_children(cores(), plain_scrypt, wall).size());
        plain_wall += wall;
        const auto start = std::chrono::steady_clock::now();
        auto keys = engine::derive_all(params);
        benchmark::DoNotOptimize(keys.data());
        const double elapsed = seconds_since(start);
        ours += elapsed;
        state.SetIterationTime(elapsed);
    }
    const double ours_rate = static_cast<double>(jobs) * static_cast<double>(state.iterations()) / ours;
    const double plain_rate = plain_done / plain_wall;
    state.counters["ours_per_s"] = ours_rate;
    state.counters["plain_per_s"] = plain_rate;
    state.counters["ours/plain"] = ours_rate / plain_rate;
}
BENCHMARK(BM_Throughput)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
