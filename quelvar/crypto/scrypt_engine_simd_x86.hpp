#pragma once

#include <immintrin.h>
#include <cstddef>
#include <cstdint>

#include "quelvar/crypto/scrypt_engine_simd.hpp"

// The x86 row and word types of the AVX2 and AVX-512 kernels, over the shared ROMix templates.
// Included, as those templates are, after each kernel file's target pragma.
namespace quelvar::crypto::scrypt_engine::detail::simd {
// Internal linkage: every kernel file has its own copy, built for its own instruction set.
namespace {

// The immediate of the 32-bit shuffle that turns the words of each row by K places (see Romix).
template <int K>
inline constexpr int TURN = (K % 4) | ((K + 1) % 4) << 2 | ((K + 2) % 4) << 4 | ((K + 3) % 4) << 6;

// Loads and stores of rows for one lane per 128-bit register.
struct Rows128 {
    using Reg = __m128i;
    static constexpr std::size_t LANES = 1;
    static inline Reg add(Reg a, Reg b) noexcept { return _mm_add_epi32(a, b); }
    static inline Reg xor_(Reg a, Reg b) noexcept { return _mm_xor_si128(a, b); }
    template <int K>
    static inline Reg turn(Reg a) noexcept {
        return _mm_shuffle_epi32(a, TURN<K>);
    }
    static inline Reg load(const std::uint32_t* p) noexcept {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static inline void load_rows(Reg (&rows)[4], std::uint32_t* const* p, std::uint64_t off) noexcept {
        for (std::size_t k = 0; k < 4; ++k) rows[k] = load(p[0] + off + 4 * k);
    }
    static inline void load_rows_xor(Reg (&rows)[4], std::uint32_t* const* p, std::uint32_t* const* q,
                                     std::uint64_t off) noexcept {
        for (std::size_t k = 0; k < 4; ++k) rows[k] = xor_(load(p[0] + off + 4 * k), load(q[0] + off + 4 * k));
    }
    static inline void store_rows(const Reg (&rows)[4], std::uint32_t* const* p, std::uint64_t off) noexcept {
        for (std::size_t k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(p[0] + off + 4 * k), rows[k]);
    }
    static inline void first_words(Reg row0, std::uint32_t* out) noexcept {
        out[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(row0));
    }
    static inline void prefetch(const std::uint32_t* p) noexcept {
        _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
    }
};

// Loads and stores of rows for two lanes per 256-bit register: each lane's block is two
// registers (rows 0-1 and 2-3), and a 2x2 exchange of halves turns them into rows.
struct Rows256 {
    using Reg = __m256i;
    static constexpr std::size_t LANES = 2;
    static inline Reg add(Reg a, Reg b) noexcept { return _mm256_add_epi32(a, b); }
    static inline Reg xor_(Reg a, Reg b) noexcept { return _mm256_xor_si256(a, b); }
    template <int K>
    static inline Reg turn(Reg a) noexcept {
        return _mm256_shuffle_epi32(a, TURN<K>);
    }
    static inline Reg load(const std::uint32_t* p) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static inline void transpose(Reg (&rows)[4], Reg a0, Reg a1, Reg b0, Reg b1) noexcept {
        rows[0] = _mm256_permute2x128_si256(a0, b0, 0x20);
        rows[1] = _mm256_permute2x128_si256(a0, b0, 0x31);
        rows[2] = _mm256_permute2x128_si256(a1, b1, 0x20);
        rows[3] = _mm256_permute2x128_si256(a1, b1, 0x31);
    }
    static inline void load_rows(Reg (&rows)[4], std::uint32_t* const* p, std::uint64_t off) noexcept {
        transpose(rows, load(p[0] + off), load(p[0] + off + 8), load(p[1] + off), load(p[1] + off + 8));
    }
    static inline void load_rows_xor(Reg (&rows)[4], std::uint32_t* const* p, std::uint32_t* const* q,
                                     std::uint64_t off) noexcept {
        transpose(rows, xor_(load(p[0] + off), load(q[0] + off)), xor_(load(p[0] + off + 8), load(q[0] + off + 8)),
                  xor_(load(p[1] + off), load(q[1] + off)), xor_(load(p[1] + off + 8), load(q[1] + off + 8)));
    }
    static inline void store_rows(const Reg (&rows)[4], std::uint32_t* const* p, std::uint64_t off) noexcept {
        Reg blocks[4];
        transpose(blocks, rows[0], rows[2], rows[1], rows[3]);
        // blocks: lane 0 rows 0-1, lane 1 rows 0-1, lane 0 rows 2-3, lane 1 rows 2-3.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p[0] + off), blocks[0]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p[1] + off), blocks[1]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p[0] + off + 8), blocks[2]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p[1] + off + 8), blocks[3]);
    }
    static inline void first_words(Reg row0, std::uint32_t* out) noexcept {
        out[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(row0)));
        out[1] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(row0, 1)));
    }
    static inline void prefetch(const std::uint32_t* p) noexcept { Rows128::prefetch(p); }
};

// Eight lanes' words per 256-bit register: a block is two sets of eight words per lane, each
// turned by an 8x8 transpose into eight registers of one word each.
struct Words256 {
    using Reg = __m256i;
    static constexpr std::size_t WIDTH = 8;
    static inline Reg add(Reg a, Reg b) noexcept { return _mm256_add_epi32(a, b); }
    static inline Reg xor_(Reg a, Reg b) noexcept { return _mm256_xor_si256(a, b); }
    static inline Reg load(const std::uint32_t* p) noexcept {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static inline void store(std::uint32_t* p, Reg a) noexcept {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), a);
    }
    static inline void stream(std::uint32_t* p, Reg a) noexcept {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), a);
    }
    static inline void fence() noexcept { _mm_sfence(); }
    // Row l of m becomes column l.
    static inline void transpose(Reg (&m)[8]) noexcept {
        Reg t[8], u[8];
#pragma GCC unroll 16
        for (std::size_t i = 0; i < 8; i += 2) {
            t[i] = _mm256_unpacklo_epi32(m[i], m[i + 1]);
            t[i + 1] = _mm256_unpackhi_epi32(m[i], m[i + 1]);
        }
#pragma GCC unroll 16
        for (std::size_t i = 0; i < 8; i += 4) {
            u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
            u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
            u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
            u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
        }
        // u[i] holds word i (low half) and word i + 4 (high half) of rows 0-3, u[4 + i] of rows 4-7.
#pragma GCC unroll 16
        for (std::size_t i = 0; i < 4; ++i) {
            m[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
            m[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
        }
    }
    static inline void prefetch(const std::uint32_t* p) noexcept { Rows128::prefetch(p); }
};

}  // namespace
}  // namespace quelvar::crypto::scrypt_engine::detail::simd
