/*
 * Puts hashing, MACs, key derivation, AES-CTR, random bytes, hex and address text behind small
 * functions, with OpenSSL doing the cryptography except for Keccak-256, which is computed here.
 * Bad arguments surface as ArgumentError, while a failing OpenSSL call ends in std::runtime_error.
 * The SHA-256 and SHA-512 digests are fetched once and shared; the reusable Sha256 context builds
 * on the first of them, HmacSha256 keeps three such contexts, and HKDF runs on HmacSha256. The
 * guarded derivations check their parameters first and then hand over to a raw function that
 * checks nothing. Address functions pass through one normaliser, so the checksum is computed from
 * lower-case digits.
 */
#include "quelvar/crypto/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "quelvar/exceptions.hpp"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace quelvar::crypto {

using exceptions::ArgumentError;

namespace {

// The largest working memory scrypt may use; anything beyond is refused before allocating.
constexpr std::uint64_t SCRYPT_MAX_MEMORY = 2ULL << 30;
// The longest output any key derivation here is asked for; a guard against absurd lengths.
constexpr std::uint64_t MAX_DERIVED_LENGTH = 1ULL << 20;

// The deleters let unique_ptr release OpenSSL objects on every way out, including the exceptions
// thrown by fail().
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
};
struct MacFree {
    void operator()(EVP_MAC* p) const noexcept { EVP_MAC_free(p); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* p) const noexcept { EVP_MAC_CTX_free(p); }
};

// For failures of the library itself, not of the caller's input; being noreturn, it lets callers
// go on without a return value after it.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("OpenSSL: " + what + " failed"); }

// A digest fetched from the provider once for the whole process. A digest named by its legacy
// handle (EVP_sha256()) is looked up again in the provider's tables, under a lock, on every
// initialisation: for the 32-byte hashes of the key tree that lookup cost two thirds of the hash.
// Fetched digests may be shared by every thread; the process keeps them to its end.
const EVP_MD* fetched_digest(const char* name) {
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) fail(std::string("fetching ") + name);
    return md;
}
// The local static is initialised once even when several threads arrive together. If the fetch
// throws, it stays uninitialised and the next call tries again.
const EVP_MD* sha256_md() {
    static const EVP_MD* const md = fetched_digest("SHA256");
    return md;
}
const EVP_MD* sha512_md() {
    static const EVP_MD* const md = fetched_digest("SHA512");
    return md;
}

// N must be the digest's own length: EVP_DigestFinal_ex writes the whole digest into `out` before
// `len` can be compared with N.
template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, std::span<const std::uint8_t> x) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::array<std::uint8_t, N> out{};
    unsigned int len = 0;
    // The tests run left to right and stop at the first failure, so a null context never reaches
    // OpenSSL.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), x.data(), x.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 ||
        len != N) {
        fail("digest");
    }
    return out;
}

// Returns 0 to 15, or -1 for any other character, so callers test for a negative value. 'b' and
// 'B' both give 11.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Fixed notation with ".0" below 1e16, otherwise mantissa and signed exponent of at least two digits.
std::string detail::float_repr(double value) {
    if (std::isinf(value)) return "inf";
    char buf[64];
    if (value < 1e16) {
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        std::string text(buf, end);
        // to_chars writes the shortest digits that read back, which for a whole number have no
        // point: 65536 comes out as "65536" and becomes "65536.0".
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    }
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    return std::string(buf, end);
}

void wipe(void* p, std::size_t n) noexcept {
    // explicit_bzero is a plain memset the compiler may not drop: on the engine's gigabytes of
    // working memory it runs about a third faster than OPENSSL_cleanse.
    if (p != nullptr && n != 0) ::explicit_bzero(p, n);
}

