/*
 * Tests the two gates a keystore passes before its key is used. `check` judges how much work the
 * key derivation asks for and refuses what is too weak or too costly, while `open` decrypts with a
 * password and verifies that the content is a valid secret key which agrees with the public key
 * named in the keystore. The tests build their own keystores from the cryptographic primitives, so
 * that the secret, the named public key and the derivation parameters can each be varied alone.
 * Refusals are told apart by their exception type, message and problem value.
 */
#include "quelvar/key_handling/keystore_input.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/exceptions.hpp"

namespace crypto = quelvar::crypto;
namespace keystore = quelvar::key_handling::keystore;
namespace keystore_input = quelvar::key_handling::keystore_input;
using crypto::Bytes;
using keystore_input::Problem;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::WrongPassword;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// A keystore that holds `secret` (any length) under "testpassword", with a two-round PBKDF2 that
// only `open` accepts (`check` refuses it), its checksum and ciphertext made from the primitives.
keystore::Keystore keystore_holding(std::span<const std::uint8_t> secret, std::string pubkey) {
    // The salt and the IV are given as hex text: 32 letters "a" stand for sixteen bytes 0xaa,
    // which must stay equal to the IV handed to the cipher below, or `open` would decrypt to other
    // bytes.
    keystore::Keystore k{
        .crypto = {.kdf = keystore::KeystoreModule(
                       "pbkdf2", {{"c", 2}, {"dklen", 32}, {"prf", "sha512"}, {"salt", std::string(64, '5')}}),
                   .checksum = keystore::KeystoreModule("sha256"),
                   .cipher = keystore::KeystoreModule("aes-128-ctr", {{"iv", std::string(32, 'a')}})}};
    // Only the derivation parameters matter for this step, so the job can be made while the
    // ciphertext and checksum are still empty. The derived key is then split: bytes 0 to 15
    // encrypt, bytes 16 to 31 go into the checksum.
    const auto key = k.decrypt_job("testpassword").derive();
    auto cipher = crypto::AES_128_CTR({.key = std::span(key).first(16), .iv = Bytes(16, 0xaa)});
    const auto encrypted = cipher.encrypt(secret);
    const Bytes ciphertext(encrypted.begin(), encrypted.end());
    Bytes checked(key.begin() + 16, key.begin() + 32);
    checked.insert(checked.end(), ciphertext.begin(), ciphertext.end());
    k.crypto.cipher.message = keystore::bytes_value(ciphertext);
    k.crypto.checksum.message = keystore::bytes_value(crypto::SHA256(checked));
    k.pubkey = std::move(pubkey);
    return k;
}

std::string hex(std::span<const std::uint8_t> bytes) { return crypto::to_hex(bytes); }

// The keystore standard's secret, whose first four bytes are zero, and its public key.
const Bytes SECRET = crypto::hex_to_bytes("000d859c018c689f449219fd04927c6c6132ac2d92c648f679388f9fd7a31fd2");
const std::string PUBKEY =
    "9612d7a727c9d0a22e185a1c768478dfe919cada9266988cb32359c11f2b7b27f4ae4040902382ae2910c15e2b420d07";

const std::string MISMATCH = "The public key written in the keystore is not the public key of the secret key it holds.";
const std::string NOT_A_KEY = "The keystore was altered: what it holds is not a secret key.";

}  // namespace

TEST(KeystoreInput, OpenComparesThePublicKeyNamed) {
    std::string upper = PUBKEY;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    crypto::SecretKey other;
    other.value[31] = 7;
    const std::string other_pubkey = hex(crypto::bls::SkToPk(other));
    // The named key may be in either letter case and may carry one 0x or 0X. Refused are another
    // key, a text one byte short (94 digits instead of 96) or one byte long, a leading space and a
    // doubled prefix.
    const std::pair<std::string, bool> named[] = {
        {PUBKEY, true},         {upper, true},         {"0x" + PUBKEY, true},
        {"0X" + upper, true},   {other_pubkey, false}, {PUBKEY.substr(0, 94), false},
        {PUBKEY + "00", false}, {" " + PUBKEY, false}, {"0x0x" + PUBKEY, false},
    };
    for (const auto& [written, matches] : named) {
        SCOPED_TRACE(written);
        const auto k = keystore_holding(SECRET, written);
        if (matches) {
            const auto opened = keystore_input::open(k, "testpassword");
            EXPECT_EQ(hex(opened.pubkey), PUBKEY);
            EXPECT_TRUE(opened.names_pubkey);
        } else {
            EXPECT_THAT([&] { (void)keystore_input::open(k, "testpassword"); },
                        ThrowsMessage<keystore_input::Refused>(StrEq(MISMATCH)));
        }
    }
    // No public key named: the key is opened, and the caller decides.
    const auto unnamed = keystore_input::open(keystore_holding(SECRET, ""), "testpassword");
    EXPECT_EQ(hex(unnamed.pubkey), PUBKEY);
    EXPECT_FALSE(unnamed.names_pubkey);
    // A secret written without its leading zero bytes is the same number, so the same key.
    const Bytes short_secret(SECRET.begin() + 4, SECRET.end());
    EXPECT_EQ(hex(keystore_input::open(keystore_holding(short_secret, PUBKEY), "testpassword").pubkey), PUBKEY);
}

