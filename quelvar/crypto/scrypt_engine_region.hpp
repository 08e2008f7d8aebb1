#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quelvar/crypto/scrypt_engine_kernels.hpp"

// The working memory of the scrypt engine: one region per worker, mapped once in huge pages,
// touched up front, and wiped before it is reused or unmapped.
namespace quelvar::crypto::scrypt_engine::detail {

inline constexpr std::uint64_t PAGE = 4096;
inline constexpr std::uint64_t HUGE_PAGE = 2ULL << 20;
inline constexpr std::uint64_t MIB = 1ULL << 20;

constexpr std::uint64_t round_up(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Whole MiB of `bytes`, rounded up or down.
std::string whole_mib(std::uint64_t bytes, bool up);

// Where the lanes of one worker lie in its region. The lanes' small buffers are packed together
// first; the ROMix arrays follow, each starting 1088 bytes further into a page than the previous
// one, so that the lanes' blocks with the same index do not all compete for the same cache sets.
struct RegionLayout {
    std::uint64_t scratch_stride, scratch_total, v_stride, total;

    RegionLayout(std::size_t lanes, std::uint64_t n, std::uint64_t r)
        : scratch_stride(384 * r + 64),
          scratch_total(round_up(lanes * scratch_stride, PAGE)),
          v_stride(round_up(128 * r * n, PAGE) + 1088),
          total(scratch_total + lanes * v_stride) {}

    Lane lane(std::uint8_t* base, std::size_t l, std::uint64_t r) const {
        auto* scratch = reinterpret_cast<std::uint32_t*>(base + l * scratch_stride);
        return {.x = scratch,
                .v = reinterpret_cast<std::uint32_t*>(base + scratch_total + l * v_stride),
                .t = scratch + 32 * r};
    }
};

// One worker's working memory: mapped once, advised to use huge pages, touched once so that
// the page faults are paid up front, and wiped before it is unmapped.
class Region {
public:
    Region() = default;
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    Region(Region&& other) noexcept;
    Region& operator=(Region&& other) noexcept;
    ~Region() { release(); }

    std::uint64_t size() const noexcept { return size_; }
    std::uint64_t used() const noexcept { return used_; }
    std::uint8_t* data() const noexcept { return base_; }
    // Remembers that the first `bytes` may hold secrets.
    void use(std::uint64_t bytes) noexcept { used_ = used_ > bytes ? used_ : bytes; }

    // Maps at least `bytes`, aligned to a huge page, untouched; throws std::runtime_error when the
    // system refuses.
    void map(std::uint64_t bytes);
    // Faults in [from, to) without writing to it, so it may run while a worker already writes
    // there; false when the kernel cannot (before Linux 5.14).
    bool populate(std::uint64_t from, std::uint64_t to) noexcept;
    // Faults everything in up front, by populating or else by writing to every page.
    void prefault() noexcept;
    // Wipes what may hold secrets and keeps the mapping for the next derivations.
    void wipe() noexcept;
    // Wipes what may hold secrets and unmaps the region.
    void release() noexcept;

private:
    std::uint8_t* base_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t used_ = 0;
};

}  // namespace quelvar::crypto::scrypt_engine::detail
