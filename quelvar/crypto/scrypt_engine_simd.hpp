#pragma once

#include <immintrin.h>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quelvar/crypto/scrypt_engine_kernels.hpp"

// ROMix over vector registers, shared by the vector kernels. Each kernel file includes this
// header after its target pragma, with vector types of its own (internal linkage), so every
// instantiation is compiled for that kernel's instruction set only.
//
// A vector type V holds row k (four words) of one Salsa20 state in each of its V::LANES
// 128-bit parts; G groups of those run interleaved, which hides the latency of the serial
// Salsa20 chain of each lane.
namespace quelvar::crypto::scrypt_engine::detail::simd {
// Internal linkage: every kernel file has its own copy, built for its own instruction set.
namespace {

// Loads and stores of rows for one lane per 128-bit register.
struct Rows128 {
    using Reg = __m128i;
    static constexpr std::size_t LANES = 1;
    static inline Reg add(Reg a, Reg b) noexcept { return _mm_add_epi32(a, b); }
    static inline Reg xor_(Reg a, Reg b) noexcept { return _mm_xor_si128(a, b); }
    template <int IMM>
    static inline Reg shuffle(Reg a) noexcept {
        return _mm_shuffle_epi32(a, IMM);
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
    template <int IMM>
    static inline Reg shuffle(Reg a) noexcept {
        return _mm256_shuffle_epi32(a, IMM);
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

template <class V, std::size_t G>
struct Romix {
    static constexpr std::size_t W = V::LANES;
    static constexpr std::size_t L = W * G;
    using R = typename V::Reg;

    static inline void salsa20_8(R (&x)[G][4]) noexcept {
        R in[G][4];
        for (std::size_t g = 0; g < G; ++g)
            for (std::size_t k = 0; k < 4; ++k) in[g][k] = x[g][k];
        for (int round = 0; round < 8; round += 2) {
            // Columns: with the lane order every step is one whole row.
            for (std::size_t g = 0; g < G; ++g) x[g][1] = V::template rol_xor<7>(x[g][1], V::add(x[g][0], x[g][3]));
            for (std::size_t g = 0; g < G; ++g) x[g][2] = V::template rol_xor<9>(x[g][2], V::add(x[g][1], x[g][0]));
            for (std::size_t g = 0; g < G; ++g) x[g][3] = V::template rol_xor<13>(x[g][3], V::add(x[g][2], x[g][1]));
            for (std::size_t g = 0; g < G; ++g) x[g][0] = V::template rol_xor<18>(x[g][0], V::add(x[g][3], x[g][2]));
            for (std::size_t g = 0; g < G; ++g) {
                x[g][1] = V::template shuffle<0x93>(x[g][1]);
                x[g][2] = V::template shuffle<0x4E>(x[g][2]);
                x[g][3] = V::template shuffle<0x39>(x[g][3]);
            }
            // Rows, after the words were turned into place.
            for (std::size_t g = 0; g < G; ++g) x[g][3] = V::template rol_xor<7>(x[g][3], V::add(x[g][0], x[g][1]));
            for (std::size_t g = 0; g < G; ++g) x[g][2] = V::template rol_xor<9>(x[g][2], V::add(x[g][3], x[g][0]));
            for (std::size_t g = 0; g < G; ++g) x[g][1] = V::template rol_xor<13>(x[g][1], V::add(x[g][2], x[g][3]));
            for (std::size_t g = 0; g < G; ++g) x[g][0] = V::template rol_xor<18>(x[g][0], V::add(x[g][1], x[g][2]));
            for (std::size_t g = 0; g < G; ++g) {
                x[g][1] = V::template shuffle<0x39>(x[g][1]);
                x[g][2] = V::template shuffle<0x4E>(x[g][2]);
                x[g][3] = V::template shuffle<0x93>(x[g][3]);
            }
        }
        for (std::size_t g = 0; g < G; ++g)
            for (std::size_t k = 0; k < 4; ++k) x[g][k] = V::add(x[g][k], in[g][k]);
    }

    // BlockMix (RFC 7914 section 4) of every lane's `in` (xored with `extra` when XOR) into `out`.
    // `x` enters as the lanes' last input block and leaves as their last output block.
    template <bool XOR>
    static inline void block_mix(std::uint32_t* const (&in)[L], std::uint32_t* const (&extra)[L],
                                 std::uint32_t* const (&out)[L], std::uint64_t r, R (&x)[G][4]) noexcept {
        for (std::uint64_t b = 0; b < 2 * r; ++b) {
            const std::uint64_t from = b * 16;
            const std::uint64_t to = ((b >> 1) + (b & 1) * r) * 16;
            for (std::size_t g = 0; g < G; ++g) {
                R rows[4];
                if constexpr (XOR) {
                    V::load_rows_xor(rows, &in[g * W], &extra[g * W], from);
                } else {
                    V::load_rows(rows, &in[g * W], from);
                }
                for (std::size_t k = 0; k < 4; ++k) x[g][k] = V::xor_(x[g][k], rows[k]);
            }
            salsa20_8(x);
            for (std::size_t g = 0; g < G; ++g) V::store_rows(x[g], &out[g * W], to);
        }
    }

    // ROMix of L lanes, of which the first `live` count as steps. The same lane may appear more than once: its copies
    // compute the same values, read before they write, and write the same words, so a short set is padded that way.
    static void run(const Lane (&lanes)[L], std::uint64_t n, std::uint64_t r, std::size_t live,
                    std::atomic<std::uint64_t>* steps) noexcept {
        const std::uint64_t words = 32 * r;
        const std::uint64_t last = (2 * r - 1) * 16;
        for (std::size_t l = 0; l < L; ++l)
            for (std::uint64_t i = 0; i < words; ++i) lanes[l].v[i] = lanes[l].x[i];

        R x[G][4];
        std::uint32_t* in[L];
        std::uint32_t* out[L];
        for (std::size_t l = 0; l < L; ++l) in[l] = lanes[l].v;
        for (std::size_t g = 0; g < G; ++g) V::load_rows(x[g], &in[g * W], last);
        for (std::uint64_t i = 0; i < n; ++i) {
            for (std::size_t l = 0; l < L; ++l) {
                in[l] = lanes[l].v + i * words;
                out[l] = i + 1 < n ? in[l] + words : lanes[l].t;
            }
            block_mix<false>(in, in, out, r, x);
            if ((i + 1) % STEP_REPORT == 0 || i + 1 == n) report_steps(steps, (i % STEP_REPORT) + 1, live);
        }

        std::uint32_t* cur[L];
        std::uint32_t* next[L];
        std::uint32_t* vj[L];
        for (std::size_t l = 0; l < L; ++l) {
            cur[l] = lanes[l].t;
            next[l] = lanes[l].t + words;
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint32_t j[L];
            for (std::size_t g = 0; g < G; ++g) V::first_words(x[g][0], &j[g * W]);
            for (std::size_t l = 0; l < L; ++l) {
                vj[l] = lanes[l].v + (j[l] & (n - 1)) * words;
                for (std::uint64_t w = 0; w < words; w += 16) V::prefetch(vj[l] + w);
            }
            for (std::size_t g = 0; g < G; ++g) {
                R rows[4];
                V::load_rows(rows, &vj[g * W], last);
                for (std::size_t k = 0; k < 4; ++k) x[g][k] = V::xor_(x[g][k], rows[k]);
            }
            block_mix<true>(cur, vj, next, r, x);
            for (std::size_t l = 0; l < L; ++l) {
                std::uint32_t* const done = cur[l];
                cur[l] = next[l];
                next[l] = done;
            }
            if ((i + 1) % STEP_REPORT == 0 || i + 1 == n) report_steps(steps, (i % STEP_REPORT) + 1, live);
        }
        for (std::size_t l = 0; l < L; ++l)
            for (std::uint64_t i = 0; i < words; ++i) lanes[l].x[i] = cur[l][i];
    }

    // Runs lanes[0..count) with count <= L, padding with copies of the first lane.
    static void run_padded(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
                           std::atomic<std::uint64_t>* steps) noexcept {
        Lane set[L];
        for (std::size_t l = 0; l < L; ++l) set[l] = lanes[l < count ? l : 0];
        run(set, n, r, count, steps);
    }
};

}  // namespace
}  // namespace quelvar::crypto::scrypt_engine::detail::simd