void wipe_streaming(void* p, std::size_t n) noexcept {
    if (p == nullptr || n == 0) return;
#if defined(__x86_64__)
    auto* bytes = static_cast<std::uint8_t*>(p);
    // Streaming stores need addresses that are multiples of 16, so the bytes before the first such
    // address are wiped normally. An address that leaves remainder 5 gives 11 bytes; an aligned
    // one gives 16 % 16 = 0. The minimum with n covers a buffer that ends before the boundary.
    const std::size_t head = std::min(n, (16 - reinterpret_cast<std::uintptr_t>(bytes) % 16) % 16);
    wipe(bytes, head);
    std::size_t done = head;
    const __m128i zero = _mm_setzero_si128();
    // Stops with fewer than 16 bytes left, which the ordinary wipe below clears.
    for (; n - done >= 16; done += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(bytes + done), zero);
    wipe(bytes + done, n - done);
    // The streaming stores are ordered before whatever follows, unmapping the memory included.
    _mm_sfence();
    // The empty assembly claims to read memory through `bytes`, so the compiler cannot treat the
    // stores as dead and drop them.
    asm volatile("" ::"r"(bytes) : "memory");
#else
    wipe(p, n);
#endif
}

SecretString::SecretString(std::string_view text) { assign(text); }
SecretString::SecretString(const SecretString& other) { assign(other.view()); }
SecretString& SecretString::operator=(const SecretString& other) {
    // assign() wipes the old text before it copies, so assigning a string to itself without this
    // test would destroy it.
    if (this != &other) assign(other.view());
    return *this;
}
SecretString::~SecretString() { clear_(); }

// `text` must not point into this object's own buffer, because that buffer is wiped before the
// copy. Reserving the full size first means the append never moves the buffer.
void SecretString::assign(std::string_view text) {
    clear_();
    text_.reserve(text.size());
    text_.append(text);
}

void SecretString::clear_() noexcept {
    // Growing to the capacity makes the whole buffer part of the string, so the wipe also reaches
    // characters left beyond the current end by a longer earlier text. Resizing within the
    // capacity does not allocate, which keeps this noexcept. The short-string area never passes
    // through the allocator and is only wiped here.
    text_.resize(text_.capacity());
    wipe(text_.data(), text_.size());
    text_.clear();
}

std::array<std::uint8_t, 32> SHA256(std::span<const std::uint8_t> x) { return digest<32>(sha256_md(), x); }

std::array<std::uint8_t, 32> SHA256(std::string_view x) {
    return SHA256(std::span(reinterpret_cast<const std::uint8_t*>(x.data()), x.size()));
}

std::array<std::uint8_t, 64> SHA512(std::span<const std::uint8_t> x) { return digest<64>(sha512_md(), x); }

SecretBytes HMAC(Hash hash, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) fail("HMAC fetch");
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    // The parameter constructor takes a pointer to non-const char, hence a local array. It must
    // outlive EVP_MAC_init, since the parameter refers to it and does not copy it.
    char digest_name[16] = "SHA256";
    // Overwrites exactly the six letters; the zeros that fill the rest of the array still end the
    // string.
    if (hash == Hash::sha512) std::string_view("SHA512").copy(digest_name, 6);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                           OSSL_PARAM_construct_end()};
    SecretBytes out(hash == Hash::sha256 ? 32 : 64);
    std::size_t len = 0;
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != out.size()) {
        fail("HMAC");
    }
    return out;
}

void detail::check_scrypt_params(const ScryptParams& params) {
    const auto [password, salt, n, r, p, dklen] = params;
    std::uint64_t nr = 0, nrp = 0;
    // A product that does not fit 64 bits is certainly above the floor, so overflow counts as
    // passing here; the memory limit in check_scrypt_shape is what stops huge values.
    const bool overflow = __builtin_mul_overflow(n, r, &nr) || __builtin_mul_overflow(nr, p, &nrp);
    // The floor is on n * r * p. With r=8 and p=1, n=2^16 gives 2^19 and is refused, while n=2^18
    // gives 2^21 and passes.
    if (!overflow && nrp < (1ULL << 20)) {
        throw ArgumentError("The Scrypt parameters chosen are not secure.");
    }
    // The exponent is 16 * r, so r=1 gives 65536.0 and n=65536 is refused even when a large p
    // satisfies the floor above. From r=64 on, the power exceeds a double and becomes infinity,
    // which no n reaches.
    const double bound = std::pow(2.0, 128.0 * static_cast<double>(r) / 8.0);
    if (static_cast<double>(n) >= bound) {
        throw ArgumentError("The given `n` should be less than `2**(128 * r / 8)`.\tGot `n=" + std::to_string(n) +
                            "`, r=" + std::to_string(r) + ", 2**(128 * r / 8)=" + detail::float_repr(bound));
    }
    check_scrypt_shape(params);
}

