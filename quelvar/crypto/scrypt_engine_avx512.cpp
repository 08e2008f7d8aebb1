// The AVX-512 kernel: from five lanes on, one word of eight or sixteen lanes per register; below
// that, or when r is too large for those, whole rows of up to four lanes per register.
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
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl")
#endif
#include "quelvar/crypto/scrypt_engine_simd_x86.hpp"

namespace quelvar::crypto::scrypt_engine::detail {
namespace {

using simd::Romix;
using simd::Sliced;

struct V128 : simd::Rows128 {
    template <int S>
    static inline Reg rol_xor(Reg a, Reg t) noexcept {
        return _mm_xor_si128(a, _mm_rol_epi32(t, S));
    }
};

struct V256 : simd::Rows256 {
    template <int S>
    static inline Reg rol_xor(Reg a, Reg t) noexcept {
        return _mm256_xor_si256(a, _mm256_rol_epi32(t, S));
    }
};

// Four lanes per register: each lane's block is one register, and a 4x4 transpose of
// 128-bit parts turns four blocks into four rows.
struct V512 {
    using Reg = __m512i;
    // The masked forms with every lane selected: GCC 12's unmasked forms start from an
    // "undefined" register that trips -Wuninitialized.
    static constexpr __mmask16 FULL = 0xFFFF;
    static constexpr std::size_t LANES = 4;
    static inline Reg add(Reg a, Reg b) noexcept { return _mm512_add_epi32(a, b); }
    static inline Reg xor_(Reg a, Reg b) noexcept { return _mm512_xor_si512(a, b); }
    template <int S>
    static inline Reg rol_xor(Reg a, Reg t) noexcept {
        return _mm512_xor_si512(a, _mm512_mask_rol_epi32(t, FULL, t, S));
    }
    template <int K>
    static inline Reg turn(Reg a) noexcept {
        return _mm512_mask_shuffle_epi32(a, FULL, a, static_cast<_MM_PERM_ENUM>(simd::TURN<K>));
    }
    static inline Reg load(const std::uint32_t* p) noexcept { return _mm512_loadu_si512(p); }
    template <int IMM>
    static inline Reg shuffle_i32x4(Reg a, Reg b) noexcept {
        return _mm512_mask_shuffle_i32x4(a, FULL, a, b, IMM);
    }
    static inline void transpose(Reg (&out)[4], Reg a0, Reg a1, Reg a2, Reg a3) noexcept {
        const Reg t0 = shuffle_i32x4<0x44>(a0, a1);
        const Reg t1 = shuffle_i32x4<0xEE>(a0, a1);
        const Reg t2 = shuffle_i32x4<0x44>(a2, a3);
        const Reg t3 = shuffle_i32x4<0xEE>(a2, a3);
        out[0] = shuffle_i32x4<0x88>(t0, t2);
        out[1] = shuffle_i32x4<0xDD>(t0, t2);
        out[2] = shuffle_i32x4<0x88>(t1, t3);
        out[3] = shuffle_i32x4<0xDD>(t1, t3);
    }
    static inline void load_rows(Reg (&rows)[4], std::uint32_t* const* p, std::uint64_t off) noexcept {
        transpose(rows, load(p[0] + off), load(p[1] + off), load(p[2] + off), load(p[3] + off));
    }
    static inline void load_rows_xor(Reg (&rows)[4], std::uint32_t* const* p, std::uint32_t* const* q,
                                     std::uint64_t off) noexcept {
        transpose(rows, xor_(load(p[0] + off), load(q[0] + off)), xor_(load(p[1] + off), load(q[1] + off)),
                  xor_(load(p[2] + off), load(q[2] + off)), xor_(load(p[3] + off), load(q[3] + off)));
    }
    static inline void store_rows(const Reg (&rows)[4], std::uint32_t* const* p, std::uint64_t off) noexcept {
        Reg blocks[4];
        transpose(blocks, rows[0], rows[1], rows[2], rows[3]);
        for (std::size_t l = 0; l < 4; ++l) _mm512_storeu_si512(p[l] + off, blocks[l]);
    }
    static inline void first_words(Reg row0, std::uint32_t* out) noexcept {
        alignas(64) std::uint32_t words[16];
        _mm512_store_si512(words, row0);
        for (std::size_t l = 0; l < 4; ++l) out[l] = words[4 * l];
    }
    static inline void prefetch(const std::uint32_t* p) noexcept { simd::Rows128::prefetch(p); }
};

// Sixteen lanes' words per 512-bit register: a block is one register per lane, and a 16x16
// transpose turns sixteen blocks into sixteen registers of one word each.
struct Words512 {
    using Reg = __m512i;
    static constexpr __mmask16 FULL = V512::FULL;
    static constexpr std::size_t WIDTH = 16;
    static inline Reg add(Reg a, Reg b) noexcept { return _mm512_add_epi32(a, b); }
    static inline Reg xor_(Reg a, Reg b) noexcept { return _mm512_xor_si512(a, b); }
    template <int S>
    static inline Reg rol_xor(Reg a, Reg t) noexcept {
        return V512::rol_xor<S>(a, t);
    }
    static inline Reg load(const std::uint32_t* p) noexcept { return _mm512_loadu_si512(p); }
    static inline void store(std::uint32_t* p, Reg a) noexcept { _mm512_storeu_si512(p, a); }
    static inline void stream(std::uint32_t* p, Reg a) noexcept {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(p), a);
    }
    static inline void fence() noexcept { _mm_sfence(); }
    // Row l of m becomes column l.
    static inline void transpose(Reg (&m)[16]) noexcept {
        Reg t[16], u[16];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < 16; i += 2) {
            t[i] = _mm512_mask_unpacklo_epi32(m[i], FULL, m[i], m[i + 1]);
            t[i + 1] = _mm512_mask_unpackhi_epi32(m[i], FULL, m[i], m[i + 1]);
        }
#pragma GCC unroll 16
        for (std::size_t i = 0; i < 16; i += 4) {
            u[i] = _mm512_mask_unpacklo_epi64(t[i], 0xFF, t[i], t[i + 2]);
            u[i + 1] = _mm512_mask_unpackhi_epi64(t[i], 0xFF, t[i], t[i + 2]);
            u[i + 2] = _mm512_mask_unpacklo_epi64(t[i + 1], 0xFF, t[i + 1], t[i + 3]);
            u[i + 3] = _mm512_mask_unpackhi_epi64(t[i + 1], 0xFF, t[i + 1], t[i + 3]);
        }
        // u[4 * g + c] holds, in its 128-bit part k, the word 4 * k + c of rows 4 * g .. 4 * g + 3.
#pragma GCC unroll 16
        for (std::size_t c = 0; c < 4; ++c) {
            const Reg lo0 = V512::shuffle_i32x4<0x88>(u[c], u[4 + c]);       // words c, 8 + c of rows 0-7
            const Reg hi0 = V512::shuffle_i32x4<0xDD>(u[c], u[4 + c]);       // words 4 + c, 12 + c of rows 0-7
            const Reg lo1 = V512::shuffle_i32x4<0x88>(u[8 + c], u[12 + c]);  // the same of rows 8-15
            const Reg hi1 = V512::shuffle_i32x4<0xDD>(u[8 + c], u[12 + c]);
            m[c] = V512::shuffle_i32x4<0x88>(lo0, lo1);
            m[8 + c] = V512::shuffle_i32x4<0xDD>(lo0, lo1);
            m[4 + c] = V512::shuffle_i32x4<0x88>(hi0, hi1);
            m[12 + c] = V512::shuffle_i32x4<0xDD>(hi0, hi1);
        }
    }
    static inline void prefetch(const std::uint32_t* p) noexcept { simd::Rows128::prefetch(p); }
};

