#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quelvar/crypto/crypto.hpp"
#include "quelvar/crypto/scrypt_engine_kernels.hpp"

// ROMix over vector registers, shared by the vector kernels of every architecture. Each kernel
// file includes this header after its target pragma, if it needs one, with vector types of its
// own (internal linkage), so every instantiation is compiled for that kernel's instruction set
// only. Nothing here names an instruction: the vector type brings them all.
//
// Two layouts. In Romix, a vector type V holds row k (four words) of one Salsa20 state in each
// of its V::LANES 128-bit parts; G groups of those run interleaved, which hides the latency of
// the serial Salsa20 chain of each lane. In Sliced, register k holds the word k of V::WIDTH
// lanes: Salsa20 needs no shuffle at all, and the lanes themselves are the parallelism.
namespace quelvar::crypto::scrypt_engine::detail::simd {
// Internal linkage: every kernel file has its own copy, built for its own instruction set.
namespace {

// V gives Reg and LANES; add, xor_ and rol_xor<S> (a ^ (t <<< S)) of 32-bit words; turn<K>, by
// which word i of every row takes the row's word (i + K) % 4; load_rows, load_rows_xor and
// store_rows of the rows of V::LANES lanes' blocks; first_words, word 0 of each lane's row in a
// register; and prefetch.
template <class V, std::size_t G>
struct Romix {
    static constexpr std::size_t W = V::LANES;
    static constexpr std::size_t L = W * G;
    using R = typename V::Reg;

    // Inline, so that the state stays in registers: called out of line it went through the stack
    // on every call, and the block copies that read it back stalled on store forwarding.
    [[gnu::always_inline]] static inline void salsa20_8(R (&x)[G][4]) noexcept {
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
                x[g][1] = V::template turn<3>(x[g][1]);
                x[g][2] = V::template turn<2>(x[g][2]);
                x[g][3] = V::template turn<1>(x[g][3]);
            }
            // Rows, after the words were turned into place.
            for (std::size_t g = 0; g < G; ++g) x[g][3] = V::template rol_xor<7>(x[g][3], V::add(x[g][0], x[g][1]));
            for (std::size_t g = 0; g < G; ++g) x[g][2] = V::template rol_xor<9>(x[g][2], V::add(x[g][3], x[g][0]));
            for (std::size_t g = 0; g < G; ++g) x[g][1] = V::template rol_xor<13>(x[g][1], V::add(x[g][2], x[g][3]));
            for (std::size_t g = 0; g < G; ++g) x[g][0] = V::template rol_xor<18>(x[g][0], V::add(x[g][1], x[g][2]));
            for (std::size_t g = 0; g < G; ++g) {
                x[g][1] = V::template turn<1>(x[g][1]);
                x[g][2] = V::template turn<2>(x[g][2]);
                x[g][3] = V::template turn<3>(x[g][3]);
            }
        }
        for (std::size_t g = 0; g < G; ++g)
            for (std::size_t k = 0; k < 4; ++k) x[g][k] = V::add(x[g][k], in[g][k]);
    }