void detail::check_scrypt_shape(const ScryptParams& params) {
    const auto [password, salt, n, r, p, dklen] = params;
    // check_scrypt_params refuses a zero r or p as not secure before this; unguarded callers need it.
    if (r == 0 || p == 0) {
        throw ArgumentError("scrypt: `r` and `p` must be at least 1. Got r=" + std::to_string(r) +
                            ", p=" + std::to_string(p) + ".");
    }
    // n & (n - 1) clears the lowest set bit, leaving zero only for a power of two: 8 & 7 is 0, but
    // 6 & 5 is 4.
    if (n < 2 || (n & (n - 1)) != 0) {
        throw ArgumentError("scrypt: `n` must be a power of two greater than 1. Got n=" + std::to_string(n) + ".");
    }
    // Working memory is 128 * r * (n + p) bytes; refuse before anything is allocated.
    constexpr auto limit = SCRYPT_MAX_MEMORY / 128;
    // Dividing the limit instead of multiplying the parameters avoids overflow, and r is already
    // known to be nonzero. Testing n and p alone first keeps their sum from wrapping. The limit is
    // 2^24, so r=8 allows n + p up to 2^21: n=2^20 with p=1 passes, n=2^21 with p=1 does not.
    if (r > limit || n > limit / r || p > limit / r || n + p > limit / r) {
        throw ArgumentError("scrypt: the parameters n=" + std::to_string(n) + ", r=" + std::to_string(r) +
                            ", p=" + std::to_string(p) + " need more than 2 GiB of memory.");
    }
    if (dklen == 0 || dklen > MAX_DERIVED_LENGTH) {
        throw ArgumentError("scrypt: `dklen` should be between 1 and " + std::to_string(MAX_DERIVED_LENGTH) +
                            ". Got dklen=" + std::to_string(dklen) + ".");
    }
}

SecretBytes detail::scrypt_raw(const ScryptParams& params) {
    SecretBytes out(params.dklen);
    // The memory bound handed to OpenSSL lies 1024 * r * p bytes above the limit of
    // check_scrypt_shape, because OpenSSL also counts some scratch space besides the n + p blocks.
    // Parameters that passed the check are therefore not refused here for a few blocks.
    if (EVP_PBE_scrypt(reinterpret_cast<const char*>(params.password.data()), params.password.size(),
                       params.salt.data(), params.salt.size(), params.n, params.r, params.p,
                       SCRYPT_MAX_MEMORY + 1024 * params.r * params.p, out.data(), out.size()) != 1) {
        throw std::runtime_error("scrypt: could not get the working memory for the key derivation");
    }
    return out;
}

SecretBytes PBKDF2(const PBKDF2Params& params) {
    const auto [password, salt, dklen, c, prf] = params;
    if (prf.find("sha") == std::string_view::npos) {
        throw ArgumentError("String 'sha' is not in `prf`(" + std::string(prf) + ")");
    }
    // The name is matched by substring and by case: "hmac-sha256" selects SHA-256, and any other
    // name containing "sha", such as "hmac-sha512", selects SHA-512.
    const bool sha256 = prf.find("sha256") != std::string_view::npos;
    if (sha256 && c < 262144) throw ArgumentError("The PBKDF2 parameters chosen are not secure.");
    // OpenSSL takes the count as an int, so this range is what lets pbkdf2_raw narrow `c` without
    // changing it. The cap on `dklen` below does the same for the length.
    if (c == 0 || c > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        throw ArgumentError("PBKDF2: the iteration count `c` should be between 1 and " +
                            std::to_string(std::numeric_limits<int>::max()) + ". Got c=" + std::to_string(c) + ".");
    }
    if (dklen == 0 || dklen > MAX_DERIVED_LENGTH) {
        throw ArgumentError("PBKDF2: `dklen` should be between 1 and " + std::to_string(MAX_DERIVED_LENGTH) +
                            ". Got dklen=" + std::to_string(dklen) + ".");
    }
    return detail::pbkdf2_raw(sha256 ? Hash::sha256 : Hash::sha512, password, salt, c, dklen);
}

