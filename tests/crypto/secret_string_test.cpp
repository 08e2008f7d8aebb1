// A secret typed character by character never leaves a copy in freed memory: this file replaces
// the global operator delete, and while a test watches, every block freed is scanned for the
// secret before it is returned.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "quelvar/crypto/crypto.hpp"

namespace {

// What the watch looks for, and whether a freed block held it. Plain globals: operator delete
// must not allocate.
const char* watched_text = nullptr;
std::size_t watched_length = 0;
bool seen_in_freed_block = false;

void scan(void* p, std::size_t n) noexcept {
    if (watched_text == nullptr || p == nullptr || n < watched_length) return;
    const auto* bytes = static_cast<const char*>(p);
    for (std::size_t at = 0; at + watched_length <= n; ++at) {
        if (std::memcmp(bytes + at, watched_text, watched_length) == 0) {
            seen_in_freed_block = true;
            return;
        }
    }
}

// While it lives, every block freed through operator delete is scanned for `text`.
class Watch {
public:
    explicit Watch(std::string_view text) {
        seen_in_freed_block = false;
        watched_length = text.size();
        watched_text = text.data();
    }
    ~Watch() { watched_text = nullptr; }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
};

// Grows `text` one character at a time from an empty start, as a prompt reads a line it did not
// reserve room for, then lets it go.
template <class Text>
void type_and_drop(std::string_view typed) {
    Text text;
    for (const char c : typed) text.push_back(c);
}

}  // namespace

// Allocation through malloc, so that the replaced delete frees what it was given (sanitizers
// check that new and delete pair up).
void* operator new(std::size_t n) {
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}
namespace {
void release(void* p) noexcept {
    if (p != nullptr) scan(p, malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

// A passphrase long enough to outgrow the short-string area several times.
constexpr std::string_view SECRET = "correct horse battery staple, typed one letter at a time";

TEST(SecretString, GrowingLeavesNoCopyInFreedMemory) {
    {
        const Watch watch(SECRET.substr(0, 24));
        type_and_drop<quelvar::crypto::SecretString>(SECRET);
    }
    EXPECT_FALSE(seen_in_freed_block);
}

// The watch itself finds what a plain string leaves behind when it grows.
TEST(SecretString, APlainStringLeavesCopiesTheWatchFinds) {
    {
        const Watch watch(SECRET.substr(0, 24));
        type_and_drop<std::string>(SECRET);
    }
    EXPECT_TRUE(seen_in_freed_block);
}
