#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The ROMix kernels behind scrypt_engine: one portable, and vector ones (AVX2 and AVX-512 on
// x86-64, NEON on 64-bit Arm) that run several independent ROMix computations side by side, one
// per vector lane.
namespace quelvar::crypto::scrypt_engine::detail {

// One ROMix computation (RFC 7914 section 5) and its working memory. Every 64-byte block is
// held as 16 words whose i-th is the block's little-endian word (5 * i) % 16: in that order
// Salsa20's columns and diagonals are whole rows of four words, ready for vector registers.
struct Lane {
    std::uint32_t* x;  // 32 * r words: the block B_i in, its ROMix result out
    std::uint32_t* v;  // 32 * r * n words
    std::uint32_t* t;  // 64 * r words of scratch
};

// Each runs ROMix on `count` lanes that share n and r; every lane has memory of its own. When
// `steps` is given, the kernel adds to it the lane-steps it has done (iterations of either ROMix
// loop times the lanes they ran on) every STEP_REPORT iterations and at the end, so that a call
// adds 2 * n * count in all.
void romix_portable(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
                    std::atomic<std::uint64_t>* steps) noexcept;
void romix_avx2(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
                std::atomic<std::uint64_t>* steps) noexcept;
void romix_avx512(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
                  std::atomic<std::uint64_t>* steps) noexcept;
void romix_neon(const Lane* lanes, std::size_t count, std::uint64_t n, std::uint64_t r,
                std::atomic<std::uint64_t>* steps) noexcept;

// How many iterations of a ROMix loop a kernel runs between two additions to `steps`: about a
// millisecond of work at the keystore's cost, for one relaxed addition.
inline constexpr std::uint64_t STEP_REPORT = 1024;

// Adds `iterations` steps of `lanes` lanes to `steps`, when there is a counter.
inline void report_steps(std::atomic<std::uint64_t>* steps, std::uint64_t iterations, std::size_t lanes) noexcept {
    if (steps != nullptr) steps->fetch_add(iterations * lanes, std::memory_order_relaxed);
}

// Whether this processor runs the vector kernels; each is false on other architectures, where
// its kernel runs the portable one.
bool avx2_supported() noexcept;
bool avx512_supported() noexcept;
bool neon_supported() noexcept;

}  // namespace quelvar::crypto::scrypt_engine::detail
