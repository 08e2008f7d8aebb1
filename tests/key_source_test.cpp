/*
 * Checks that a key source, built from a mnemonic or from an opened keystore, yields the right
 * signing and withdrawal keys, paths, count and progress. Expected mnemonic keys are walked down
 * from the master key in the vector file, so the seed step is checked against published data,
 * while the child steps go through tree::derive_child_SK. Keystore cases skip decryption and start
 * from the published secret. A second anchor is the golden deposit file, compared through public
 * keys and withdrawal credentials. The last test covers an empty range, a missing withdrawal key
 * and an index past the end of the tree.
 */
#include "quelvar/key_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/key_derivation/tree.hpp"
#include "quelvar/key_handling/keystore_input.hpp"
#include "quelvar/os/progress.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/vectors.hpp"

namespace golden = quelvar::tests::golden;
namespace key_source = quelvar::key_source;
namespace keystore_input = quelvar::key_handling::keystore_input;
namespace tree = quelvar::key_handling::key_derivation::tree;
using quelvar::crypto::SecretKey;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::RangeError;
using quelvar::os::progress::Step;
using quelvar::tests::hex_of;
using quelvar::tests::load_vectors;
using quelvar::tests::RecordingReporter;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// A key written in decimal, as 32 bytes big-endian.
SecretKey decimal_key(const std::string& decimal) {
    SecretKey key;
    // Each digit multiplies the number so far by ten and adds itself, working from the last byte
    // up. For "300", the step from 30 computes 30 * 10 + 0 = 300, which leaves 0x2c in the last
    // byte and carries 1 into the one before. The string must hold digits only, since '0' is
    // subtracted without a check.
    for (const char digit : decimal) {
        unsigned carry = static_cast<unsigned>(digit - '0');
        for (auto byte = key.value.rbegin(); byte != key.value.rend(); ++byte) {
            // At most 255 * 10 + 9 = 2559, so the carry passed on is never above 9.
            const unsigned product = *byte * 10U + carry;
            *byte = static_cast<std::uint8_t>(product & 0xffU);
            carry = product >> 8U;
        }
        // A carry that leaves the first byte means the number has reached 2**256. Testing after
        // each digit stops at the first one that doesn't fit, before the lost carry could give a
        // wrong key.
        if (carry != 0) throw std::runtime_error("wider than 32 bytes: " + decimal);
    }
    return key;
}

// What a source should yield for one validator.
struct Expected {
    std::string signing_key_path;
    std::string signing_sk;                    // hex
    std::optional<std::string> withdrawal_sk;  // hex, absent for a keystore
};

// The published mnemonic of the key-tree vectors, with its password.
const nlohmann::json& tree_case() {
    // Static, so the vectors are read once and the returned reference stays valid for the whole
    // run.
    static const nlohmann::json c = load_vectors("key_handling/key_derivation/bls-key-derivation.json")["cases"][0];
    return c;
}

// The keys at m/12381/3600/{index}/0 and one level below, walked down from the published
// master key of the mnemonic's seed.
Expected walked_from_master(std::uint64_t index) {
    const SecretKey master = decimal_key(tree_case()["master_SK"].get<std::string>());
    // Read from the inside out: 12381, 3600, the index, then 0.
    const SecretKey withdrawal =
        tree::derive_child_SK(tree::derive_child_SK(tree::derive_child_SK(tree::derive_child_SK(master, 12381), 3600),
                                                    static_cast<std::int64_t>(index)),
                              0);
    // The signing key is child 0 of the withdrawal key, hence the extra "/0" in the path returned
    // below.
    const SecretKey signing = tree::derive_child_SK(withdrawal, 0);
    return {"m/12381/3600/" + std::to_string(index) + "/0/0", hex_of(signing.value), hex_of(withdrawal.value)};
}

key_source::MnemonicKeysParams published_mnemonic(std::uint64_t start_index, std::uint64_t count) {
    // Both strings are static, so they outlive the returned parameters even if those only refer to
    // them.
    static const std::string mnemonic = tree_case()["mnemonic"];
    static const std::string password = tree_case()["passphrase"];
    return {.mnemonic = mnemonic, .mnemonic_password = password, .start_index = start_index, .count = count};
}

// The secret and path of the published keystores, as an opened keystore holds them.
const nlohmann::json& keystores() {
    static const nlohmann::json vectors = load_vectors("key_handling/keystore/bls-keystores.json");
    return vectors;
}

keystore_input::Opened opened_published_keystore() {
    keystore_input::Opened opened;
    const auto secret = quelvar::tests::hex(keystores()["secret"]);
    // The copy has no bound of its own: the published secret must not be longer than the key.
    std::copy(secret.begin(), secret.end(), opened.key.value.begin());
    // Computed from the secret just copied, so the pair matches; it has to come after the copy.
    opened.pubkey = quelvar::crypto::bls::SkToPk(opened.key);
    opened.names_pubkey = true;
    return opened;
}

}  // namespace

