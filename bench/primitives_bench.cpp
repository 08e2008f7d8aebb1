// The cost of the other steps of one validator; the keystore's scrypt, which dominates, is in
// scrypt_bench.cpp.
#include <benchmark/benchmark.h>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/key_handling/key_derivation/tree.hpp"

namespace crypto = quelvar::crypto;
namespace bls = quelvar::crypto::bls;
namespace tree = quelvar::key_handling::key_derivation::tree;

namespace {

// The master key comes from a fixed 64-byte seed before the loop, so the time shown is that of one
// child derivation alone.
void BM_DeriveChildSK(benchmark::State& state) {
    const auto master = tree::derive_master_SK(crypto::Bytes(64, 0x42));
    for (auto _ : state) {
        auto child = tree::derive_child_SK(master, 12381);
        // Nothing else reads the child key; without this the compiler could drop work whose result
        // is unused.
        benchmark::DoNotOptimize(child.value.data());
    }
}
BENCHMARK(BM_DeriveChildSK)->Unit(benchmark::kMicrosecond);

// Both keys are made before the loop, and each iteration signs and then verifies, so the figure is
// the sum of the two.
void BM_SignAndVerify(benchmark::State& state) {
    const auto sk = tree::derive_master_SK(crypto::Bytes(64, 0x42));
    const auto pk = bls::SkToPk(sk);
    const crypto::Bytes message(32, 0x07);
    for (auto _ : state) {
        const auto signature = bls::Sign(sk, message);
        benchmark::DoNotOptimize(bls::Verify(pk, message, signature));
    }
}
BENCHMARK(BM_SignAndVerify)->Unit(benchmark::kMicrosecond);

}  // namespace