// Checks nothing: the count and the lengths are narrowed to int, so callers must pass values that
// fit.
SecretBytes detail::pbkdf2_raw(Hash hash, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                               std::uint64_t c, std::uint64_t dklen) {
    SecretBytes out(dklen);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                          salt.data(), static_cast<int>(salt.size()), static_cast<int>(c),
                          hash == Hash::sha256 ? EVP_sha256() : EVP_sha512(), static_cast<int>(dklen),
                          out.data()) != 1) {
        fail("PBKDF2");
    }
    return out;
}

// Defined here so that the header needs no OpenSSL types.
struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {
    // Checked once at construction, so the other methods may use the context without testing it.
    if (!ctx_->md) fail("SHA-256 context");
}

// Defaulted here and not in the header because unique_ptr can delete a Context only where that
// type is complete.
Sha256::~Sha256() = default;

void Sha256::begin() {
    // The context keeps the digest it was initialised with: no reference is taken again.
    if (EVP_DigestInit_ex2(ctx_->md.get(), sha256_md(), nullptr) != 1) fail("SHA-256 init");
}

void Sha256::update(std::span<const std::uint8_t> x) {
    if (EVP_DigestUpdate(ctx_->md.get(), x.data(), x.size()) != 1) fail("SHA-256 update");
}

// Ends the running hash; begin() or resume() must come before the next update(). The context
// itself stays allocated for reuse.
std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_->md.get(), out.data(), &len) != 1 || len != out.size()) fail("SHA-256 final");
    return out;
}

std::array<std::uint8_t, 32> Sha256::digest(std::span<const std::uint8_t> x) {
    begin();
    update(x);
    return finish();
}

// Replaces whatever this object was hashing. `other` is only read, so many hashes can go on from
// the same saved state.
void Sha256::resume(const Sha256& other) {
    // Between contexts that hold the same digest the copy takes no reference either.
    if (EVP_MD_CTX_copy_ex(ctx_->md.get(), other.ctx_->md.get()) != 1) fail("SHA-256 copy");
}

namespace {

// HMAC-SHA-256 (RFC 2104) of one key over many messages: the key's inner and outer blocks are
// hashed once, and every message goes on from those states.
class HmacSha256 {
public:
    explicit HmacSha256(std::span<const std::uint8_t> key) {
        constexpr std::size_t BLOCK = 64;
        // Starts as zeros, which is the padding HMAC asks for when the key is shorter than a
        // block.
        Wiped<std::array<std::uint8_t, BLOCK>> block;
        // A key of exactly 64 bytes is used as it is; one of 65 bytes becomes its 32-byte hash
        // followed by 32 zeros.
        if (key.size() > BLOCK) {
            const Wiped<std::array<std::uint8_t, 32>> hashed{work_.digest(key)};
            std::copy(hashed.value.begin(), hashed.value.end(), block.value.begin());
        } else {
            std::copy(key.begin(), key.end(), block.value.begin());
        }
        // The padded block is the key under a fixed XOR and gives the key away, so it is wiped
        // like the key itself.
        Wiped<std::array<std::uint8_t, BLOCK>> padded;
        inner_.begin();
        for (std::size_t i = 0; i < BLOCK; ++i) padded.value[i] = static_cast<std::uint8_t>(block.value[i] ^ 0x36);
        inner_.update(padded.value);
        outer_.begin();
        for (std::size_t i = 0; i < BLOCK; ++i) padded.value[i] = static_cast<std::uint8_t>(block.value[i] ^ 0x5c);
        outer_.update(padded.value);
        // The work context takes the digest now, so that every resume() copies between equals.
        work_.begin();
    }