TEST(KeySource, YieldsTheKeysOfEachValidatorInOrder) {
    const std::string keystore_path = keystores()["keystores"][0]["path"];
    struct Case {
        std::string name;
        key_source::KeySource source;
        std::vector<Expected> expected;
        std::vector<RecordingReporter::Phase> progress;
    };
    // The mnemonic case starts at 5 with a count of 3, so indices 5, 6 and 7 are due in that
    // order, with one progress phase. A keystore gives one key under the path it was handed, no
    // withdrawal key and no progress phase.
    const Case cases[] = {
        {"mnemonic from index 5",
         key_source::KeySource(published_mnemonic(5, 3)),
         {walked_from_master(5), walked_from_master(6), walked_from_master(7)},
         {{Step::key_creation, 3, 3, true}}},
        {"keystore",
         key_source::KeySource(opened_published_keystore(), keystore_path),
         {{keystore_path, keystores()["secret"], std::nullopt}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new reporter for each case, so that phases of one case don't show up in the next.
        RecordingReporter progress;
        const auto keys = c.source.keys(progress);
        EXPECT_EQ(c.source.count(), c.expected.size());
        // Must hold before the loop indexes both lists by k. A failure here ends the whole test,
        // later cases included.
        ASSERT_EQ(keys.size(), c.expected.size());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(keys[k].signing_key_path(), c.expected[k].signing_key_path);
            EXPECT_EQ(hex_of(keys[k].signing_sk().value), c.expected[k].signing_sk);
            EXPECT_EQ(keys[k].has_withdrawal_sk(), c.expected[k].withdrawal_sk.has_value());
            // Asking a keystore's keys for the withdrawal key throws, as the Errors test shows, so
            // it is read only where one is expected.
            if (c.expected[k].withdrawal_sk) {
                EXPECT_EQ(hex_of(keys[k].withdrawal_sk().value), *c.expected[k].withdrawal_sk);
            }
        }
        EXPECT_EQ(progress.steps(), c.progress);
        std::vector<std::string> signing;
        // signing_keys() is a separate way to the same keys and must agree with keys() in value
        // and order.
        for (const auto& key : c.source.signing_keys()) signing.push_back(hex_of(key.value));
        std::vector<std::string> expected_signing;
        for (const auto& e : c.expected) expected_signing.push_back(e.signing_sk);
        EXPECT_EQ(signing, expected_signing);
    }
}

// One validator derived from the seed, without the shared key, gives the same keys.
TEST(KeySource, OneValidatorFromTheSeedAsFromTheSharedKey) {
    const auto params = published_mnemonic(6, 1);
    // Goes straight to validator_keys, with no KeySource; index 6 is also the middle validator of
    // the mnemonic case above.
    const auto keys = key_source::validator_keys(
        {.mnemonic = params.mnemonic, .mnemonic_password = params.mnemonic_password, .index = 6});
    const Expected expected = walked_from_master(6);
    EXPECT_EQ(keys.signing_key_path(), expected.signing_key_path);
    EXPECT_EQ(hex_of(keys.signing_sk().value), expected.signing_sk);
    EXPECT_EQ(hex_of(keys.withdrawal_sk().value), *expected.withdrawal_sk);
}

// The keys of the golden mnemonic give the public keys and withdrawal credentials of the
// reviewed deposit-data file.
TEST(KeySource, TheKeysOfTheGoldenDeposits) {
    const auto deposits = nlohmann::json::parse(std::ifstream(golden::file("deposit_data_bls_mainnet")));
    const auto keys =
        key_source::KeySource({.mnemonic = golden::MNEMONIC, .mnemonic_password = "", .start_index = 0, .count = 2})
            .keys();
    // Deposit k belongs to validator k, as the source starts at index 0; equal sizes keep the
    // indexing below in range.
    ASSERT_EQ(keys.size(), deposits.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(hex_of(quelvar::crypto::bls::SkToPk(keys[k].signing_sk())), deposits[k]["pubkey"]);
        EXPECT_EQ(hex_of(key_source::bls_withdrawal_credentials(keys[k].withdrawal_sk())),
                  deposits[k]["withdrawal_credentials"]);
    }
}

TEST(KeySource, Errors) {
    // Building the source is enough to throw; no keys are asked for.
    EXPECT_THAT([] { key_source::KeySource source(published_mnemonic(0, 0)); },
                ThrowsMessage<ArgumentError>(StrEq("A key source needs at least one validator.")));

    const key_source::KeySource keystore(opened_published_keystore(), "m/12381/60/0/0");
    const auto keys = keystore.keys();
    ASSERT_EQ(keys.size(), 1U);
    EXPECT_THAT([&] { (void)keys[0].withdrawal_sk(); },
                ThrowsMessage<ArgumentError>(StrEq("A keystore holds no withdrawal key.")));

    // The last index of the key tree is 2**32 - 1: the third validator lies past it, and
    // progress stops where an in-order run would have.
    RecordingReporter progress;
    // Built outside the expectation because construction must succeed: the range error comes only
    // when keys are derived. Indices 4294967294 and 4294967295 are valid, and the third,
    // 4294967296, is the one named in the message.
    const key_source::KeySource past_the_end(published_mnemonic(4294967294, 3));
    EXPECT_THAT([&] { (void)past_the_end.keys(progress); },
                ThrowsMessage<RangeError>(StrEq("`index` should be greater than or equal to  0 and less than 2**32. "
                                                "Got index=4294967296.")));
    // Of the 3 validators announced, 2 are counted.
    EXPECT_THAT(progress.steps(), ElementsAre(RecordingReporter::Phase{Step::key_creation, 3, 2, true}));
}
