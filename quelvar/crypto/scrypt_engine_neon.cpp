// The NEON kernel for 64-bit Arm: three or four lanes run as one word of four lanes per 128-bit
// register; one or two lanes, or an r too large for that layout, as whole rows of one lane per
// register (two lanes as two interleaved groups).
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "quelvar/crypto/crypto.hpp"
#include "quelvar/crypto/scrypt_engine_kernels.hpp"

#if defined(__aarch64__)
#include <arm_neon.h>
#include <sys/auxv.h>

// Advanced SIMD belongs to every 64-bit Arm target, so no target pragma is needed.
#include "quelvar/crypto/scrypt_engine_simd.hpp"

namespace quelvar::crypto::scrypt_engine::detail {
namespace {

using simd::Romix;
using simd::Sliced;

// Rows of one lane per register.
struct Rows128 {
    using Reg = uint32x4_t;
    static constexpr std::size_t LANES = 1;
    static inline Reg add(Reg a, Reg b) noexcept { return vaddq_u32(a, b); }
    static inline Reg xor_(Reg a, Reg b) noexcept { return veorq_u32(a, b); }
    // a ^ (t <<< S): the left shift, then the right shift inserted below it, then one xor.
    template <int S>
    static inline Reg rol_xor(Reg a, Reg t) noexcept {
        return veorq_u32(a, vsriq_n_u32(vshlq_n_u32(t, S), t, 32 - S));
    }
    template <int K>
    static inline Reg turn(Reg a) noexcept {
        return vextq_u32(a, a, K);
    }
    static inline Reg load(const std::uint32_t* p) noexcept { return vld1q_u32(p); }
    static inline void load_rows(Reg (&rows)[4], std::uint32_t* const* p, std::uint64_t off) noexcept {
        for (std::size_t k = 0; k < 4; ++k) rows[k] = load(p[0] + off + 4 * k);
    }
    static inline void load_rows_xor(Reg (&rows)[4], std::uint32_t* const* p, std::uint32_t* const* q,
                                     std::uint64_t off) noexcept {
        for (std::size_t k = 0; k < 4; ++k) rows[k] = xor_(load(p[0] + off + 4 * k), load(q[0] + off + 4 * k));
    }
    static inline void store_rows(const Reg (&rows)[4], std::uint32_t* const* p, std::uint64_t off) noexcept {
        for (std::size_t k = 0; k < 4; ++k) vst1q_u32(p[0] + off + 4 * k, rows[k]);
    }
    static inline void first_words(Reg row0, std::uint32_t* out) noexcept { out[0] = vgetq_lane_u32(row0, 0); }
    static inline void prefetch(const std::uint32_t* p) noexcept { __builtin_prefetch(p); }
};

// Four lanes' words per register: a block is four sets of four words per lane, each turned by a
// 4x4 transpose into four registers of one word each.
struct Words128 {
    using Reg = uint32x4_t;
    static constexpr std::size_t WIDTH = 4;
    static inline Reg add(Reg a, Reg b) noexcept { return vaddq_u32(a, b); }
    static inline Reg xor_(Reg a, Reg b) noexcept { return veorq_u32(a, b); }
    template <int S>
    static inline Reg rol_xor(Reg a, Reg t) noexcept {
        return Rows128::rol_xor<S>(a, t);
    }
    static inline Reg load(const std::uint32_t* p) noexcept { return vld1q_u32(p); }
    static inline void store(std::uint32_t* p, Reg a) noexcept { vst1q_u32(p, a); }
    // Plain stores, and so no fence: the Cortex-A72 and A76 switch to not allocating in their
    // caches by themselves on a run of whole-line writes, which V's first loop is, and a plain
    // store is ordered as any other.
    static inline void stream(std::uint32_t* p, Reg a) noexcept { vst1q_u32(p, a); }
    static inline void fence() noexcept {}
    // Row l of m becomes column l: words of pairs of rows exchanged, then their halves.
    static inline void transpose(Reg (&m)[4]) noexcept {
        const Reg t0 = vtrn1q_u32(m[0], m[1]);  // words 0 and 2 of rows 0, 1
        const Reg t1 = vtrn2q_u32(m[0], m[1]);  // words 1 and 3 of rows 0, 1
        const Reg t2 = vtrn1q_u32(m[2], m[3]);
        const Reg t3 = vtrn2q_u32(m[2], m[3]);
        m[0] = vreinterpretq_u32_u64(vtrn1q_u64(vreinterpretq_u64_u32(t0), vreinterpretq_u64_u32(t2)));
        m[1] = vreinterpretq_u32_u64(vtrn1q_u64(vreinterpretq_u64_u32(t1), vreinterpretq_u64_u32(t3)));
        m[2] = vreinterpretq_u32_u64(vtrn2q_u64(vreinterpretq_u64_u32(t0), vreinterpretq_u64_u32(t2)));
        m[3] = vreinterpretq_u32_u64(vtrn2q_u64(vreinterpretq_u64_u32(t1), vreinterpretq_u64_u32(t3)));
    }
    static inline void prefetch(const std::uint32_t* p) noexcept { Rows128::prefetch(p); }
};

// Up to four lanes at a time: three or four lanes one word per element (when r fits its state),
// padded to four; two lanes as two interleaved groups of rows; one lane as rows.
void run(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
         std::atomic<std::uint64_t>* steps) noexcept {
    while (count > 0) {
        std::size_t now = count < 4 ? count : 4;
        if (now > 2 && r <= Sliced<Words128>::MAX_R) {
            Sliced<Words128>::run_padded(lanes, now, n, r, steps);
        } else if (now >= 2) {
            now = 2;
            Romix<Rows128, 2>::run_padded(lanes, now, n, r, steps);
        } else {
            Romix<Rows128, 1>::run_padded(lanes, now, n, r, steps);
        }
        lanes += now;
        count -= now;
    }
}

}  // namespace

void romix_neon(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
                std::atomic<std::uint64_t>* steps) noexcept {
    run(lanes, count, n, r, steps);
}

bool neon_supported() noexcept { return (::getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0; }

}  // namespace quelvar::crypto::scrypt_engine::detail

#else

namespace quelvar::crypto::scrypt_engine::detail {

void romix_neon(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
                std::atomic<std::uint64_t>* steps) noexcept {
    romix_portable(lanes, count, n, r, steps);
}

bool neon_supported() noexcept { return false; }

}  // namespace quelvar::crypto::scrypt_engine::detail

#endif