    // BlockMix (RFC 7914 section 4) of every lane's `in` (xored with `extra` when XOR) into `out`.
    // `x` enters as the lanes' last input block and leaves as their last output block.
    template <bool XOR>
    [[gnu::always_inline]] static inline void block_mix(std::uint32_t* const (&in)[L], std::uint32_t* const (&extra)[L],
                                                        std::uint32_t* const (&out)[L], std::uint64_t r,
                                                        R (&x)[G][4]) noexcept {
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

    // ROMix of L lanes, of which the first `live` count as steps. The same lane may appear more
    // than once: its copies compute the same values, read before they write, and write the same
    // words, so a short set is padded that way.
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

// ROMix with one lane per 32-bit element: register k holds the word k (in lane order) of
// V::WIDTH lanes, so Salsa20/8 runs without a single shuffle. Every lane's memory stays
// contiguous, so that a random read of the second loop touches 2 * r cache lines per lane; a
// block goes from the registers to memory (first loop) or from memory to the registers (second
// loop) through word transposes. The state X itself never needs one: it stays transposed in a
// buffer of the kernel's own, so each block costs one transpose instead of two, and V is
// written with streaming stores, as nothing reads it back before the second loop.
//
// V gives Reg and WIDTH; add, xor_ and rol_xor<S> of 32-bit words; load, store and stream (a store
// that need not pass through the caches, to a 64-byte boundary) of one register; fence, after
// which the streamed stores are ordered as plain stores would be; transpose, by which row l of
// WIDTH registers becomes column l; and prefetch.
template <class V>
struct Sliced {
    static constexpr std::size_t W = V::WIDTH;
    using R = typename V::Reg;

    // The largest r whose transposed state fits the kernel's own buffer (64 KiB on the stack).
    static constexpr std::uint64_t MAX_R = 512 / W;

    // The transposed state: 2 * r slots of 16 registers. A BlockMix writes each output block
    // into the slot of the input block it has just read, so the slot of every logical block
    // follows a permutation, `slot_of`.
    struct State {
        alignas(64) std::uint32_t words[2 * MAX_R * 16 * W];
        std::uint32_t slots[2][2 * MAX_R];
        std::uint32_t* slot_of = slots[0];  // 2 * r entries
        std::uint32_t* next_slot_of = slots[1];

        std::uint32_t* at(std::uint64_t slot, std::size_t k) noexcept { return words + (slot * 16 + k) * W; }
    };

    // x (^)= the transposed blocks at word `off` of every lane's p (xored with q when XOR).
    template <bool XOR, bool ACCUMULATE>
    [[gnu::always_inline]] static inline void load_block(R (&x)[16], std::uint32_t* const (&p)[W],
                                                         std::uint32_t* const (&q)[W], std::uint64_t off) noexcept {
#pragma GCC unroll 16
        for (std::size_t c = 0; c < 16; c += W) {
            R m[W];
#pragma GCC unroll 16
            for (std::size_t l = 0; l < W; ++l) {
                m[l] = V::load(p[l] + off + c);
                if constexpr (XOR) m[l] = V::xor_(m[l], V::load(q[l] + off + c));
            }
            V::transpose(m);
#pragma GCC unroll 16
            for (std::size_t k = 0; k < W; ++k) x[c + k] = ACCUMULATE ? V::xor_(x[c + k], m[k]) : m[k];
        }
    }

    // The block x, transposed back, to word `off` of the first `live` lanes' p; streamed past the
    // caches when STREAM (p 64-byte aligned).
    template <bool STREAM>
    [[gnu::always_inline]] static inline void store_block(const R (&x)[16], std::uint32_t* const (&p)[W],
                                                          std::size_t live, std::uint64_t off) noexcept {
#pragma GCC unroll 16
        for (std::size_t c = 0; c < 16; c += W) {
            R m[W];
#pragma GCC unroll 16
            for (std::size_t k = 0; k < W; ++k) m[k] = x[c + k];
            V::transpose(m);
#pragma GCC unroll 16
            for (std::size_t l = 0; l < W; ++l) {
                if (l >= live) break;
                if constexpr (STREAM) {
                    V::stream(p[l] + off + c, m[l]);
                } else {
                    V::store(p[l] + off + c, m[l]);
                }
            }
        }
    }

    // t ^= (a + b) <<< S
    template <int S>
    [[gnu::always_inline]] static inline void step(R& t, R a, R b) noexcept {
        t = V::template rol_xor<S>(t, V::add(a, b));
    }

    // Salsa20/8 (RFC 7914 section 3). In lane order the words of the column quarter-rounds are
    // q, 4 + q, 8 + q and 12 + q; those of the row quarter-rounds q, 12 + (q + 1) % 4,
    // 8 + (q + 2) % 4 and 4 + (q + 3) % 4.
    [[gnu::always_inline]] static inline void salsa20_8(R (&x)[16]) noexcept {
        R in[16];
#pragma GCC unroll 16
        for (std::size_t k = 0; k < 16; ++k) in[k] = x[k];
        for (int round = 0; round < 8; round += 2) {
#pragma GCC unroll 4
            for (std::size_t q = 0; q < 4; ++q) step<7>(x[4 + q], x[q], x[12 + q]);
#pragma GCC unroll 4
            for (std::size_t q = 0; q < 4; ++q) step<9>(x[8 + q], x[4 + q], x[q]);
#pragma GCC unroll 4
            for (std::size_t q = 0; q < 4; ++q) step<13>(x[12 + q], x[8 + q], x[4 + q]);
#pragma GCC unroll 4
            for (std::size_t q = 0; q < 4; ++q) step<18>(x[q], x[12 + q], x[8 + q]);
#pragma GCC unroll 4
            for (std::size_t q = 0; q < 4; ++q) step<7>(x[12 + (q + 1) % 4], x[q], x[4 + (q + 3) % 4]);
#pragma GCC unroll 4
            for (std::size_t q = 0; q < 4; ++q) step<9>(x[8 + (q + 2) % 4], x[12 + (q + 1) % 4], x[q]);
#pragma GCC unroll 4
            for (std::size_t q = 0; q < 4; ++q) step<13>(x[4 + (q + 3) % 4], x[8 + (q + 2) % 4], x[12 + (q + 1) % 4]);
#pragma GCC unroll 4
            for (std::size_t q = 0; q < 4; ++q) step<18>(x[q], x[4 + (q + 3) % 4], x[8 + (q + 2) % 4]);
        }
#pragma GCC unroll 16
        for (std::size_t k = 0; k < 16; ++k) x[k] = V::add(x[k], in[k]);
    }

    [[gnu::always_inline]] static inline void load_slot(R (&x)[16], State& state, std::uint64_t slot) noexcept {
#pragma GCC unroll 16
        for (std::size_t k = 0; k < 16; ++k) x[k] = V::load(state.at(slot, k));
    }
    [[gnu::always_inline]] static inline void xor_slot(R (&x)[16], State& state, std::uint64_t slot) noexcept {
#pragma GCC unroll 16
        for (std::size_t k = 0; k < 16; ++k) x[k] = V::xor_(x[k], V::load(state.at(slot, k)));
    }
    [[gnu::always_inline]] static inline void store_slot(const R (&x)[16], State& state, std::uint64_t slot) noexcept {
#pragma GCC unroll 16
        for (std::size_t k = 0; k < 16; ++k) V::store(state.at(slot, k), x[k]);
    }

    // One BlockMix (RFC 7914 section 4) of the state, in place, xored first with every lane's
    // block at vj when XOR; when OUT, each output block also goes to the live lanes' `out`.
    // `x` enters as the last block of the input (already xored with vj's) and leaves as the
    // last block of the output.
    template <bool XOR, bool OUT, bool STREAM>
    [[gnu::always_inline]] static inline void block_mix(State& state, std::uint32_t* const (&vj)[W],
                                                        std::uint32_t* const (&out)[W], std::size_t live,
                                                        std::uint64_t r, R (&x)[16]) noexcept {
        // The input's last block, needed again at its turn: x as it enters.
        R first[16];
#pragma GCC unroll 16
        for (std::size_t k = 0; k < 16; ++k) first[k] = x[k];
        for (std::uint64_t b = 0; b < 2 * r; ++b) {
            const std::uint64_t slot = state.slot_of[b];
            const std::uint64_t to = (b >> 1) + (b & 1) * r;
            if (b + 1 < 2 * r) {
                if constexpr (XOR) load_block<false, true>(x, vj, vj, b * 16);
                xor_slot(x, state, slot);
            } else {
#pragma GCC unroll 16
                for (std::size_t k = 0; k < 16; ++k) x[k] = V::xor_(x[k], first[k]);
            }
            salsa20_8(x);
            store_slot(x, state, slot);
            if constexpr (OUT) store_block<STREAM>(x, out, live, to * 16);
            state.next_slot_of[to] = static_cast<std::uint32_t>(slot);
        }
        std::uint32_t* const done = state.slot_of;
        state.slot_of = state.next_slot_of;
        state.next_slot_of = done;
    }

    // ROMix of W lanes with r <= MAX_R, of which the first `live` are real: the others are
    // copies of lane 0, whose reads are harmless and whose writes are skipped.
    template <bool STREAM>
    static void run(const Lane (&lanes)[W], std::uint64_t n, std::uint64_t r, std::size_t live,
                    std::atomic<std::uint64_t>* steps) noexcept {
        const std::uint64_t words = 32 * r;
        State state;

        // X = B: into the slots in order, and V_0 = X.
        std::uint32_t* x_of[W];
        for (std::size_t l = 0; l < W; ++l) x_of[l] = lanes[l].x;
        R x[16] = {};
        for (std::uint64_t b = 0; b < 2 * r; ++b) {
            load_block<false, false>(x, x_of, x_of, b * 16);
            store_slot(x, state, b);
            state.slot_of[b] = static_cast<std::uint32_t>(b);
        }
        for (std::size_t l = 0; l < live; ++l)
            for (std::uint64_t i = 0; i < words; ++i) lanes[l].v[i] = lanes[l].x[i];

        // V_{i+1} = BlockMix(V_i): the state is V_i; only the output goes to memory.
        std::uint32_t* out[W];
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i + 1 < n) {
                for (std::size_t l = 0; l < W; ++l) out[l] = lanes[l].v + (i + 1) * words;
                block_mix<false, true, STREAM>(state, out, out, live, r, x);
            } else {
                block_mix<false, false, STREAM>(state, out, out, live, r, x);
            }
            if ((i + 1) % STEP_REPORT == 0 || i + 1 == n) report_steps(steps, (i % STEP_REPORT) + 1, live);
        }

        // X = BlockMix(X ^ V_j), with j from the first word of X's last block, which x holds.
        std::uint32_t* vj[W];
        for (std::uint64_t i = 0; i < n; ++i) {
            alignas(64) std::uint32_t j[W];
            V::store(j, x[0]);
            for (std::size_t l = 0; l < W; ++l) vj[l] = lanes[l].v + (j[l] & (n - 1)) * words;
            // The last block is read first, then the others in order.
            for (std::size_t l = 0; l < live; ++l) V::prefetch(vj[l] + words - 16);
            for (std::uint64_t w = 0; w + 16 < words; w += 16)
                for (std::size_t l = 0; l < live; ++l) V::prefetch(vj[l] + w);
            load_block<false, true>(x, vj, vj, words - 16);
            block_mix<true, false, STREAM>(state, vj, vj, live, r, x);
            if ((i + 1) % STEP_REPORT == 0 || i + 1 == n) report_steps(steps, (i % STEP_REPORT) + 1, live);
        }

        for (std::uint64_t b = 0; b < 2 * r; ++b) {
            load_slot(x, state, state.slot_of[b]);
            store_block<false>(x, x_of, live, b * 16);
        }
        if constexpr (STREAM) V::fence();
        crypto::wipe(state.words, 2 * r * 16 * W * sizeof(std::uint32_t));
    }

    // Runs lanes[0..count) with count <= W and r <= MAX_R, padding with copies of the first lane.
    static void run_padded(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
                           std::atomic<std::uint64_t>* steps) noexcept {
        Lane set[W];
        bool aligned = true;
        for (std::size_t l = 0; l < W; ++l) {
            set[l] = lanes[l < count ? l : 0];
            aligned = aligned && reinterpret_cast<std::uintptr_t>(set[l].v) % 64 == 0;
        }
        if (aligned) {
            run<true>(set, n, r, count, steps);
        } else {
            run<false>(set, n, r, count, steps);
        }
    }
};

}  // namespace
}  // namespace quelvar::crypto::scrypt_engine::detail::simd
