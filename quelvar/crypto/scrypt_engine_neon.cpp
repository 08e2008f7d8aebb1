// The NEON kernel for 64-bit Arm: three or four lanes run as one word of four lanes per 128-bit
// register; one or two lanes, or an r too large for that layout, run on the portable kernel,
// which is faster there than any NEON layout.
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

using simd::Sliced;

// Four lanes' words per register: a block is four sets of four words per lane, each turned by a
// 4x4 transpose into four registers of one word each.
struct Words128 {
    using Reg = uint32x4_t;
    static constexpr std::size_t WIDTH = 4;
    static inline Reg add(Reg a, Reg b) noexcept { return vaddq_u32(a, b); }
    static inline Reg xor_(Reg a, Reg b) noexcept { return veorq_u32(a, b); }
    // a ^ (t <<< S): the left shift, then the right shift inserted below it, then one xor.
    template <int S>
    static inline Reg rol_xor(Reg a, Reg t) noexcept {
        return veorq_u32(a, vsriq_n_u32(vshlq_n_u32(t, S), t, 32 - S));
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
    static inline void prefetch(const std::uint32_t* p) noexcept { __builtin_prefetch(p); }
};

// Up to four lanes at a time: three or four lanes one word per element, padded to four, when r
// fits its state; one or two lanes, and a larger r, on the portable kernel. The rows of one lane
// per register (Romix) would run its Salsa20 as one serial chain of NEON operations of three
// cycles each, where the scalar code keeps four quarter-rounds in flight and folds each rotation
// into its xor. In a cycle model of the Cortex-A72, per 64-byte block and lane: portable 166
// cycles; one word of four lanes per register 118 with four lanes, 157 with three, 236 with two;
// rows 400 for one lane and 203 for two lanes interleaved. Emulated by qemu-aarch64 the order
// was the same (seconds per derivation at n = 2^16, r = 8: portable 0.51; four and three lanes
// 0.27 and 0.36; rows of one and two lanes 0.96 and 0.60).
void run(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
         std::atomic<std::uint64_t>* steps) noexcept {
    while (count > 0) {
        const std::size_t now = count < 4 ? count : 4;
        if (now > 2 && r <= Sliced<Words128>::MAX_R) {
            Sliced<Words128>::run_padded(lanes, now, n, r, steps);
        } else {
            romix_portable(lanes, now, n, r, steps);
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
