/*
 * Maps, faults in, wipes and unmaps one block of anonymous memory aligned to a huge page. Wiping
 * covers only the first used_ bytes, so use() has to be told of the range that holds secrets
 * before wipe() or release() runs. A moved-from or released region is empty and can be mapped
 * again.
 */
#include "quelvar/crypto/scrypt_engine_region.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "quelvar/crypto/crypto.hpp"

namespace quelvar::crypto::scrypt_engine::detail {

std::string whole_mib(std::uint64_t bytes, bool up) {
    return std::to_string(up ? (bytes + MIB - 1) / MIB : bytes / MIB);
}

Region::Region(Region&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      used_(std::exchange(other.used_, 0)) {}

Region& Region::operator=(Region&& other) noexcept {
    // Without this check a self-move would unmap the memory it is meant to keep.
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
        size_ = std::exchange(other.size_, 0);
        used_ = std::exchange(other.used_, 0);
    }
    return *this;
}

void Region::map(std::uint64_t bytes) {
    // The old mapping goes first, so the region is left empty if mmap then fails.
    release();
    const std::uint64_t size = round_up(bytes, HUGE_PAGE);
    void* raw = ::mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        throw std::runtime_error("Could not get " + whole_mib(size, true) +
                                 " MiB of working memory for the key derivation: " + std::strerror(error) + ".");
    }
    auto* start = static_cast<std::uint8_t*>(raw);
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    // The spare huge page leaves room to align: a start at 5 MiB moves to 6 MiB, and 1 MiB is cut
    // from each end. An aligned start has no head, and munmap rejects a zero length.
    const std::uint64_t head = round_up(address, HUGE_PAGE) - address;
    if (head > 0) ::munmap(start, head);
    ::munmap(start + head + size, HUGE_PAGE - head);
    base_ = start + head;
    size_ = size;
    used_ = 0;
    // Without transparent huge pages this fails harmlessly and small pages are used.
    ::madvise(base_, size_, MADV_HUGEPAGE);
}

bool Region::populate(std::uint64_t from, std::uint64_t to) noexcept {
    return from >= to || ::madvise(base_ + from, to - from, MADV_POPULATE_WRITE) == 0;
}

void Region::prefault() noexcept {
    // The fallback below zeroes the first byte of each page, so call this before the region holds
    // data.
    if (populate(0, size_)) return;
    for (std::uint64_t offset = 0; offset < size_; offset += PAGE) {
        *static_cast<volatile std::uint8_t*>(base_ + offset) = 0;
    }
}

void Region::wipe() noexcept {
    if (base_) crypto::wipe_streaming(base_, used_);
    used_ = 0;
}

void Region::release() noexcept {
    // Makes repeated calls harmless, including the destructor's.
    if (!base_) return;
    crypto::wipe_streaming(base_, used_);
    ::munmap(base_, size_);
    base_ = nullptr;
    size_ = used_ = 0;
}

}  // namespace quelvar::crypto::scrypt_engine::detail