    // The MAC of the concatenation of `parts`.
    Wiped<std::array<std::uint8_t, 32>> mac(std::initializer_list<std::span<const std::uint8_t>> parts) {
        // inner_ and outer_ are only copied from, never finished, so they serve any number of
        // messages. All the changing state is in work_, so one object must not compute two MACs at
        // the same time.
        work_.resume(inner_);
        for (const auto part : parts) work_.update(part);
        // The inner digest has to be taken out before work_ is overwritten with the outer state.
        const Wiped<std::array<std::uint8_t, 32>> inner{work_.finish()};
        work_.resume(outer_);
        work_.update(inner.value);
        return {work_.finish()};
    }

private:
    Sha256 inner_, outer_, work_;
};

}  // namespace

SecretBytes HKDF(const HKDFParams& params) {
    const auto [salt, IKM, L, info] = params;
    // The block counter is a single byte starting at 1, so there are at most 255 blocks of 32
    // bytes.
    if (L == 0 || L > 255 * 32) {
        throw ArgumentError("HKDF: `L` should be between 1 and 8160. Got L=" + std::to_string(L) + ".");
    }
    // Extract: PRK = HMAC(salt, IKM), an absent salt being HashLen zeros (section 2.2).
    const std::array<std::uint8_t, 32> zeros{};
    // The temporary HmacSha256 lives until the end of this statement, long enough for mac() to
    // return its result by value.
    const auto prk = HmacSha256(salt.empty() ? std::span<const std::uint8_t>(zeros) : salt).mac({IKM});
    // Expand: T(i) = HMAC(PRK, T(i - 1) | info | i), the first L bytes of T(1) | T(2) | ...
    // (section 2.3).
    HmacSha256 expand(prk.value);
    SecretBytes out;
    out.reserve(L);
    Wiped<std::array<std::uint8_t, 32>> block;
    // At L=8160 the last block uses i=255; the increment then wraps to 0, but the output is full
    // and the loop ends before that value is used.
    for (std::uint8_t i = 1; out.size() < L; ++i) {
        const std::array<std::uint8_t, 1> counter{i};
        const std::span<const std::uint8_t> previous =
            i == 1 ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(block.value);
        // `previous` views the very block assigned here. That works because mac() has read all its
        // parts before its result is stored.
        block = expand.mac({previous, info, counter});
        // The last block may be cut: L=48 takes 32 bytes from the first and 16 from the second.
        const std::size_t take = std::min<std::size_t>(block.value.size(), L - out.size());
        out.insert(out.end(), block.value.begin(), block.value.begin() + static_cast<long>(take));
    }
    return out;
}

struct AES128CTRCipher::Context {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx{EVP_CIPHER_CTX_new()};
};

AES128CTRCipher::AES128CTRCipher(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv)
    : ctx_(std::make_unique<Context>()) {
    // OpenSSL reads 16 bytes from each pointer without knowing the span lengths, so both must be
    // 16 bytes long; AES_128_CTR checks this before constructing. Counter mode needs only the
    // encrypting direction, since decryption applies the same keystream.
    if (!ctx_->ctx || EVP_EncryptInit_ex(ctx_->ctx.get(), EVP_aes_128_ctr(), nullptr, key.data(), iv.data()) != 1) {
        fail("AES-128-CTR init");
    }
}
AES128CTRCipher::~AES128CTRCipher() = default;
AES128CTRCipher::AES128CTRCipher(AES128CTRCipher&&) noexcept = default;
AES128CTRCipher& AES128CTRCipher::operator=(AES128CTRCipher&&) noexcept = default;

