/*
 * Checks the operations of `quelvar::crypto` against stored JSON vectors, properties that need no
 * vector, and inputs they must refuse. Vectors come in as hex text, are decoded with `hex`, run
 * through the operation, and are compared as hex text again, so that a failure prints readable
 * values. For PBKDF2 and scrypt the same vector goes through both the raw primitive and the
 * guarded call, which separates an error in the arithmetic from one in the parameter checks.
 * Refusals are matched on their exact message where the wording matters, and otherwise on
 * `ArgumentError` alone. The tests share only the vectors that `rfc()` loads, which are constant,
 * so they can run in any order.
 */
#include "quelvar/crypto/crypto.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "quelvar/crypto/scrypt_engine.hpp"
#include "quelvar/exceptions.hpp"
#include "tests/support/vectors.hpp"

namespace crypto = quelvar::crypto;
using quelvar::exceptions::ArgumentError;
using quelvar::tests::hex;
using quelvar::tests::hex_of;
using quelvar::tests::load_vectors;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The vectors are loaded on the first call and kept for the rest of the run. Returning a reference
// to the static also matters to the callers: they loop over `rfc()["sha"]` and the like, and a
// document returned by value could be destroyed before the loop body ran. The reference is const,
// so a key that is looked up must exist; a const lookup does not add it.
const nlohmann::json& rfc() {
    static const nlohmann::json vectors = load_vectors("crypto/crypto/rfc.json");
    return vectors;
}

// Gives a view, not a copy: the text must outlive the span. The callers pass string literals,
// which last for the whole run, and the terminating zero of a literal is not counted.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Every byte of the range is cleared, whatever its length and alignment, and nothing beside it.
TEST(Crypto, WipesEveryByteOfTheRange) {
    // The offsets move the start off any alignment the allocation has, and the lengths sit on both
    // sides of 16 and beyond 4096, so that head, body and tail of a block-wise wipe are all
    // reached. Length 0 must change nothing.
    for (const std::size_t offset : {0U, 1U, 7U, 15U}) {
        for (const std::size_t length : {0U, 1U, 15U, 16U, 17U, 64U, 1000U, 4099U}) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << ", length " << length);
            for (const auto wipe : {&crypto::wipe, &crypto::wipe_streaming}) {
                // At least 32 filler bytes follow the range, so a write past its end lands in the
                // buffer and is seen. With offset 7 and length 17 the buffer has 56 bytes: 7 to 23
                // must be zero, and 0 to 6 and 24 to 55 must still be 0xA5.
                std::vector<std::uint8_t> buffer(offset + length + 32, 0xA5);
                wipe(buffer.data() + offset, length);
                for (std::size_t k = 0; k < buffer.size(); ++k) {
                    const bool inside = k >= offset && k < offset + length;
                    ASSERT_EQ(buffer[k], inside ? 0x00 : 0xA5) << "byte " << k;
                }
            }
        }
    }
}

