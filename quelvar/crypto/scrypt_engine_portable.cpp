/*
 * Runs ROMix with plain integer arithmetic, one lane after another. For each lane, romix first
 * fills v with a chain of BlockMix results, then mixes the running state with entries of v picked
 * by the state itself, and writes the result over x. Blocks stay in lane order in x, v and t; only
 * salsa20_8 puts the words back in standard order while it works.
 */
#include <cstring>

#include "quelvar/crypto/scrypt_engine_kernels.hpp"

namespace quelvar::crypto::scrypt_engine::detail {

namespace {

// s must lie in 1..31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
constexpr std::uint32_t rotl(std::uint32_t a, int s) noexcept { return (a << s) | (a >> (32 - s)); }

// Salsa20/8 (RFC 7914 section 3) of one block held in lane order.
void salsa20_8(std::uint32_t* block) noexcept {
    std::uint32_t in[16], x[16];
    // Since 5 and 16 share no factor, each word gets its own place: block[1] goes to in[5],
    // block[4] to in[4].
    for (std::size_t i = 0; i < 16; ++i) in[(5 * i) % 16] = block[i];
    std::memcpy(x, in, sizeof x);
    for (int round = 0; round < 8; round += 2) {
        x[4] ^= rotl(x[0] + x[12], 7);
        x[8] ^= rotl(x[4] + x[0], 9);
        x[12] ^= rotl(x[8] + x[4], 13);
        x[0] ^= rotl(x[12] + x[8], 18);
        x[9] ^= rotl(x[5] + x[1], 7);
        x[13] ^= rotl(x[9] + x[5], 9);
        x[1] ^= rotl(x[13] + x[9], 13);
        x[5] ^= rotl(x[1] + x[13], 18);
        x[14] ^= rotl(x[10] + x[6], 7);
        x[2] ^= rotl(x[14] + x[10], 9);
        x[6] ^= rotl(x[2] + x[14], 13);
        x[10] ^= rotl(x[6] + x[2], 18);
        x[3] ^= rotl(x[15] + x[11], 7);
        x[7] ^= rotl(x[3] + x[15], 9);
        x[11] ^= rotl(x[7] + x[3], 13);
        x[15] ^= rotl(x[11] + x[7], 18);
        x[1] ^= rotl(x[0] + x[3], 7);
        x[2] ^= rotl(x[1] + x[0], 9);
        x[3] ^= rotl(x[2] + x[1], 13);
        x[0] ^= rotl(x[3] + x[2], 18);
        x[6] ^= rotl(x[5] + x[4], 7);
        x[7] ^= rotl(x[6] + x[5], 9);
        x[4] ^= rotl(x[7] + x[6], 13);
        x[5] ^= rotl(x[4] + x[7], 18);
        x[11] ^= rotl(x[10] + x[9], 7);
        x[8] ^= rotl(x[11] + x[10], 9);
        x[9] ^= rotl(x[8] + x[11], 13);
        x[10] ^= rotl(x[9] + x[8], 18);
        x[12] ^= rotl(x[15] + x[14], 7);
        x[13] ^= rotl(x[12] + x[15], 9);
        x[14] ^= rotl(x[13] + x[12], 13);
        x[15] ^= rotl(x[14] + x[13], 18);
    }
    for (std::size_t i = 0; i < 16; ++i) block[i] = x[(5 * i) % 16] + in[(5 * i) % 16];
}

// BlockMix (RFC 7914 section 4) of `in` into `out`; `extra`, when given, is xored into the input first.
void block_mix(const std::uint32_t* in, const std::uint32_t* extra, std::uint32_t* out, std::uint64_t r) noexcept {
    std::uint32_t x[16];
    const std::uint64_t last = (2 * r - 1) * 16;
    // r must be at least 1, or `last` wraps around.
    for (std::size_t i = 0; i < 16; ++i) x[i] = extra ? in[last + i] ^ extra[last + i] : in[last + i];
    for (std::uint64_t b = 0; b < 2 * r; ++b) {
        for (std::size_t i = 0; i < 16; ++i) x[i] ^= extra ? in[b * 16 + i] ^ extra[b * 16 + i] : in[b * 16 + i];
        salsa20_8(x);
        // Even outputs fill the first half and odd ones the second: with r = 2, blocks 0, 1, 2, 3
        // go to 0, 2, 1, 3. `out` must not overlap `in`, as block 1 lands in slot r before input
        // block r is read.
        std::memcpy(out + ((b >> 1) + (b & 1) * r) * 16, x, sizeof x);
    }
}

void romix(const Lane& lane, std::uint64_t n, std::uint64_t r, std::atomic<std::uint64_t>* steps) noexcept {
    const std::uint64_t words = 32 * r;
    std::memcpy(lane.v, lane.x, words * 4);
    for (std::uint64_t i = 0; i < n; ++i) {
        // The last result has no slot in v; it goes to t, where the second loop starts.
        std::uint32_t* out = i + 1 < n ? lane.v + (i + 1) * words : lane.t;
        block_mix(lane.v + i * words, nullptr, out, r);
        // The remainder is reported at the end: n = 1500 adds 1024, then 476.
        if ((i + 1) % STEP_REPORT == 0 || i + 1 == n) report_steps(steps, (i % STEP_REPORT) + 1, 1);
    }
    std::uint32_t* cur = lane.t;
    std::uint32_t* next = lane.t + words;
    for (std::uint64_t i = 0; i < n; ++i) {
        // The mask acts as a modulo only when n is a power of two: with n = 16, a word of 53 gives
        // j = 5.
        const std::uint64_t j = cur[(2 * r - 1) * 16] & (n - 1);
        block_mix(cur, lane.v + j * words, next, r);
        std::uint32_t* const done = cur;
        cur = next;
        next = done;
        if ((i + 1) % STEP_REPORT == 0 || i + 1 == n) report_steps(steps, (i % STEP_REPORT) + 1, 1);
    }
    // The swap left the newest state in cur, whichever half of t that is.
    std::memcpy(lane.x, cur, words * 4);
}

}  // namespace

void romix_portable(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
                    std::atomic<std::uint64_t>* steps) noexcept {
    for (std::size_t l = 0; l < count; ++l) romix(lanes[l], n, r, steps);
}

}  // namespace quelvar::crypto::scrypt_engine::detail
