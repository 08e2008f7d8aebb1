#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelvar::crypto {

using Bytes = std::vector<std::uint8_t>;  // owned, not secret

// Overwrites n bytes at p in a way the compiler cannot drop.
void wipe(void* p, std::size_t n) noexcept;
// wipe for large buffers that nothing reads soon: on x86-64 with stores that bypass the caches,
// which clear gigabytes of working memory in a little over half the time.
void wipe_streaming(void* p, std::size_t n) noexcept;

// An allocator that wipes memory before it returns it.
template <class T>
struct wiping_allocator {
    using value_type = T;
    wiping_allocator() = default;
    template <class U>
    wiping_allocator(const wiping_allocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    bool operator==(const wiping_allocator&) const = default;
};

using SecretBytes = std::vector<std::uint8_t, wiping_allocator<std::uint8_t>>;

// A plain value wiped when it goes out of scope: Wiped<std::array<std::uint8_t, 32>> key;
template <class T>
struct Wiped {
    T value{};
    ~Wiped() { wipe(&value, sizeof value); }
};

// A secret key: a whole number in [1, r), 32 bytes big-endian.
using SecretKey = Wiped<std::array<std::uint8_t, 32>>;

// Text that holds a secret (a mnemonic, a password). Its buffer grows through the wiping
// allocator, so a buffer left behind when it grows is wiped too; the whole buffer, the
// short-string area included, is wiped when it goes away.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text);
    SecretString(const SecretString& other);
    SecretString& operator=(const SecretString& other);
    ~SecretString();

    std::string_view view() const noexcept { return text_; }
    bool empty() const noexcept { return text_.empty(); }
    bool operator==(const SecretString& other) const noexcept { return text_ == other.text_; }
    // Room for `n` characters, reserved before input is read so the buffer never moves.
    void reserve(std::size_t n) { text_.reserve(n); }
    void push_back(char c) { text_.push_back(c); }
    void assign(std::string_view text);

private:
    void clear_() noexcept;
    std::basic_string<char, std::char_traits<char>, wiping_allocator<char>> text_;
};

std::array<std::uint8_t, 32> SHA256(std::span<const std::uint8_t> x);
std::array<std::uint8_t, 32> SHA256(std::string_view x);

// SHA-256 of one input after another on one context of its own, for the many short hashes of
// the key tree. A context made for every hash takes a reference to the shared digest and gives
// it back; with several threads hashing at once those two atomic updates of one shared word
// cost more than the hash of a short input, and a reused context makes neither. What it hashed
// is wiped with the context.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // A new hash begins: what was given before is forgotten.
    void begin();
    void update(std::span<const std::uint8_t> x);
    // The digest of what was given since begin().
    std::array<std::uint8_t, 32> finish();
    // begin(), update(x) and finish() at once.
    std::array<std::uint8_t, 32> digest(std::span<const std::uint8_t> x);
    // Goes on from where `other` stands, as if it had been given what `other` was given.
    void resume(const Sha256& other);

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};
std::array<std::uint8_t, 64> SHA512(std::span<const std::uint8_t> x);
// Keccak-256 with the original padding byte 0x01 (not SHA3-256's 0x06).
std::array<std::uint8_t, 32> keccak256(std::span<const std::uint8_t> x);

// HMAC (RFC 2104) over SHA-256 or SHA-512.
enum class Hash { sha256, sha512 };
SecretBytes HMAC(Hash hash, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

struct ScryptParams {
    std::span<const std::uint8_t> password, salt;
    std::uint64_t n, r, p, dklen;
};
// The guarded scrypt of one derivation, `scrypt`, runs on the engine: see scrypt_engine.hpp.

struct PBKDF2Params {
    std::span<const std::uint8_t> password, salt;
    std::uint64_t dklen, c;
    std::string_view prf;
};
// PBKDF2 (RFC 8018 section 5.2) over HMAC-SHA-256 when `prf` names sha256, HMAC-SHA-512
// otherwise; throws ArgumentError.
SecretBytes PBKDF2(const PBKDF2Params& params);

struct HKDFParams {
    std::span<const std::uint8_t> salt, IKM;
    std::uint64_t L;
    std::span<const std::uint8_t> info;
};
// HKDF (RFC 5869) with HMAC-SHA-256; L at most 8160. An empty salt is the hash length of zeros.
SecretBytes HKDF(const HKDFParams& params);

// AES-128 in counter mode with all 128 bits of the IV as the counter (SP 800-38A).
// One object serves one message; encrypt and decrypt are the same operation.
class AES128CTRCipher {
public:
    AES128CTRCipher(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv);
    ~AES128CTRCipher();
    AES128CTRCipher(AES128CTRCipher&&) noexcept;
    AES128CTRCipher& operator=(AES128CTRCipher&&) noexcept;

    SecretBytes encrypt(std::span<const std::uint8_t> data);
    SecretBytes decrypt(std::span<const std::uint8_t> data) { return encrypt(data); }

private:
    struct Context;
    std::unique_ptr<Context> ctx_;
};

struct AESParams {
    std::span<const std::uint8_t> key, iv;
};
// Throws ArgumentError when the key is not 16 bytes or the IV not 16 bytes.
AES128CTRCipher AES_128_CTR(const AESParams& params);

// Bytes from the operating system's secure random source.
Bytes random_bytes(std::size_t n);
// A random version-4 UUID in its 36-character lower-case text form.
std::string uuid4();

// Lower-case hex of `data`, no prefix.
std::string to_hex(std::span<const std::uint8_t> data);
// Two hex digits per byte, either case, no prefix; throws ArgumentError.
Bytes hex_to_bytes(std::string_view text);
// Hex with or without a leading "0x"; throws ArgumentError.
Bytes decode_hex(std::string_view text);

// Execution addresses: "0x" and 40 hex digits.
bool is_hex_address(std::string_view text);
// True when the letters' case spells the mixed-case checksum of the address exactly.
bool is_checksum_address(std::string_view text);
// "0x" and the 40 digits in lower case; throws ArgumentError when not an address.
std::string to_normalized_address(std::string_view text);
namespace detail {
// The checks of `scrypt`, in order: security first, then check_scrypt_shape; throws ArgumentError.
void check_scrypt_params(const ScryptParams& params);
// Only what any derivation needs: n a power of two >= 2, r and p >= 1, at most 2 GiB of working
// memory, dklen from 1 to 1 MiB; throws ArgumentError.
void check_scrypt_shape(const ScryptParams& params);
// The unguarded primitives, exactly as their RFCs define them: OpenSSL's scrypt, the reference
// for scrypt_engine, and PBKDF2.
SecretBytes scrypt_raw(const ScryptParams& params);
SecretBytes pbkdf2_raw(Hash hash, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                       std::uint64_t c, std::uint64_t dklen);
// A double as the shortest text that reads back to it: "65536.0", "1.8446744073709552e+19".
std::string float_repr(double value);
}  // namespace detail

// The mixed-case checksummed form of an address; throws ArgumentError.
std::string to_checksum_address(std::string_view text);
// The 20 address bytes; throws ArgumentError.
std::array<std::uint8_t, 20> address_to_bytes(std::string_view text);

}  // namespace quelvar::crypto
