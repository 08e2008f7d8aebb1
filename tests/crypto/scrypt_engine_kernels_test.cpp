#include "quelvar/crypto/scrypt_engine_kernels.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quelvar/crypto/scrypt_engine.hpp"

namespace engine = quelvar::crypto::scrypt_engine;
using engine::detail::Lane;
using engine::detail::Path;

namespace {

using Kernel = void (*)(const Lane*, std::size_t, std::uint64_t, std::uint64_t, std::atomic<std::uint64_t>*) noexcept;

Kernel kernel_of(Path path) {
    switch (path) {
        case Path::neon:
            return engine::detail::romix_neon;
        case Path::avx512:
            return engine::detail::romix_avx512;
        case Path::avx2:
            return engine::detail::romix_avx2;
        case Path::portable:
            break;
    }
    return engine::detail::romix_portable;
}

// Lane counts around every kernel's width, and sets of several groups (six: a set of four and
// one of two).
constexpr std::size_t COUNTS[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 33};
constexpr std::size_t MOST = 33;

// The memory of `count` lanes: each lane's x, v and t in a buffer of its own, between guard
// words that no kernel may touch. x starts as pseudo-random words that depend on the lane's
// index only, so that lane l has the same input whatever the count. `offset` words shift every
// array off its 64-byte alignment.
class Lanes {
public:
    static constexpr std::size_t GUARD = 16;
    static constexpr std::uint32_t FILL = 0xA5C3'5A3C;

    Lanes(std::size_t count, std::uint64_t n, std::uint64_t r, std::size_t offset) {
        const std::uint64_t sizes[] = {32 * r, 32 * r * n, 64 * r};
        buffers_.resize(3 * count);
        for (std::size_t l = 0; l < count; ++l) {
            std::uint32_t* arrays[3];
            for (std::size_t a = 0; a < 3; ++a) {
                auto& buffer = buffers_[3 * l + a];
                buffer.assign(sizes[a] + 2 * GUARD + 16, FILL);
                // The array starts at a 64-byte boundary plus `offset` words, after a guard.
                const auto address = reinterpret_cast<std::uintptr_t>(buffer.data() + GUARD);
                const std::size_t skip = (64 - address % 64) % 64 / sizeof(std::uint32_t);
                starts_.push_back(GUARD + skip + offset);
                lengths_.push_back(sizes[a]);
                arrays[a] = buffer.data() + starts_.back();
            }
            std::mt19937 rng(static_cast<std::uint32_t>(l + 1));
            for (std::uint64_t i = 0; i < sizes[0]; ++i) arrays[0][i] = static_cast<std::uint32_t>(rng());
            lanes_.push_back({.x = arrays[0], .v = arrays[1], .t = arrays[2]});
        }
    }

    const std::vector<Lane>& lanes() const { return lanes_; }

    // Whether every word outside the lanes' arrays still holds FILL.
    bool guards_intact() const {
        for (std::size_t b = 0; b < buffers_.size(); ++b) {
            for (std::size_t i = 0; i < buffers_[b].size(); ++i) {
                const bool inside = i >= starts_[b] && i < starts_[b] + lengths_[b];
                if (!inside && buffers_[b][i] != FILL) return false;
            }
        }
        return true;
    }

    // The ROMix result of lane l.
    std::vector<std::uint32_t> result(std::size_t l) const { return {lanes_[l].x, lanes_[l].x + lengths_[3 * l]}; }

private:
    std::vector<std::vector<std::uint32_t>> buffers_;
    std::vector<std::size_t> starts_, lengths_;
    std::vector<Lane> lanes_;
};

struct Shape {
    std::uint64_t n, r;
};
// Below, at and above the kernels' reporting period, with odd r, the keystore's r, and r on
// either side of the largest that each kernel keeping the state transposed takes (32 for
// sixteen lanes per register, 64 for eight, 128 for four).
constexpr Shape SHAPES[] = {{2, 1},  {512, 3}, {2048, 1}, {16, 8},  {4, 32},
                            {4, 33}, {2, 64},  {4, 65},   {2, 128}, {2, 129}};

std::string describe(Path path, std::size_t count, const Shape& shape) {
    return std::string(engine::detail::path_name(path)) + " count=" + std::to_string(count) +
           " n=" + std::to_string(shape.n) + " r=" + std::to_string(shape.r);
}

TEST(ScryptEngineKernels, StepsAddUpToTwiceNTimesCount) {
    for (const Shape& shape : SHAPES) {
        for (const Path path : engine::detail::available_paths()) {
            for (const std::size_t count : COUNTS) {
                SCOPED_TRACE(describe(path, count, shape));
                Lanes memory(count, shape.n, shape.r, 0);
                // The counter may already hold the steps of other calls: the kernel adds to it.
                std::atomic<std::uint64_t> steps{12345};
                kernel_of(path)(memory.lanes().data(), count, shape.n, shape.r, &steps);
                EXPECT_EQ(steps.load(), 12345 + 2 * shape.n * count);
            }
        }
    }
}

TEST(ScryptEngineKernels, EveryCountMatchesThePortableKernelInItsOwnMemory) {
    for (const Shape& shape : SHAPES) {
        Lanes reference(MOST, shape.n, shape.r, 0);
        engine::detail::romix_portable(reference.lanes().data(), MOST, shape.n, shape.r, nullptr);
        for (const Path path : engine::detail::available_paths()) {
            for (const std::size_t count : COUNTS) {
                // Arrays on 64-byte boundaries, and arrays one word off them.
                for (const std::size_t offset : {0U, 1U}) {
                    SCOPED_TRACE(describe(path, count, shape) + " offset=" + std::to_string(offset));
                    Lanes memory(count, shape.n, shape.r, offset);
                    kernel_of(path)(memory.lanes().data(), count, shape.n, shape.r, nullptr);
                    for (std::size_t l = 0; l < count; ++l) {
                        ASSERT_EQ(memory.result(l), reference.result(l)) << "lane " << l;
                    }
                    EXPECT_TRUE(memory.guards_intact());
                }
            }
        }
    }
}

}  // namespace