// The counter carries on between calls, so encrypting a message in consecutive pieces gives the
// same bytes as encrypting it at once. The pieces must come in order.
SecretBytes AES128CTRCipher::encrypt(std::span<const std::uint8_t> data) {
    SecretBytes out(data.size());
    std::size_t done = 0;
    // EVP_EncryptUpdate takes an int length; feed large inputs in pieces.
    while (done < data.size()) {
        // 2^30 fits an int; an input of 2.5 GiB goes through as 1, 1 and 0.5 GiB.
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, 1 << 30));
        int len = 0;
        // Counter mode holds no partial block back, so each piece must come out at full length and
        // no finalising call is needed.
        if (EVP_EncryptUpdate(ctx_->ctx.get(), out.data() + done, &len, data.data() + done, chunk) != 1 ||
            len != chunk) {
            fail("AES-128-CTR");
        }
        done += static_cast<std::size_t>(chunk);
    }
    return out;
}

AES128CTRCipher AES_128_CTR(const AESParams& params) {
    if (params.key.size() != 16) {
        throw ArgumentError("The key length should be 16. Got " + std::to_string(params.key.size()) + ".");
    }
    if (params.iv.size() != 16) {
        throw ArgumentError("AES-128-CTR: the IV length should be 16. Got " + std::to_string(params.iv.size()) + ".");
    }
    return AES128CTRCipher(params.key, params.iv);
}

Bytes random_bytes(std::size_t n) {
    Bytes out(n);
    if (n > 0 && RAND_priv_bytes(out.data(), static_cast<int>(n)) != 1) fail("random source");
    return out;
}