TEST(KeystoreInput, OpenRefusesWrongPasswordsAndSecretsThatAreNoKeys) {
    EXPECT_THAT([&] { (void)keystore_input::open(keystore_holding(SECRET, PUBKEY), "Testpassword"); },
                ThrowsMessage<WrongPassword>(StrEq("Checksum message error")));
    // The extra byte in front is 0x01 and not zero because leading zero bytes do not change the
    // number; this makes a 33-byte value that is really too large.
    Bytes longer(1, 0x01);
    longer.insert(longer.end(), SECRET.begin(), SECRET.end());
    const Bytes order(crypto::bls::CURVE_ORDER.begin(), crypto::bls::CURVE_ORDER.end());
    // No public key is named in these keystores, so a mismatch cannot be the reason for the
    // refusal. The curve order itself is the smallest number above the valid range, and zero lies
    // just below it.
    for (const Bytes& bytes : {longer, Bytes(32, 0), Bytes{}, order}) {
        SCOPED_TRACE(hex(bytes));
        try {
            (void)keystore_input::open(keystore_holding(bytes, ""), "testpassword");
            ADD_FAILURE() << "opened";
        } catch (const keystore_input::Refused& e) {
            EXPECT_EQ(e.problem, Problem::not_a_key);
            EXPECT_EQ(std::string(e.what()), NOT_A_KEY);
        }
    }
}

// The floor and the cap of the work that a keystore may ask for, at their edges: a derivation
// as weak as the floor and one costing exactly MAX_COST_MULTIPLE standard keystores are checked
// through; one step beyond either is refused with its figures.
TEST(KeystoreInput, TheFloorAndTheCapOfTheKeyDerivation) {
    // Only the kdf section is exchanged; ciphertext and checksum still belong to the two-round
    // key. Such a keystore can no longer be decrypted, but `check` accepts it, since it judges the
    // parameters without deriving a key.
    const auto with_kdf = [](const std::string& function, keystore::Value params) {
        keystore::Keystore k = keystore_holding(SECRET, PUBKEY);
        params["salt"] = std::string(64, 'a');
        params["dklen"] = 32;
        k.crypto.kdf = keystore::KeystoreModule(function, params);
        return k;
    };
    const auto scrypt = [&](std::uint64_t n, std::uint64_t r, std::uint64_t p) {
        return with_kdf("scrypt", {{"n", n}, {"r", r}, {"p", p}});
    };
    const auto pbkdf2 = [&](std::uint64_t c) { return with_kdf("pbkdf2", {{"c", c}, {"prf", "hmac-sha256"}}); };
    struct Case {
        std::string name;
        keystore::Keystore keystore;
        std::optional<Problem> problem;
        std::uint64_t value = 0;
    };
    // Scrypt cost is n * r * p, so the standard keystore costs 262144 * 8 = 2097152 and the floor
    // is half of that. The reported multiple is rounded up: 16384 * 8 * 257 is 16.0625 times the
    // standard and gives 17, as does a single PBKDF2 round beyond 16 * 262144. For PBKDF2 the
    // standard count is itself the floor.
    const Case cases[] = {
        {"the standard scrypt", scrypt(262144, 8, 1), std::nullopt},
        {"scrypt at the floor", scrypt(131072, 8, 1), std::nullopt},
        {"scrypt below the floor", scrypt(65536, 8, 1), Problem::too_weak},
        {"scrypt at the cap", scrypt(262144, 8, 16), std::nullopt},
        {"scrypt beyond the cap", scrypt(262144, 8, 17), Problem::too_costly, 17},
        {"a little more than the cap", scrypt(16384, 8, 257), Problem::too_costly, 17},
        {"the standard PBKDF2", pbkdf2(262144), std::nullopt},
        {"PBKDF2 below the floor", pbkdf2(262143), Problem::too_weak},
        {"PBKDF2 at the cap", pbkdf2(16 * 262144), std::nullopt},
        {"PBKDF2 one round beyond the cap", pbkdf2(16 * 262144 + 1), Problem::too_costly, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.problem) {
            EXPECT_NO_THROW(keystore_input::check(c.keystore));
            continue;
        }
        try {
            keystore_input::check(c.keystore);
            ADD_FAILURE() << "checked through";
        } catch (const keystore_input::Refused& e) {
            EXPECT_EQ(e.problem, *c.problem);
            EXPECT_EQ(e.value, c.value);
            if (c.problem == Problem::too_costly) {
                EXPECT_EQ(e.limit, keystore_input::MAX_COST_MULTIPLE);
            }
        }
    }
}
