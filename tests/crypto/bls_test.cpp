/*
 * Checks BLS signing and verification from both sides: known keys must give the expected public
 * keys and signatures, and damaged, truncated or degenerate input must make Verify answer false
 * without throwing. Keys outside the allowed range must raise ArgumentError instead. Keys and
 * numbers are big-endian, so the last byte is the lowest.
 */
#include "quelvar/crypto/bls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quelvar/exceptions.hpp"
#include "tests/support/vectors.hpp"

namespace bls = quelvar::crypto::bls;
namespace crypto = quelvar::crypto;
using quelvar::tests::hex;
using quelvar::tests::hex_of;

namespace {

// The copy has no length check, so a vector's privkey must decode to no more bytes than value
// holds.
crypto::SecretKey key_of(const nlohmann::json& value) {
    crypto::SecretKey sk;
    const auto bytes = hex(value);
    std::copy(bytes.begin(), bytes.end(), sk.value.begin());
    return sk;
}

}  // namespace

TEST(Bls, SignatureVectors) {
    const auto vectors = quelvar::tests::load_vectors("crypto/bls/bls-pop-sign.json");
    for (const auto& c : vectors["cases"]) {
        SCOPED_TRACE(c["message"].get<std::string>());
        const auto sk = key_of(c["privkey"]);
        const auto message = hex(c["message"]);
        const auto pk = bls::SkToPk(sk);
        const auto sig = bls::Sign(sk, message);
        EXPECT_EQ(hex_of(pk), c["pubkey"]);
        EXPECT_EQ(hex_of(sig), c["signature"]);
        EXPECT_TRUE(bls::Verify(pk, message, sig));

        // Each of these must answer false, never crash.
        auto other_message = message;
        other_message[0] ^= 1;
        EXPECT_FALSE(bls::Verify(pk, other_message, sig));
        auto flipped_sig = sig;
        // Byte 95 is the last of the 96, so the flag bits in byte 0 stay as they were and the
        // refusal cannot come from them.
        flipped_sig[95] ^= 1;
        EXPECT_FALSE(bls::Verify(pk, message, flipped_sig));
        auto flipped_pk = pk;
        flipped_pk[47] ^= 1;
        EXPECT_FALSE(bls::Verify(flipped_pk, message, sig));
        EXPECT_FALSE(bls::Verify(std::span(pk).first(47), message, sig));
        EXPECT_FALSE(bls::Verify(pk, message, std::span(sig).first(95)));
    }
}

TEST(Bls, VerifyRejectsInfinityAndNonPoints) {
    crypto::SecretKey sk;
    sk.value[31] = 7;
    const crypto::Bytes message(32, 0x42);
    const auto pk = bls::SkToPk(sk);
    const auto sig = bls::Sign(sk, message);
    // Without a valid triple here the refusals below would prove nothing, because they swap parts
    // of it for bad ones.
    ASSERT_TRUE(bls::Verify(pk, message, sig));

    // The compressed points at infinity: flag bits 0xc0 and zeros.
    std::array<std::uint8_t, 48> pk_infinity{};
    pk_infinity[0] = 0xc0;
    std::array<std::uint8_t, 96> sig_infinity{};
    sig_infinity[0] = 0xc0;
    EXPECT_FALSE(bls::Verify(pk_infinity, message, sig));
    // With both points at infinity the pairing equation holds for any message, so it takes an
    // explicit refusal of infinity to get false here.
    EXPECT_FALSE(bls::Verify(pk_infinity, message, sig_infinity));
    EXPECT_FALSE(bls::Verify(pk, message, sig_infinity));
    // Bytes that decode to no point at all.
    EXPECT_FALSE(bls::Verify(std::array<std::uint8_t, 48>{}, message, sig));
    std::array<std::uint8_t, 48> garbage_pk;
    garbage_pk.fill(0xff);
    EXPECT_FALSE(bls::Verify(garbage_pk, message, sig));
    std::array<std::uint8_t, 96> garbage_sig;
    garbage_sig.fill(0xab);
    EXPECT_FALSE(bls::Verify(pk, message, garbage_sig));
}

TEST(Bls, SecretKeyMustLieInRange) {
    crypto::SecretKey zero;
    EXPECT_THROW(bls::SkToPk(zero), quelvar::exceptions::ArgumentError);
    crypto::SecretKey order;
    // The order itself is the first value too large; valid keys run from 1 to r - 1.
    order.value = bls::CURVE_ORDER;
    EXPECT_THROW(bls::Sign(order, crypto::Bytes{}), quelvar::exceptions::ArgumentError);
}

TEST(Bls, ModR) {
    // r mod r is 0, r + 1 mod r is 1, and a 48-byte number is reduced like a short one.
    EXPECT_EQ(bls::mod_r(bls::CURVE_ORDER).value, (std::array<std::uint8_t, 32>{}));
    crypto::Bytes r_plus_one(bls::CURVE_ORDER.begin(), bls::CURVE_ORDER.end());
    // r ends in the byte 0x01, so adding 1 makes it 0x02 and needs no carry.
    r_plus_one[31] += 1;
    std::array<std::uint8_t, 32> one{};
    one[31] = 1;
    EXPECT_EQ(bls::mod_r(r_plus_one).value, one);
    crypto::Bytes wide(16, 0);
    wide.insert(wide.end(), r_plus_one.begin(), r_plus_one.end());
    EXPECT_EQ(bls::mod_r(wide).value, one);
    // 2^256 mod r, computed independently: 2^256 - 2 * r... checked by adding r back.
    crypto::Bytes two_256(33, 0);
    two_256[0] = 1;
    const auto reduced = bls::mod_r(two_256);
    // 2r lies below 2^256 and 3r above it, so the quotient is 2 and the remainder is 2^256 - 2r.
    EXPECT_EQ(crypto::to_hex(reduced.value), "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffe");
}