std::string uuid4() {
    auto b = random_bytes(16);
    // Keeps the low four bits and sets the high digit to 4, so 0xab becomes 0x4b.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
    // Forces the top two bits to 10, so 0xff becomes 0xbf and the digit there is 8, 9, a or b.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    const std::string h = to_hex(b);
    // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12, which with four dashes makes 36
    // characters.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string to_hex(std::span<const std::uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (auto b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

Bytes hex_to_bytes(std::string_view text) {
    // An odd length is refused outright, not padded, while empty text gives an empty result. The
    // message quotes at most 80 characters.
    if (text.size() % 2 != 0) throw ArgumentError("Odd-length hex text: " + std::string(text.substr(0, 80)));
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) throw ArgumentError("Non-hexadecimal text: " + std::string(text.substr(0, 80)));
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

Bytes decode_hex(std::string_view text) {
    // Removes one prefix at most; "0x" alone decodes to no bytes.
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    return hex_to_bytes(text);
}

// Keccak-f[1600] (FIPS 202 section 3) on 25 lanes of 64 bits.
namespace {

// Permutes the state in place. The lane at column x and row y is a[5 * y + x], which is why rows
// are walked in steps of 5.
void keccak_f1600(std::array<std::uint64_t, 25>& a) {
    static constexpr std::uint64_t round_constants[24] = {
        0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
        0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
        0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
        0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
        0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
        0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
    // Rotation offsets and lane order of the combined rho and pi steps.
    static constexpr int rotations[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                          27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
    static constexpr int lanes[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                      15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};
    // Valid for n from 1 to 63, since n = 0 would shift by 64, which is undefined. The calls use 1
    // and the table's values, which run from 1 to 62.
    auto rotl = [](std::uint64_t x, int n) { return (x << n) | (x >> (64 - n)); };
    for (auto rc : round_constants) {
        std::uint64_t c[5];
        for (std::size_t x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];  // theta
        for (std::size_t x = 0; x < 5; ++x) {
            // Adding 4 modulo 5 is the column to the left without a negative index. The parities
            // in c were all taken before any lane changes, so the order of x does not matter.
            const std::uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
            for (std::size_t y = 0; y < 25; y += 5) a[y + x] ^= d;
        }
        // The moves form one cycle through 24 lanes, so a single carried value is enough: a[1]
        // goes to lane 10, the old lane 10 to lane 7, and so on until lane 1 is filled. Lane 0
        // does not move.
        std::uint64_t t = a[1];  // rho and pi
        for (int i = 0; i < 24; ++i) {
            const auto j = static_cast<std::size_t>(lanes[i]);
            const std::uint64_t next = a[j];
            a[j] = rotl(t, rotations[i]);
            t = next;
        }
        for (std::size_t y = 0; y < 25; y += 5) {  // chi
            std::uint64_t row[5];
            // Each new lane needs the old values of its two right-hand neighbours, so the row is
            // copied before it is overwritten.
            for (std::size_t x = 0; x < 5; ++x) row[x] = a[y + x];
            for (std::size_t x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
        }
        a[0] ^= rc;  // iota
    }
}

}  // namespace

std::array<std::uint8_t, 32> keccak256(std::span<const std::uint8_t> x) {
    // The rate is the 200-byte state less twice the 32-byte output, so a block fills 17 of the 25
    // lanes.
    constexpr std::size_t rate = 136;
    std::array<std::uint64_t, 25> state{};
    auto absorb = [&state](const std::uint8_t* block) {
        for (std::size_t i = 0; i < rate / 8; ++i) {
            std::uint64_t lane = 0;
            // Lanes are little-endian: the first byte of each group of eight lands in the lowest
            // bits, whatever the machine's own byte order.
            for (std::size_t b = 0; b < 8; ++b) lane |= static_cast<std::uint64_t>(block[8 * i + b]) << (8 * b);
            state[i] ^= lane;
        }
        keccak_f1600(state);
    };
    std::size_t offset = 0;
    // Leaves 0 to 135 bytes. An empty input, or one that is a multiple of 136 long, still gets a
    // final block made of padding alone.
    for (; x.size() - offset >= rate; offset += rate) absorb(x.data() + offset);
    std::array<std::uint8_t, rate> last{};
    std::copy(x.begin() + static_cast<std::ptrdiff_t>(offset), x.end(), last.begin());
    // With 135 bytes left, both padding marks fall on the last byte and must combine to 0x81,
    // hence XOR and not assignment.
    last[x.size() - offset] ^= 0x01;
    last[rate - 1] ^= 0x80;
    absorb(last.data());
    std::array<std::uint8_t, 32> out{};
    // The 32 output bytes lie within one block's rate, so no further permutation is needed. Byte
    // 9, for example, is lane 1 shifted right by 8.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(state[i / 8] >> (8 * (i % 8)));
    return out;
}

bool is_hex_address(std::string_view text) {
    // Only a lower-case "0x" is accepted, though the digits may be of either case.
    if (text.size() != 42 || !text.starts_with("0x")) return false;
    for (char c : text.substr(2)) {
        if (hex_value(c) < 0) return false;
    }
    return true;
}

std::string to_normalized_address(std::string_view text) {
    if (!is_hex_address(text)) throw ArgumentError("Not a 20-byte hex address: " + std::string(text.substr(0, 80)));
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string to_checksum_address(std::string_view text) {
    std::string out = to_normalized_address(text);
    const std::string_view digits = std::string_view(out).substr(2);
    // The hash covers the 40 lower-case characters without "0x", not the 20 bytes they stand for.
    // `digits` views `out`, so it must be hashed before any letter below is changed.
    const auto hash = keccak256(std::span(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()));
    for (std::size_t i = 0; i < 40; ++i) {
        // Character i goes with hex digit i of the hash, the high half of a byte coming first. For
        // i=3 and hash[1]=0x2a the value is 10, so a letter there becomes upper case; decimal
        // digits stay as they are.
        const int nibble = (i % 2 == 0) ? hash[i / 2] >> 4 : hash[i / 2] & 0x0f;
        char& c = out[i + 2];
        if (c >= 'a' && c <= 'f' && nibble >= 8) c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The form is tested first because to_checksum_address throws on anything that is not an address.
bool is_checksum_address(std::string_view text) { return is_hex_address(text) && to_checksum_address(text) == text; }

std::array<std::uint8_t, 20> address_to_bytes(std::string_view text) {
    // Normalising guarantees 40 digits after the prefix, so exactly 20 bytes come back and fill
    // the array.
    const auto bytes = hex_to_bytes(to_normalized_address(text).substr(2));
    std::array<std::uint8_t, 20> out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

}  // namespace quelvar::crypto