struct Words256 : simd::Words256 {
    template <int S>
    static inline Reg rol_xor(Reg a, Reg t) noexcept {
        return V256::rol_xor<S>(a, t);
    }
};

// Up to eight lanes at a time with whole rows in registers, each set in the kernel that wastes
// the least. Up to four lanes share one register each: two or four lanes side by side in one
// 256- or 512-bit register run at nearly the speed of one lane, where the same lanes as two
// interleaved groups of narrower registers took half as long again (four lanes: 0.52 s against
// 0.67 s; two: 0.44 s against 0.66 s).
void run_rows(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
              std::atomic<std::uint64_t>* steps) noexcept {
    while (count > 0) {
        const std::size_t now = count < 8 ? count : 8;
        if (now > 4) {
            Romix<V512, 2>::run_padded(lanes, now, n, r, steps);
        } else if (now > 2) {
            Romix<V512, 1>::run_padded(lanes, now, n, r, steps);
        } else if (now == 2) {
            Romix<V256, 1>::run_padded(lanes, now, n, r, steps);
        } else {
            Romix<V128, 1>::run_padded(lanes, now, n, r, steps);
        }
        lanes += now;
        count -= now;
    }
}

// Sixteen lanes at a time while more than half a register's lanes remain, then eight while more
// than four remain, each set one word per element (when r fits their state); what is left runs
// with whole rows in registers, which is faster for four lanes or fewer.
void run(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
         std::atomic<std::uint64_t>* steps) noexcept {
    while (count > 0) {
        std::size_t now = count;
        if (count > 8 && r <= Sliced<Words512>::MAX_R) {
            now = count < 16 ? count : 16;
            Sliced<Words512>::run_padded(lanes, now, n, r, steps);
        } else if (count > 4 && r <= Sliced<Words256>::MAX_R) {
            now = count < 8 ? count : 8;
            Sliced<Words256>::run_padded(lanes, now, n, r, steps);
        } else {
            run_rows(lanes, now, n, r, steps);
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

void romix_avx512(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
                  std::atomic<std::uint64_t>* steps) noexcept {
    run(lanes, count, n, r, steps);
}

bool avx512_supported() noexcept {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

}  // namespace quelvar::crypto::scrypt_engine::detail

#else

namespace quelvar::crypto::scrypt_engine::detail {

void romix_avx512(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
                  std::atomic<std::uint64_t>* steps) noexcept {
    romix_portable(lanes, count, n, r, steps);
}

bool avx512_supported() noexcept { return false; }

}  // namespace quelvar::crypto::scrypt_engine::detail

#endif
