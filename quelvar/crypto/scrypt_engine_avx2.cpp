// The AVX2 kernel: from five lanes on, one word of eight lanes per register; below that, or when
// r is too large for it, two lanes per 256-bit register (two such registers interleaved for three
// or four lanes).
#include <atomic>
#include <cstddef>
#include <cstdint>

// Before the target region, so that the inline code of these headers is built for any processor.
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/crypto/scrypt_engine_kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

// GCC takes the target for the whole region; clang wants it put on each function.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "quelvar/crypto/scrypt_engine_simd_x86.hpp"

namespace quelvar::crypto::scrypt_engine::detail {
namespace {

using simd::Romix;
using simd::Sliced;

// Without a rotate instruction: a ^ (t <<< S) as two shifts and two xors.
struct V128 : simd::Rows128 {
    template <int S>
    static inline Reg rol_xor(Reg a, Reg t) noexcept {
        return _mm_xor_si128(_mm_xor_si128(a, _mm_slli_epi32(t, S)), _mm_srli_epi32(t, 32 - S));
    }
};

struct V256 : simd::Rows256 {
    template <int S>
    static inline Reg rol_xor(Reg a, Reg t) noexcept {
        return _mm256_xor_si256(_mm256_xor_si256(a, _mm256_slli_epi32(t, S)), _mm256_srli_epi32(t, 32 - S));
    }
};

struct Words256 : simd::Words256 {
    template <int S>
    static inline Reg rol_xor(Reg a, Reg t) noexcept {
        return _mm256_xor_si256(_mm256_xor_si256(a, _mm256_slli_epi32(t, S)), _mm256_srli_epi32(t, 32 - S));
    }
};

// Up to eight lanes at a time: a set of more than half a register's lanes runs one word per
// element; the rows below are faster for four lanes or fewer. Two lanes share one register: as
// two interleaved 128-bit groups they took a sixth longer (0.68-0.73 s against 0.58-0.61 s).
void run(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
         std::atomic<std::uint64_t>* steps) noexcept {
    while (count > 0) {
        if (count > 4 && r <= Sliced<Words256>::MAX_R) {
            const std::size_t now = count < 8 ? count : 8;
            Sliced<Words256>::run_padded(lanes, now, n, r, steps);
            lanes += now;
            count -= now;
            continue;
        }
        const std::size_t now = count < 4 ? count : 4;
        if (now > 2) {
            Romix<V256, 2>::run_padded(lanes, now, n, r, steps);
        } else if (now == 2) {
            Romix<V256, 1>::run_padded(lanes, now, n, r, steps);
        } else {
            Romix<V128, 1>::run_padded(lanes, now, n, r, steps);
        }
        lanes += now;
        count -= now;
    }
}

}  // namespace
}  // namespace quelvar::crypto::scrypt_engine::detail

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace quelvar::crypto::scrypt_engine::detail {

void romix_avx2(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
                std::atomic<std::uint64_t>* steps) noexcept {
    run(lanes, count, n, r, steps);
}

bool avx2_supported() noexcept { return __builtin_cpu_supports("avx2"); }

}  // namespace quelvar::crypto::scrypt_engine::detail

#else

namespace quelvar::crypto::scrypt_engine::detail {

void romix_avx2(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
                std::atomic<std::uint64_t>* steps) noexcept {
    romix_portable(lanes, count, n, r, steps);
}

bool avx2_supported() noexcept { return false; }

}  // namespace quelvar::crypto::scrypt_engine::detail

#endif