TEST(Crypto, ShaVectors) {
    // The reused context gives every vector again, in one piece, byte by byte, and going on
    // from another context that was given the first half.
    crypto::Sha256 hasher, half;
    for (const auto& c : rfc()["sha"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const auto data = hex(c["data"]);
        EXPECT_EQ(hex_of(crypto::SHA256(data)), c["sha256"]);
        EXPECT_EQ(hex_of(crypto::SHA512(data)), c["sha512"]);
        EXPECT_EQ(hex_of(hasher.digest(data)), c["sha256"]);
        // `begin` starts the context over after the digest above. For an empty message the loop
        // below makes no update at all, and `finish` must still give the hash of no bytes.
        hasher.begin();
        for (const std::uint8_t byte : data) hasher.update(std::span(&byte, 1));
        EXPECT_EQ(hex_of(hasher.finish()), c["sha256"]);
        half.begin();
        // The half is rounded down: 3 bytes are split into 1 and 2, and an empty message into two
        // empty spans.
        half.update(std::span(data).first(data.size() / 2));
        // `resume` stands in for `begin` here: `hasher` was finished just above and takes its new
        // state from `half`. `half` itself is never finished, only begun again for the next
        // vector.
        hasher.resume(half);
        hasher.update(std::span(data).subspan(data.size() / 2));
        EXPECT_EQ(hex_of(hasher.finish()), c["sha256"]);
    }
}

TEST(Crypto, HmacVectors) {
    for (const auto& c : rfc()["hmac"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        EXPECT_EQ(hex_of(crypto::HMAC(crypto::Hash::sha256, hex(c["key"]), hex(c["data"]))), c["sha256"]);
        EXPECT_EQ(hex_of(crypto::HMAC(crypto::Hash::sha512, hex(c["key"]), hex(c["data"]))), c["sha512"]);
    }
}

TEST(Crypto, Pbkdf2Vectors) {
    // The published vectors use iteration counts below the keystore minimum, so they check
    // the primitive itself; the guarded operation runs them where its checks allow.
    for (const auto& c : rfc()["pbkdf2"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const std::string prf = c["prf"];
        // Any name other than exactly "sha256" is taken as SHA-512 here, so a vector must use the
        // bare name.
        const auto hash = prf == "sha256" ? crypto::Hash::sha256 : crypto::Hash::sha512;
        const auto password = hex(c["password"]);
        const auto salt = hex(c["salt"]);
        const std::uint64_t count = c["c"], dklen = c["dklen"];
        EXPECT_EQ(hex_of(crypto::detail::pbkdf2_raw(hash, password, salt, count, dklen)), c["dk"]);
        if (hash == crypto::Hash::sha512) {
            EXPECT_EQ(
                hex_of(crypto::PBKDF2({.password = password, .salt = salt, .dklen = dklen, .c = count, .prf = prf})),
                c["dk"]);
        } else {
            // Each SHA-256 vector is expected to be refused, so adding one with a count that the
            // guard accepts would fail on this branch.
            EXPECT_THAT(
                [&] { crypto::PBKDF2({.password = password, .salt = salt, .dklen = dklen, .c = count, .prf = prf}); },
                ThrowsMessage<ArgumentError>(StrEq("The PBKDF2 parameters chosen are not secure.")));
        }
    }
}

TEST(Crypto, Pbkdf2ChecksAndHashChoice) {
    const auto pw = bytes_of("password");
    const auto salt = bytes_of("salt");
    EXPECT_THAT([&] { crypto::PBKDF2({.password = pw, .salt = salt, .dklen = 32, .c = 262143, .prf = "hmac-sha256"}); },
                ThrowsMessage<ArgumentError>(StrEq("The PBKDF2 parameters chosen are not secure.")));
    EXPECT_THAT([&] { crypto::PBKDF2({.password = pw, .salt = salt, .dklen = 32, .c = 2048, .prf = "hmac-md5"}); },
                ThrowsMessage<ArgumentError>(StrEq("String 'sha' is not in `prf`(hmac-md5)")));
    // The search for "sha" is case-sensitive, so the upper-case name is refused for its spelling
    // and not for its low count.
    EXPECT_THAT([&] { crypto::PBKDF2({.password = pw, .salt = salt, .dklen = 32, .c = 2048, .prf = "HMAC-SHA256"}); },
                ThrowsMessage<ArgumentError>(StrEq("String 'sha' is not in `prf`(HMAC-SHA256)")));
    // Names that hold "sha" but not "sha256" select SHA-512, with no minimum count.
    const auto sha512 = crypto::PBKDF2({.password = pw, .salt = salt, .dklen = 64, .c = 2048, .prf = "sha512"});
    const auto sha1 = crypto::PBKDF2({.password = pw, .salt = salt, .dklen = 64, .c = 2048, .prf = "hmac-sha1"});
    EXPECT_EQ(sha512, sha1);
    // One iteration of PBKDF2 is T1 = HMAC(P, S || INT(1)): a check of the hash choice that needs no vector.
    crypto::Bytes block(salt.begin(), salt.end());
    // INT(1) is the block number as four bytes, most significant first.
    block.insert(block.end(), {0, 0, 0, 1});
    // 64 bytes is exactly one SHA-512 output, so the key is T1 whole, with nothing cut off and no
    // second block.
    EXPECT_EQ(crypto::PBKDF2({.password = pw, .salt = salt, .dklen = 64, .c = 1, .prf = "sha512"}),
              crypto::HMAC(crypto::Hash::sha512, pw, block));
}

TEST(Crypto, HkdfVectors) {
    for (const auto& c : rfc()["hkdf_sha256"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const auto okm =
            crypto::HKDF({.salt = hex(c["salt"]), .IKM = hex(c["IKM"]), .L = c["L"], .info = hex(c["info"])});
        ASSERT_EQ(okm.size(), c["L"].get<std::size_t>());
        // A vector holds either the whole output or, in its place, the output's SHA-256 and its
        // two ends. The digest covers every byte; the ends help to show where a mismatch lies.
        // They need an output of at least 32 bytes.
        if (c.contains("OKM")) {
            EXPECT_EQ(hex_of(okm), c["OKM"]);
        } else {
            EXPECT_EQ(hex_of(crypto::SHA256(okm)), c["OKM_sha256"]);
            EXPECT_EQ(crypto::to_hex(std::span(okm).first(32)), c["OKM_first32"]);
            EXPECT_EQ(crypto::to_hex(std::span(okm).last(32)), c["OKM_last32"]);
        }
    }
    // HKDF can give at most 255 blocks of the hash's length: 255 * 32 = 8160 bytes for SHA-256, so
    // 8161 is the first length refused.
    EXPECT_THROW(crypto::HKDF({.salt = bytes_of("s"), .IKM = bytes_of("k"), .L = 8161, .info = {}}), ArgumentError);
}

TEST(Crypto, ScryptVectors) {
    // The RFC's own cases cost less than the minimum that the guarded operation allows, so
    // they check the primitive; the keystore-parameter case runs through the guarded call.
    for (const auto& c : rfc()["scrypt"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const auto password = hex(c["password"]);
        const auto salt = hex(c["salt"]);
        // The parameters hold spans into `password` and `salt`, which is why both are named locals
        // that outlive the calls below.
        const crypto::ScryptParams params{
            .password = password, .salt = salt, .n = c["n"], .r = c["r"], .p = c["p"], .dklen = c["dklen"]};
        EXPECT_EQ(hex_of(crypto::detail::scrypt_raw(params)), c["dk"]);
        // This repeats the guard's cost limit and must change with it. For example, n=16384, r=8,
        // p=1 gives 131072, below 1048576, and is refused; n=262144, r=8, p=1 gives 2097152 and is
        // derived.
        if (params.n * params.r * params.p >= (1U << 20)) {
            EXPECT_EQ(hex_of(crypto::scrypt(params)), c["dk"]);
        } else {
            EXPECT_THAT([&] { crypto::scrypt(params); },
                        ThrowsMessage<ArgumentError>(StrEq("The Scrypt parameters chosen are not secure.")));
        }
    }
}

TEST(Crypto, ScryptChecks) {
    const auto pw = bytes_of("pw");
    const auto salt = bytes_of("salt");
    struct Case {
        std::uint64_t n, r;
        std::string message;
    };
    // Each case reaches one check. 65536 * 8 = 524288 is under the cost limit of 2^20. The other
    // two meet that limit, the second exactly, and then fail the bound on `n`: 2^20 against 2^16
    // for r=1, and 2^40 against 2^32 for r=2. The messages are compared in full, including the tab
    // and the ".0" of the bound.
    const Case cases[] = {
        {65536, 8, "The Scrypt parameters chosen are not secure."},
        {1 << 20, 1,
         "The given `n` should be less than `2**(128 * r / 8)`.\tGot `n=1048576`, r=1, 2**(128 * r / 8)=65536.0"},
        {1ULL << 40, 2,
         "The given `n` should be less than `2**(128 * r / 8)`.\tGot `n=1099511627776`, r=2, 2**(128 * r / "
         "8)=4294967296.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_THAT([&] { crypto::scrypt({.password = pw, .salt = salt, .n = c.n, .r = c.r, .p = 1, .dklen = 32}); },
                    ThrowsMessage<ArgumentError>(StrEq(c.message)));
    }
    // Passes both checks, then is refused for its memory before anything is allocated.
    EXPECT_THAT([&] { crypto::scrypt({.password = pw, .salt = salt, .n = 1ULL << 40, .r = 8, .p = 1, .dklen = 32}); },
                ThrowsMessage<ArgumentError>(
                    StrEq("scrypt: the parameters n=1099511627776, r=8, p=1 need more than 2 GiB of memory.")));
    // Not a power of two.
    EXPECT_THROW(crypto::scrypt({.password = pw, .salt = salt, .n = 262145, .r = 8, .p = 1, .dklen = 32}),
                 ArgumentError);
    // n = 2^17, r = 8: a product of exactly 2^20 passes.
    EXPECT_EQ(crypto::scrypt({.password = pw, .salt = salt, .n = 1 << 17, .r = 8, .p = 1, .dklen = 32}).size(), 32U);
}

TEST(Crypto, ScryptBoundIsShownAsTheShortestFloat) {
    // The bound 2^(16r) as it appears in the message, for r = 1, 2, 4 and 8.
    EXPECT_EQ(crypto::detail::float_repr(65536.0), "65536.0");
    EXPECT_EQ(crypto::detail::float_repr(4294967296.0), "4294967296.0");
    // 2^64 has twenty digits and is shown with an exponent, while 2^32 above is written out. The
    // digits are the fewest that read back as the same double, so their number varies: 17 here and
    // 16 for 2^128 below.
    EXPECT_EQ(crypto::detail::float_repr(18446744073709551616.0), "1.8446744073709552e+19");
    EXPECT_EQ(crypto::detail::float_repr(340282366920938463463374607431768211456.0), "3.402823669209385e+38");
}

TEST(Crypto, AesCtrVectors) {
    for (const auto& c : rfc()["aes_128_ctr"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const auto key = hex(c["key"]);
        const auto iv = hex(c["iv"]);
        auto cipher = crypto::AES_128_CTR({.key = key, .iv = iv});
        const auto ct = cipher.encrypt(hex(c["plaintext"]));
        EXPECT_EQ(hex_of(ct), c["ciphertext"]);
        // Decryption gets a cipher of its own, so that it starts at the first counter block
        // whatever state `encrypt` left in the other one.
        auto fresh = crypto::AES_128_CTR({.key = key, .iv = iv});
        EXPECT_EQ(hex_of(fresh.decrypt(ct)), c["plaintext"]);
    }
}

TEST(Crypto, AesCtrKeyLength) {
    const crypto::Bytes key(32, 1), iv(16, 0);
    // The IV is valid here, so only the key can be the cause. 32 bytes would suit AES-256, but
    // this operation takes no other size than 16. The second case turns it round: a valid key with
    // an IV one byte short.
    EXPECT_THAT([&] { crypto::AES_128_CTR({.key = key, .iv = iv}); },
                ThrowsMessage<ArgumentError>(StrEq("The key length should be 16. Got 32.")));
    const crypto::Bytes key16(16, 1), iv15(15, 0);
    EXPECT_THROW(crypto::AES_128_CTR({.key = key16, .iv = iv15}), ArgumentError);
}

TEST(Crypto, AesCtrCarryRunsIntoNextByte) {
    // The second key-stream block of IV ...00ff is the first block of IV ...0100.
    const crypto::Bytes key(16, 7), zeros(32, 0);
    crypto::Bytes iv(16, 0);
    iv[15] = 0xff;
    // Encrypting zeros gives the key stream itself, since CTR mode XORs it with the input; 32
    // zeros give two blocks. The counter's last byte goes from 0xff to 0x00 and carries 1 into
    // byte 14, which is the value set in `next`.
    const auto stream = crypto::AES_128_CTR({.key = key, .iv = iv}).encrypt(zeros);
    crypto::Bytes next(16, 0);
    next[14] = 0x01;
    const auto second = crypto::AES_128_CTR({.key = key, .iv = next}).encrypt(crypto::Bytes(16, 0));
    EXPECT_EQ(crypto::Bytes(stream.begin() + 16, stream.end()), crypto::Bytes(second.begin(), second.end()));
}

TEST(Crypto, Keccak256Vectors) {
    const auto vectors = load_vectors("crypto/crypto/keccak256.json");
    for (const auto& c : vectors["cases"]) {
        const auto data = hex(c["data"]);
        SCOPED_TRACE(data.size());
        EXPECT_EQ(hex_of(crypto::keccak256(data)), c["keccak256"]);
    }
}

TEST(Crypto, ChecksumAddressVectors) {
    const auto vectors = load_vectors("crypto/crypto/address-checksum.json");
    for (const auto& v : vectors["valid"]) {
        const std::string address = v;
        SCOPED_TRACE(address);
        EXPECT_TRUE(crypto::is_hex_address(address));
        EXPECT_TRUE(crypto::is_checksum_address(address));
        EXPECT_EQ(crypto::to_checksum_address(address), address);
        std::string lower = crypto::to_normalized_address(address);
        // Typed all in lower case, only an address whose checksummed form is lower case passes.
        EXPECT_EQ(crypto::is_checksum_address(lower), lower == address);
        // Changing the case of one letter breaks the checksum.
        const auto letter = address.find_first_of("abcdefABCDEF", 2);
        // A vector made up of digits alone would have no letter to flip, so every valid address
        // listed must hold at least one. The assertion also stops the test before `npos` is used
        // as an index.
        ASSERT_NE(letter, std::string::npos);
        std::string flipped = address;
        // Bit 0x20 is the only difference between the cases of an ASCII letter: 'a' is 0x61 and
        // 'A' is 0x41.
        flipped[letter] = static_cast<char>(flipped[letter] ^ 0x20);
        EXPECT_FALSE(crypto::is_checksum_address(flipped));
        EXPECT_EQ(crypto::to_hex(crypto::address_to_bytes(address)), lower.substr(2));
    }
}

TEST(Crypto, HexAddressRecognition) {
    // In order: 39 digits, no prefix, an upper-case "0X", a 'G' among the digits, 41 digits, and
    // the empty string. The two predicates answer false without throwing, while the conversion
    // throws.
    for (const char* text : {"0x52908400098527886E0F7030069857D2E4169EE", "52908400098527886E0F7030069857D2E4169EE7",
                             "0X52908400098527886E0F7030069857D2E4169EE7", "0x52908400098527886E0F7030069857D2E4169EG7",
                             "0x52908400098527886E0F7030069857D2E4169EE70", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(crypto::is_hex_address(text));
        EXPECT_FALSE(crypto::is_checksum_address(text));
        EXPECT_THROW(crypto::address_to_bytes(text), ArgumentError);
    }
}

TEST(Crypto, HexDecoding) {
    EXPECT_EQ(crypto::hex_to_bytes(""), crypto::Bytes{});
    EXPECT_EQ(crypto::hex_to_bytes("0aFf"), (crypto::Bytes{0x0a, 0xff}));
    EXPECT_EQ(crypto::decode_hex("0x0a1b"), (crypto::Bytes{0x0a, 0x1b}));
    EXPECT_EQ(crypto::decode_hex("0a1b"), (crypto::Bytes{0x0a, 0x1b}));
    EXPECT_THROW(crypto::hex_to_bytes("abc"), ArgumentError);
    // `hex_to_bytes` takes digits only, so the 'x' is refused; dropping a "0x" prefix is left to
    // `decode_hex`, which also accepts text without one.
    EXPECT_THROW(crypto::hex_to_bytes("0x00"), ArgumentError);
    EXPECT_THROW(crypto::decode_hex("zz"), ArgumentError);
    EXPECT_EQ(crypto::to_hex(crypto::Bytes{0x00, 0xab, 0xff}), "00abff");
}

TEST(Crypto, RandomBytesAndUuids) {
    EXPECT_EQ(crypto::random_bytes(32).size(), 32U);
    // Two independent draws of 32 bytes agree by chance once in 2^256, so a failure means that the
    // generator repeats itself.
    EXPECT_NE(crypto::random_bytes(32), crypto::random_bytes(32));
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto id = crypto::uuid4();
        // The third group must start with the version, 4, and the fourth with 8, 9, a or b, whose
        // top two bits are the variant 10. The pattern has to match the whole string, so extra
        // characters fail too.
        EXPECT_THAT(id, testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 20U);
}

TEST(Crypto, SecretStringCopiesAndCompares) {
    crypto::SecretString a("correct horse");
    crypto::SecretString b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.view(), "correct horse");
    // The new text is shorter than the old one, so the view must shrink with it and show nothing
    // of the earlier tail.
    b.assign("battery");
    EXPECT_EQ(b.view(), "battery");
    // Had the copy shared its storage with `a`, the assignment to `b` would have changed both and
    // they would still be equal.
    EXPECT_FALSE(a == b);
}
