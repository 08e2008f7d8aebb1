/*
 * Checks the credentials made from a mnemonic or from a signing key, together with the deposit,
 * keystore and change files written from them. Expected values are worked out a second time by
 * another route, by deriving single paths, computing ssz roots or verifying signatures, and then
 * compared with what the batch code returns or writes. Clocks are passed in, so exact file names
 * can be expected. Lists built by make_batch report to one shared recorder, so a test that looks
 * at progress clears it after building its batch and before the call it watches. Tests that
 * encrypt real keystores stand in the CredentialsSlow suite.
 */
#include "quelvar/credentials.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/key_derivation/path.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/protocol/constants.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace bls = quelvar::crypto::bls;
namespace constants = quelvar::protocol::constants;
namespace credentials = quelvar::credentials;
namespace crypto = quelvar::crypto;
namespace file_handling = quelvar::os::file_handling;
namespace path = quelvar::key_handling::key_derivation::path;
namespace progress = quelvar::os::progress;
namespace settings = quelvar::protocol::settings;
namespace ssz = quelvar::crypto::ssz;
using credentials::Credential;
using credentials::CredentialList;
using credentials::WithdrawalType;
using nlohmann::ordered_json;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::RangeError;
using quelvar::exceptions::ValidationError;
using quelvar::tests::hex_of;
using quelvar::tests::RecordingReporter;
using quelvar::tests::TempDir;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The published BIP-39 vector mnemonic (all-zero entropy).
constexpr std::string_view MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// Encrypts the keystores only. It is not the mnemonic password, which stays empty unless a test
// sets it to TREZOR.
constexpr std::string_view PASSWORD = "testpassword";
// A published mixed-case checksummed address and its lower-case form.
constexpr std::string_view CHECKSUM_ADDRESS = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
// hex_of writes lower case without a prefix, so this form can be compared with its output once
// substr(2) has dropped the 0x.
constexpr std::string_view ADDRESS = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
// The usual reading of the test clocks; it appears in names such as deposit_data-1700000000.json.
constexpr std::int64_t NOW = 1700000000;

const settings::BaseChainSetting& mainnet() { return settings::get_chain_setting(settings::MAINNET); }

// Without an address the credential is of the BLS kind, with one it is of the address kind. The
// amount is passed on as given, so the bounds test can build credentials whose deposit is refused
// later.
Credential make_credential(std::uint64_t index, std::optional<std::string_view> address = std::nullopt,
                           std::uint64_t amount = constants::MAX_DEPOSIT_AMOUNT,
                           const settings::BaseChainSetting& chain = mainnet()) {
    return Credential({.mnemonic = MNEMONIC,
                       .mnemonic_password = "",
                       .index = index,
                       .amount = amount,
                       .chain_setting = chain,
                       .hex_zel1_withdrawal_address = address});
}

// Hears the progress of every batch that make_batch builds.
RecordingReporter& recorder() {
    // Created at the first call and kept until the program ends, so it outlives each list that
    // reports to it. What it heard carries over from one test to the next until clear() is called.
    static RecordingReporter reporter;
    return reporter;
}

// The one step that `recorder` heard since it was last cleared, with `total` items all done.
testing::Matcher<const std::vector<RecordingReporter::Phase>&> one_whole_step(progress::Step step, std::size_t total) {
    // Expects exactly one phase, so a step left over from building the batch makes the match fail.
    return ElementsAre(RecordingReporter::Phase{step, total, total, true});
}

// `now` fixes the second that the list's file names carry; two batches that differ only in it
// should differ only in those names.
CredentialList make_batch(std::uint64_t start_index, std::uint64_t num_keys,
                          std::optional<std::string_view> address = std::nullopt,
                          const settings::BaseChainSetting& chain = mainnet(), std::int64_t now = NOW) {
    // from_mnemonic wants one amount per key and throws when the counts differ.
    const std::vector<std::uint64_t> amounts(num_keys, constants::MAX_DEPOSIT_AMOUNT);
    // The clock captures `now` by value, so it does not depend on the parameter after this
    // function has returned.
    return CredentialList::from_mnemonic({.mnemonic = MNEMONIC,
                                          .mnemonic_password = "",
                                          .num_keys = num_keys,
                                          .amounts = amounts,
                                          .chain_setting = chain,
                                          .start_index = start_index,
                                          .hex_zel1_withdrawal_address = address,
                                          .clock = [now] { return now; },
                                          .progress = recorder()});
}

// Stops at /0, one level above the signing key of the same index, which lies at /0/0.
crypto::SecretKey withdrawal_key(std::uint64_t index) {
    return path::mnemonic_and_path_to_key(
        {.mnemonic = MNEMONIC, .path = "m/12381/3600/" + std::to_string(index) + "/0", .password = ""});
}

// Masks the result to the nine permission bits, so that it can be compared directly with
// MODE_0440.
std::filesystem::perms mode_of(const std::filesystem::path& file) {
    return std::filesystem::status(file).permissions() & std::filesystem::perms::all;
}
constexpr auto MODE_0440 = std::filesystem::perms::owner_read | std::filesystem::perms::group_read;

// Returns the names in the order in which they were inserted. This relies on ordered_json, as the
// plain json type would sort them.
std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The deposit domain depends on the chain only through its genesis fork version. The same key,
// address and amount therefore give another root on another chain, which the Prater test uses.
std::string deposit_signing_root_hex(const Credential& credential) {
    return hex_of(ssz::compute_signing_root(
        credential.deposit_message(), ssz::compute_deposit_domain(credential.chain_setting().GENESIS_FORK_VERSION)));
}

}  // namespace

// Derives both keys directly from their full paths and compares them with those the credential
// holds.
TEST(Credentials, KeysComeFromTheirPaths) {
    const Credential credential = make_credential(7);
    EXPECT_EQ(credential.signing_key_path(), "m/12381/3600/7/0/0");
    const auto withdrawal_sk =
        path::mnemonic_and_path_to_key({.mnemonic = MNEMONIC, .path = "m/12381/3600/7/0", .password = ""});
    const auto signing_sk =
        path::mnemonic_and_path_to_key({.mnemonic = MNEMONIC, .path = "m/12381/3600/7/0/0", .password = ""});
    // The secret bytes are compared as well as the public keys, so a failure shows whether the
    // derivation or the step to the public key is at fault.
    EXPECT_EQ(credential.withdrawal_sk().value, withdrawal_sk.value);
    EXPECT_EQ(credential.signing_sk().value, signing_sk.value);
    // The signing key is a child of the withdrawal key, so mixing up the two levels would show
    // here.
    EXPECT_NE(credential.withdrawal_sk().value, credential.signing_sk().value);
    EXPECT_EQ(credential.signing_pk(), bls::SkToPk(signing_sk));
    EXPECT_EQ(credential.withdrawal_pk(), bls::SkToPk(withdrawal_sk));

    // The mnemonic password takes part in every derivation.
    const Credential with_password({.mnemonic = MNEMONIC,
                                    .mnemonic_password = "TREZOR",
                                    .index = 7,
                                    .amount = constants::MAX_DEPOSIT_AMOUNT,
                                    .chain_setting = mainnet()});
    // Same phrase and same index, yet another key, because BIP-39 mixes the password into the
    // seed.
    EXPECT_NE(with_password.signing_pk(), credential.signing_pk());
}

TEST(Credentials, FromMnemonicBuildsConsecutiveIndices) {
    RecordingReporter reporter;
    // Three different amounts, so an amount attached to the wrong credential would show.
    const std::vector<std::uint64_t> amounts = {constants::MIN_DEPOSIT_AMOUNT, 2'000'000'000, 3'000'000'000};
    const auto batch = CredentialList::from_mnemonic({.mnemonic = MNEMONIC,
                                                      .mnemonic_password = "",
                                                      .num_keys = 3,
                                                      .amounts = amounts,
                                                      .chain_setting = mainnet(),
                                                      .start_index = 5,
                                                      .progress = reporter});
    // The loop indexes into the credentials, so a wrong count ends the test here.
    ASSERT_EQ(batch.credentials().size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        // Starting at 5, the three credentials have the indices 5, 6 and 7.
        EXPECT_EQ(batch.credentials()[k].signing_key_path(), "m/12381/3600/" + std::to_string(5 + k) + "/0/0");
        EXPECT_EQ(batch.credentials()[k].amount(), amounts[k]);
    }
    // The batch derives the shared levels once; each key still equals the one at its own path,
    // with and without a mnemonic password.
    for (const std::string_view password : {"", "TREZOR"}) {
        SCOPED_TRACE(password);
        const auto keys = CredentialList::from_mnemonic({.mnemonic = MNEMONIC,
                                                         .mnemonic_password = password,
                                                         .num_keys = 3,
                                                         .amounts = amounts,
                                                         .chain_setting = mainnet(),
                                                         .start_index = 5});
        for (std::size_t k = 0; k < 3; ++k) {
            // For k = 2 the withdrawal path is m/12381/3600/7/0, and the signing path adds one
            // more /0.
            const std::string withdrawal_path = "m/12381/3600/" + std::to_string(5 + k) + "/0";
            EXPECT_EQ(
                keys.credentials()[k].withdrawal_sk().value,
                path::mnemonic_and_path_to_key({.mnemonic = MNEMONIC, .path = withdrawal_path, .password = password})
                    .value);
            EXPECT_EQ(keys.credentials()[k].signing_sk().value,
                      path::mnemonic_and_path_to_key(
                          {.mnemonic = MNEMONIC, .path = withdrawal_path + "/0", .password = password})
                          .value);
        }
    }
    // A credential taken from a batch equals the one built alone for the same index.
    EXPECT_EQ(batch.credentials()[0].signing_pk(), make_credential(5).signing_pk());
    // Creating the keys is reported as one step of three items, not as a step for each key.
    EXPECT_THAT(reporter.steps(), ElementsAre(RecordingReporter::Phase{progress::Step::key_creation, 3, 3, true}));

    // Three keys are asked for with two amounts. The error gives both counts, so the user can see
    // which one is off.
    EXPECT_THAT(
        [&] {
            (void)CredentialList::from_mnemonic({.mnemonic = MNEMONIC,
                                                 .mnemonic_password = "",
                                                 .num_keys = 3,
                                                 .amounts = std::span(amounts).first(2),
                                                 .chain_setting = mainnet(),
                                                 .start_index = 0});
        },
        ThrowsMessage<ArgumentError>(
            StrEq("The number of keys (3) doesn't equal to the corresponding deposit amounts (2).")));
}

TEST(Credentials, WithdrawalCredentialsOfBothKinds) {
    const Credential bls_credential = make_credential(0);
    EXPECT_EQ(bls_credential.withdrawal_prefix(), constants::BLS_WITHDRAWAL_PREFIX);
    EXPECT_EQ(bls_credential.withdrawal_type(), WithdrawalType::BLS_WITHDRAWAL);
    EXPECT_EQ(bls_credential.zel1_withdrawal_address(), std::nullopt);
    // A BLS credential is the SHA-256 of the withdrawal public key with the first byte replaced by
    // the prefix 0x00; the other 31 bytes of the hash stay.
    auto expected = crypto::SHA256(bls_credential.withdrawal_pk());
    expected[0] = 0x00;
    EXPECT_EQ(bls_credential.withdrawal_credentials(), expected);

    // The same index as above, so the two credentials differ only in where the withdrawal goes.
    const Credential address_credential = make_credential(0, ADDRESS);
    EXPECT_EQ(address_credential.withdrawal_prefix(), constants::ZEL1_ADDRESS_WITHDRAWAL_PREFIX);
    EXPECT_EQ(address_credential.withdrawal_type(), WithdrawalType::ZEL1_ADDRESS_WITHDRAWAL);
    EXPECT_EQ(hex_of(*address_credential.zel1_withdrawal_address()), ADDRESS.substr(2));
    // One prefix byte, 11 zero bytes written as 22 digits, and the 20 bytes of the address make up
    // the 32 bytes.
    EXPECT_EQ(hex_of(address_credential.withdrawal_credentials()),
              "01" + std::string(22, '0') + std::string(ADDRESS.substr(2)));
    // The deposit is still the signing key's.
    EXPECT_EQ(address_credential.deposit_message().pubkey, bls_credential.signing_pk());
}

TEST(Credentials, DepositIsSignedByTheSigningKey) {
    // Both kinds go through the same checks, since the kind of withdrawal must not change who
    // signs the deposit.
    for (const auto address : {std::optional<std::string_view>{}, std::optional<std::string_view>{ADDRESS}}) {
        const Credential credential = make_credential(1, address);
        const auto deposit = credential.signed_deposit();
        // The root is computed outside signed_deposit, from the message and the chain's fork
        // version, so the signature is held against an independent value.
        const auto root = crypto::hex_to_bytes(deposit_signing_root_hex(credential));
        EXPECT_TRUE(bls::Verify(credential.signing_pk(), root, deposit.signature));
        // The negative check: the withdrawal key belongs to the same credential but must not be
        // accepted as the signer.
        EXPECT_FALSE(bls::Verify(credential.withdrawal_pk(), root, deposit.signature));
        EXPECT_EQ(deposit.pubkey, credential.signing_pk());
        EXPECT_EQ(deposit.withdrawal_credentials, credential.withdrawal_credentials());
        EXPECT_EQ(deposit.amount, constants::MAX_DEPOSIT_AMOUNT);

        const ordered_json datum = credential.deposit_datum_dict();
        // The order of the members is part of what is checked, because the file's text follows it.
        EXPECT_THAT(keys_of(datum),
                    ElementsAre("pubkey", "withdrawal_credentials", "amount", "signature", "deposit_message_root",
                                "deposit_data_root", "fork_version", "network_name", "quelvar_version"));
        // Hex values in the deposit data have no 0x prefix, unlike those in a change file.
        EXPECT_EQ(datum["pubkey"], hex_of(credential.signing_pk()));
        EXPECT_EQ(datum["withdrawal_credentials"], hex_of(credential.withdrawal_credentials()));
        // The amount is a JSON number in Gwei, not text.
        EXPECT_EQ(datum["amount"], constants::MAX_DEPOSIT_AMOUNT);
        EXPECT_EQ(datum["signature"], hex_of(deposit.signature));
        EXPECT_EQ(datum["deposit_message_root"], hex_of(credential.deposit_message().hash_tree_root()));
        // This root covers the signature too, while the deposit_message_root above leaves it out.
        EXPECT_EQ(datum["deposit_data_root"], hex_of(deposit.hash_tree_root()));
        EXPECT_EQ(datum["fork_version"], "00000000");
        EXPECT_EQ(datum["network_name"], "mainnet");
        // The version is spelled out here and in the tests of the change and the deposit file, so
        // a new version number has to be entered in each of them.
        EXPECT_EQ(datum["quelvar_version"], "2.4.0");
    }
}

TEST(Credentials, AmountBounds) {
    // Both bounds are inclusive: exactly the minimum and exactly the maximum are accepted.
    for (const std::uint64_t amount : {constants::MIN_DEPOSIT_AMOUNT, constants::MAX_DEPOSIT_AMOUNT}) {
        EXPECT_EQ(make_credential(0, std::nullopt, amount).deposit_message().amount, amount);
    }
    // The texts are Gwei divided by 10^9. Whole amounts keep one decimal, as in 33.0, and other
    // trailing zeros are cut, as in 32.1. The largest 64-bit number has more digits than a double
    // can hold, so its exact text shows that the conversion does not go through floating point.
    const std::vector<std::pair<std::uint64_t, std::string>> refused = {
        {32'000'000'001, "32.000000001"},
        {33'000'000'000, "33.0"},
        {0, "0.0"},
        {999'999'999, "0.999999999"},
        {32'100'000'000, "32.1"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073.709551615"},
    };
    for (const auto& [amount, coins] : refused) {
        SCOPED_TRACE(amount);
        // Stands outside the checked lambdas, because making the credential succeeds and only
        // building a deposit from it is refused.
        const Credential credential = make_credential(0, std::nullopt, amount);
        const std::string message = coins + " ZEL deposits are not within the bounds of this cli.";
        EXPECT_THAT([&] { (void)credential.deposit_message(); }, ThrowsMessage<ValidationError>(StrEq(message)));
        // Signing and the dictionary have to refuse the amount with the same message, so neither
        // can be a way around the bounds.
        EXPECT_THAT([&] { (void)credential.signed_deposit(); }, ThrowsMessage<ValidationError>(StrEq(message)));
        EXPECT_THAT([&] { (void)credential.deposit_datum_dict(); }, ThrowsMessage<ValidationError>(StrEq(message)));
    }
}

TEST(Credentials, ChangeIsSignedByTheWithdrawalKey) {
    const crypto::SecretKey withdrawal_sk = withdrawal_key(3);
    const auto withdrawal_pk = bls::SkToPk(withdrawal_sk);
    // The mixed-case address goes in here, and the bytes that come out are compared with the
    // lower-case form below.
    const auto change = credentials::sign_bls_to_execution_change(
        withdrawal_sk, {.validator_index = 123, .execution_address = CHECKSUM_ADDRESS, .chain_setting = mainnet()});
    EXPECT_EQ(change.message.validator_index, 123u);
    EXPECT_EQ(change.message.from_bls_pubkey, withdrawal_pk);
    EXPECT_EQ(hex_of(change.message.to_execution_address), ADDRESS.substr(2));
    // A change is signed under the genesis fork version and the genesis validators root, where a
    // deposit uses the fork version only.
    const auto domain =
        ssz::compute_bls_to_execution_change_domain(mainnet().GENESIS_FORK_VERSION, mainnet().GENESIS_VALIDATORS_ROOT);
    const auto root = ssz::compute_signing_root(change.message, domain);
    EXPECT_TRUE(bls::Verify(withdrawal_pk, root, change.signature));
    // The signing key of the same index must not verify: replacing withdrawal credentials is the
    // right of the withdrawal key.
    EXPECT_FALSE(bls::Verify(make_credential(3).signing_pk(), root, change.signature));

    const ordered_json entry = credentials::bls_to_execution_change_dict(change, mainnet());
    // Compares the whole text at once, which settles member order, spacing, the 0x prefixes and
    // the validator index written as text and not as a number.
    EXPECT_EQ(file_handling::json_text(entry),
              R"({"message": {"validator_index": "123", "from_bls_pubkey": "0x)" + hex_of(withdrawal_pk) +
                  R"(", "to_execution_address": ")" + std::string(ADDRESS) + R"("}, "signature": "0x)" +
                  hex_of(change.signature) +
                  R"(", "metadata": {"network_name": "mainnet", "genesis_validators_root": "0x)" +
                  hex_of(mainnet().GENESIS_VALIDATORS_ROOT) + R"(", "quelvar_version": "2.4.0"}})");

    // An empty address gets a message of its own and does not count as a missing option that falls
    // back to the BLS kind.
    EXPECT_THAT(
        [&] {
            (void)credentials::sign_bls_to_execution_change(
                withdrawal_sk, {.validator_index = 1, .execution_address = "", .chain_setting = mainnet()});
        },
        ThrowsMessage<ArgumentError>(StrEq("The execution address should NOT be empty.")));
}

TEST(Credentials, DepositDataFile) {
    TempDir dir;
    const auto batch = make_batch(0, 2);
    // Drops the key creation step that make_batch has just reported, so that only the export is
    // heard.
    recorder().clear();
    const auto file = batch.export_deposit_data_json(dir.path());
    EXPECT_EQ(file, dir.path() / "deposit_data-1700000000.json");
    EXPECT_THAT(recorder().steps(), one_whole_step(progress::Step::deposit_data_creation, 2));
    EXPECT_EQ(mode_of(file), MODE_0440);

    const std::string text = file_handling::read_file(file);
    EXPECT_TRUE(text.starts_with(R"([{"pubkey": ")")) << text;
    EXPECT_TRUE(text.ends_with(R"("quelvar_version": "2.4.0"}])")) << text;
    // The file is a single line without a final newline.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // The entries are built again from the credentials. They can match byte for byte because
    // signing the same deposit twice gives the same signature.
    ordered_json expected = ordered_json::array();
    for (const auto& credential : batch.credentials()) expected.push_back(credential.deposit_datum_dict());
    EXPECT_EQ(text, file_handling::json_text(expected));
    // Shows the amount inside the text as a bare number with no quotes around it.
    EXPECT_THAT(text, HasSubstr(R"(, "amount": 32000000000, "signature": ")"));

    TempDir empty_dir;
    // A list without credentials still has a clock, and its reading of 42 names the file.
    const auto empty = CredentialList({}, [] { return std::int64_t{42}; });
    const auto empty_file = empty.export_deposit_data_json(empty_dir.path());
    EXPECT_EQ(empty_file, empty_dir.path() / "deposit_data-42.json");
    // No deposits means an empty list in the file, not a missing file or an error.
    EXPECT_EQ(file_handling::read_file(empty_file), "[]");
    // With no credentials there is nothing to mismatch, so the check holds with no paths at all.
    EXPECT_TRUE(empty.verify_keystores({}, PASSWORD));
}

// The files of an earlier run that hold keys of a new batch: keystores by their "pubkey",
// deposit-data files by their entries' "pubkey", each key once with its files sorted. Other
// names, other keys and files that are not of their kind hold nothing.
TEST(Credentials, KeysAlreadyWrittenNameTheEarlierFiles) {
    TempDir dir;
    const auto earlier = make_batch(0, 2);
    const std::string key0 = hex_of(earlier.credentials()[0].signing_pk());
    const std::string key1 = hex_of(earlier.credentials()[1].signing_pk());
    const std::string other = hex_of(make_credential(7).signing_pk());
    // Writes a file under the given name and returns its path, so that the files which should be
    // found can be listed by it.
    const auto write = [&dir](const std::string& name, const std::string& text) {
        file_handling::write_read_only(dir.path() / name, text);
        return dir.path() / name;
    };
    // A real deposit file that holds both keys, so it has to turn up for each of them.
    const auto deposits = earlier.export_deposit_data_json(dir.path());
    std::string upper_key1 = key1;
    // The lambda takes an unsigned char because toupper is undefined for negative values, which a
    // plain char may hold.
    std::transform(upper_key1.begin(), upper_key1.end(), upper_key1.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The public key stands in capitals here and still has to be found, so the comparison must not
    // depend on case.
    const auto keystore1 = write("keystore-m_12381_3600_1_0_0-1.json", R"({"pubkey": ")" + upper_key1 + R"("})");
    // The JSON breaks off in the middle. An unreadable file counts as holding nothing and must not
    // stop the search.
    write("keystore-broken-2.json", R"({"pubkey": )");
    write("deposit_data-3.json", R"({"pubkey": ")" + key0 + R"("})");  // not a list of entries
    // Neither entry is usable: one is a number and the other has a public key that is not text.
    write("deposit_data-4.json", R"([7, {"pubkey": 5}])");
    // Carries the key in its name and its content, but the name is not that of a keystore or
    // deposit file.
    write("notes-" + key0 + ".json", R"({"pubkey": ")" + key0 + R"("})");
    // The name starts like a keystore's but ends in .txt, so it is passed over.
    write("keystore-m_12381_3600_0_0_0-5.txt", R"({"pubkey": ")" + key0 + R"("})");

    // The keys are asked for out of index order, with an unwritten one in front, to show which
    // order the result takes.
    const std::vector<std::string> asked = {other, key1, key0};
    const auto found = credentials::keys_already_written(dir.path(), asked);
    ASSERT_EQ(found.size(), 2U);
    // The result follows the order of the question, key1 before key0, and the key without files is
    // left out instead of being listed with none.
    EXPECT_EQ(found[0].pubkey, key1);
    // Sorted by path, deposit_data comes before keystore.
    EXPECT_THAT(found[0].files, ElementsAre(deposits, keystore1));
    EXPECT_EQ(found[1].pubkey, key0);
    // Key 0 also stands in three of the files written above, and each of them is ruled out by its
    // form or its name.
    EXPECT_THAT(found[1].files, ElementsAre(deposits));

    // A directory that does not exist yet holds no earlier keys, so the answer is empty and
    // nothing is thrown.
    EXPECT_TRUE(credentials::keys_already_written(dir.path() / "missing", asked).empty());
    const std::vector<std::string> only_other = {other};
    EXPECT_TRUE(credentials::keys_already_written(dir.path(), only_other).empty());
}

TEST(Credentials, ChangeFile) {
    TempDir dir;
    const std::vector<crypto::SecretKey> keys = {withdrawal_key(4), withdrawal_key(5)};
    // The indices are not in ascending order, so entries sorted by index would not match the
    // expected text.
    const std::vector<std::uint64_t> indices = {123, 9};
    RecordingReporter reporter;
    // One reading of the clock names the file.
    std::int64_t next = NOW;
    const auto file = credentials::export_bls_to_execution_change_json(dir.path(), {.withdrawal_keys = keys,
                                                                                    .validator_indices = indices,
                                                                                    .execution_address = ADDRESS,
                                                                                    .chain_setting = mainnet(),
                                                                                    .clock = [&next] { return next++; },
                                                                                    .progress = reporter});
    EXPECT_EQ(file, dir.path() / "bls_to_execution_change-1700000000.json");
    // Two changes were written with a single call of the clock.
    EXPECT_EQ(next, NOW + 1);
    EXPECT_THAT(reporter.steps(), one_whole_step(progress::Step::bls_to_execution_change_creation, 2));
    EXPECT_EQ(mode_of(file), MODE_0440);
    // Signs one change apart from the export, to build the entry expected for it in the file.
    const auto entry = [](const crypto::SecretKey& key, std::uint64_t index) {
        return credentials::bls_to_execution_change_dict(
            credentials::sign_bls_to_execution_change(
                key, {.validator_index = index, .execution_address = ADDRESS, .chain_setting = mainnet()}),
            mainnet());
    };
    // The braces make a JSON list of the two entries, in the order of the keys.
    EXPECT_EQ(file_handling::read_file(file), file_handling::json_text({entry(keys[0], 123), entry(keys[1], 9)}));

    // One index is too few and three are too many for two keys; both directions have to be
    // refused.
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(count);
        // The parentheses matter: they give `count` elements of value 7, where braces would give
        // the two elements `count` and 7.
        const std::vector<std::uint64_t> other(count, 7);
        EXPECT_THAT(
            [&] {
                (void)credentials::export_bls_to_execution_change_json(dir.path(), {.withdrawal_keys = keys,
                                                                                    .validator_indices = other,
                                                                                    .execution_address = ADDRESS,
                                                                                    .chain_setting = mainnet()});
            },
            ThrowsMessage<RangeError>(
                StrEq("There are 2 withdrawal keys but " + std::to_string(count) + " validator indices.")));
    }
}

// The list reads the clock once, when it is made: its files carry that second however the clock
// moves afterwards.
TEST(Credentials, OneReadingOfTheClockNamesEveryFile) {
    TempDir first;
    TempDir second;
    std::int64_t next = NOW;
    const auto batch = CredentialList({make_credential(0), make_credential(1)}, [&next] { return next++; });
    // The two exports go to separate directories because they use the same file name.
    EXPECT_EQ(batch.export_deposit_data_json(first.path()), first.path() / "deposit_data-1700000000.json");
    EXPECT_EQ(batch.export_deposit_data_json(second.path()), second.path() / "deposit_data-1700000000.json");
    EXPECT_EQ(next, NOW + 1);
}

// Deposits are deterministic: two runs write the same entries byte for byte.
TEST(Credentials, DepositDataIsDeterministic) {
    TempDir first_dir;
    TempDir second_dir;
    // The clocks read 1 and 2, so the names differ while the contents agree: the time is kept in
    // the name and not in the entries.
    const auto first = make_batch(0, 3, std::nullopt, mainnet(), 1).export_deposit_data_json(first_dir.path());
    const auto second = make_batch(0, 3, std::nullopt, mainnet(), 2).export_deposit_data_json(second_dir.path());
    EXPECT_EQ(first.filename(), "deposit_data-1.json");
    EXPECT_EQ(second.filename(), "deposit_data-2.json");
    EXPECT_EQ(file_handling::read_file(first), file_handling::read_file(second));
}

TEST(Credentials, PraterBatchWritesTheGoerliRecord) {
    TempDir dir;
    // Asking for prater returns a setting whose network name is goerli, and that name is what the
    // files carry.
    const auto& prater = settings::get_chain_setting(settings::PRATER);
    const auto batch = make_batch(0, 1, ADDRESS, prater);
    const auto deposits = file_handling::read_json_file(batch.export_deposit_data_json(dir.path()),
                                                        file_handling::InputKind::deposit_data);
    EXPECT_EQ(deposits[0]["network_name"], "goerli");
    EXPECT_EQ(deposits[0]["fork_version"], "00001020");
    const std::vector<crypto::SecretKey> keys = {withdrawal_key(0)};
    const std::vector<std::uint64_t> indices = {0};
    // The change file is checked too, since it takes its network name and validators root from the
    // setting by a path of its own.
    const auto changes = file_handling::read_json_file(
        credentials::export_bls_to_execution_change_json(dir.path(), {.withdrawal_keys = keys,
                                                                      .validator_indices = indices,
                                                                      .execution_address = ADDRESS,
                                                                      .chain_setting = prater}),
        file_handling::InputKind::change_data);
    EXPECT_EQ(changes[0]["metadata"]["network_name"], "goerli");
    EXPECT_EQ(changes[0]["metadata"]["genesis_validators_root"],
              "0x043db0d9a83813551ee2f33450d23797757d430911a9320530ad8a0eabc43efb");
    // Signed under the goerli fork version, so not valid under mainnet's.
    const auto signature = crypto::hex_to_bytes(deposits[0]["signature"].get<std::string>());
    // Built for the same chain as the batch, so deposit_signing_root_hex computes the root under
    // that chain's fork version.
    const Credential credential = make_credential(0, ADDRESS, constants::MAX_DEPOSIT_AMOUNT, prater);
    EXPECT_TRUE(
        bls::Verify(credential.signing_pk(), crypto::hex_to_bytes(deposit_signing_root_hex(credential)), signature));
    // Key, address and amount are the same as above and only the chain differs, so the fork
    // version alone makes the signature fail.
    EXPECT_FALSE(bls::Verify(credential.signing_pk(),
                             crypto::hex_to_bytes(deposit_signing_root_hex(make_credential(0, ADDRESS))), signature));
}

// Keystores of a batch of two: names, mode, verification, and what changes between two runs.
// The keystores made with the derivations of their checks beside them: written as
// export_keystores writes them, each checked as verify_keystores checks it, and the check's
// answer told later with its own progress.
TEST(CredentialsSlow, KeystoresMadeAndCheckedSideBySide) {
    TempDir dir;
    const auto batch = make_batch(0, 3);
    recorder().clear();
    const auto written = batch.export_and_check_keystores(PASSWORD, dir.path());
    // Although each keystore is also checked during this call, only the creation step is reported;
    // the verification step belongs to checked_keystores.
    EXPECT_THAT(recorder().steps(), one_whole_step(progress::Step::keystore_creation, 3));
    const auto& partials = recorder().partials();
    // back() on an empty vector is undefined, so this has to be fatal.
    ASSERT_FALSE(partials.empty());
    EXPECT_TRUE(std::is_sorted(partials.begin(), partials.end()));
    // Partial progress is counted in keystores, so it ends at the size of the batch.
    EXPECT_DOUBLE_EQ(partials.back(), 3.0);
    // Fatal because the loop below opens written.paths[k] for each of the three.
    ASSERT_THAT(written.paths, ElementsAre(dir.path() / "keystore-m_12381_3600_0_0_0-1700000000.json",
                                           dir.path() / "keystore-m_12381_3600_1_0_0-1700000000.json",
                                           dir.path() / "keystore-m_12381_3600_2_0_0-1700000000.json"));
    using Found = CredentialList::KeystoreChecks::Found;
    // What each check found is stored by position, one entry per keystore in the order of the
    // paths.
    EXPECT_THAT(written.checks.found, ElementsAre(Found::holds_the_key, Found::holds_the_key, Found::holds_the_key));
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(mode_of(written.paths[k]), MODE_0440);
        const auto keystore = quelvar::key_handling::keystore::Keystore::from_file(written.paths[k]);
        // Decrypts the file from disk without relying on the stored findings, and the secret has
        // to be that of credential k.
        EXPECT_EQ(hex_of(keystore.decrypt(PASSWORD)), hex_of(batch.credentials()[k].signing_sk().value));
    }
    // Cleared again so that the step reported by checked_keystores stands alone.
    recorder().clear();
    // Takes no password and no directory, since it answers from the findings that `written`
    // already holds.
    EXPECT_TRUE(batch.checked_keystores(written));
    EXPECT_THAT(recorder().steps(), one_whole_step(progress::Step::keystore_verification, 3));
    // The complete check, which starts from the files and the password, has to reach the same
    // answer.
    EXPECT_TRUE(batch.verify_keystores(written.paths, PASSWORD));
}

// The answer told from what the checks found: the first keystore in order that is not right
// decides, false for another key or a check never made, its error for one that threw.
TEST(Credentials, CheckedKeystoresTellsTheFirstKeystoreThatIsNotRight) {
    // Three credentials, to match the three findings handed in by each case below.
    const auto batch = make_batch(0, 3);
    using Found = CredentialList::KeystoreChecks::Found;
    // Puts the result together by hand, so each combination of findings can be tried without the
    // cost of encrypting keystores.
    const auto written = [](std::vector<Found> found, std::vector<std::exception_ptr> errors) {
        CredentialList::CheckedKeystores w;
        // No such file exists. The cases still get their answers, so the findings decide and not
        // the files.
        w.paths.assign(found.size(), "keystore.json");
        w.checks.found = std::move(found);
        w.checks.errors = std::move(errors);
        return w;
    };
    // An exception pointer lets a check that failed earlier be thrown again later with its own
    // type and message.
    const auto error = std::make_exception_ptr(quelvar::exceptions::ArgumentError("cannot be read"));
    const auto right = Found::holds_the_key;
    EXPECT_TRUE(batch.checked_keystores(written({right, right, right}, {{}, {}, {}})));
    // Position 1 holds another key and position 2 an error. The earlier one decides, so the answer
    // is false and nothing is thrown.
    EXPECT_FALSE(batch.checked_keystores(written({right, Found::holds_another_key, Found::error}, {{}, {}, error})));
    // A check that was not made counts against the keystore, so a run cut short cannot pass as
    // verified.
    EXPECT_FALSE(batch.checked_keystores(written({right, Found::unchecked, right}, {{}, {}, {}})));
    // The reverse of the case above: the error now comes first, at position 1, so it is thrown
    // before the wrong key at position 2 is reached.
    EXPECT_THAT(
        [&] {
            (void)batch.checked_keystores(written({right, Found::error, Found::holds_another_key}, {{}, error, {}}));
        },
        ThrowsMessage<quelvar::exceptions::ArgumentError>(StrEq("cannot be read")));
    // Two right keystores do not outweigh a wrong one at the end.
    EXPECT_FALSE(batch.checked_keystores(written({right, right, Found::holds_another_key}, {{}, {}, {}})));
}

TEST(CredentialsSlow, Keystores) {
    TempDir dir;
    const auto batch = make_batch(0, 2);
    std::vector<std::filesystem::path> files;
    // make_batch has already reported its key creation, which has to go before the export is
    // watched.
    recorder().clear();
    files = batch.export_keystores(PASSWORD, dir.path());
    EXPECT_THAT(recorder().steps(), one_whole_step(progress::Step::keystore_creation, 2));
    // The derivations report how far they are: figures that only grow, up to the two keystores.
    const auto& partials = recorder().partials();
    // Guards the calls of front() and back() below.
    ASSERT_FALSE(partials.empty());
    EXPECT_TRUE(std::is_sorted(partials.begin(), partials.end()));
    EXPECT_GE(partials.front(), 0.0);
    EXPECT_DOUBLE_EQ(partials.back(), 2.0);
    EXPECT_THAT(files, ElementsAre(dir.path() / "keystore-m_12381_3600_0_0_0-1700000000.json",
                                   dir.path() / "keystore-m_12381_3600_1_0_0-1700000000.json"));
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(mode_of(files[k]), MODE_0440);
        const auto keystore = file_handling::read_json_file(files[k], file_handling::InputKind::keystore);
        // The path and public key are stored in the open, so they can be compared without
        // decrypting anything.
        EXPECT_EQ(keystore["path"], batch.credentials()[k].signing_key_path());
        EXPECT_EQ(keystore["pubkey"], hex_of(batch.credentials()[k].signing_pk()));
    }

    // Extra paths are ignored.
    {
        // A reporter of its own, because this list is built directly and not by make_batch.
        RecordingReporter reporter;
        // One credential against two files: the number of credentials sets how many are checked,
        // so the step counts one item.
        EXPECT_TRUE(CredentialList({batch.credentials()[0]}, quelvar::credentials::system_clock_seconds, reporter)
                        .verify_keystores(files, PASSWORD));
        EXPECT_THAT(reporter.steps(), one_whole_step(progress::Step::keystore_verification, 1));
    }
    // The second keystore belongs to another key: false after reading two; reading the third
    // (which does not exist) would throw.
    const CredentialList three({batch.credentials()[0], batch.credentials()[1], make_credential(2)});
    // The first file stands in the second place as well, so credential 1 is held against the
    // keystore of credential 0.
    const std::vector<std::filesystem::path> paths = {files[0], files[0], dir.path() / "missing.json"};
    EXPECT_FALSE(three.verify_keystores(paths, PASSWORD));

    // Another run: only salt, IV, UUID, ciphertext and checksum differ.
    const auto first = file_handling::read_json_file(files[0], file_handling::InputKind::keystore);
    // Made in memory from the same credential and password, and compared with the file written
    // earlier.
    const auto again = ordered_json::parse(batch.credentials()[0].signing_keystore(PASSWORD).as_json());
    const std::vector<std::string> pointers = {"/crypto/kdf/params/salt", "/crypto/cipher/params/iv", "/uuid",
                                               "/crypto/cipher/message", "/crypto/checksum/message"};
    // Work on copies, since the values in `first` and `again` are still needed for the comparison
    // in the loop.
    auto first_rest = first;
    auto again_rest = again;
    for (const auto& pointer : pointers) {
        const ordered_json::json_pointer at(pointer);
        // Each of these has to be new for every keystore: salt, IV and UUID are drawn at random,
        // and the ciphertext and checksum follow from them.
        EXPECT_NE(first.at(at), again.at(at)) << pointer;
        // Blanked in both copies, so that the comparison after the loop covers exactly the members
        // that should not change.
        first_rest.at(at) = nullptr;
        again_rest.at(at) = nullptr;
    }
    EXPECT_EQ(first_rest, again_rest);
    // Comparing the text as well makes sure that the members are written in the same order.
    EXPECT_EQ(file_handling::json_text(first_rest), file_handling::json_text(again_rest));
}

// Every keystore of a list, and its deposit-data file, carry the one reading of the clock.
TEST(CredentialsSlow, KeystoresAndDepositsOfAListShareOneTime) {
    TempDir dir;
    std::int64_t next = NOW;
    const auto batch = CredentialList({make_credential(0), make_credential(1)}, [&next] { return next++; });
    EXPECT_THAT(batch.export_keystores(PASSWORD, dir.path()),
                ElementsAre(dir.path() / "keystore-m_12381_3600_0_0_0-1700000000.json",
                            dir.path() / "keystore-m_12381_3600_1_0_0-1700000000.json"));
    // Exported after the keystores and from the same list, so a clock read again for each export
    // would give a later second here.
    EXPECT_EQ(batch.export_deposit_data_json(dir.path()), dir.path() / "deposit_data-1700000000.json");
    // Two exports and three files, but one call of the clock.
    EXPECT_EQ(next, NOW + 1);
}

// A credential made of a signing key and given withdrawal credentials writes the deposit that the
// mnemonic's credential of the same key and kind writes; what needs the withdrawal key throws.
TEST(SigningKeyCredential, DepositsAsFromTheMnemonic) {
    for (const std::optional<std::string_view> address : {std::optional<std::string_view>(), std::optional(ADDRESS)}) {
        // Without an address the trace needs some label, so it shows BLS instead.
        SCOPED_TRACE(address.value_or("BLS"));
        // An amount between the bounds and different from the default, so a credential that
        // ignored it would be noticed.
        const Credential from_mnemonic = make_credential(3, address, 5'000'000'000);
        const auto withdrawal_credentials = from_mnemonic.withdrawal_credentials();
        // No mnemonic, index or address is given. The path is only a label here, because the key
        // itself is passed in.
        const Credential from_key(credentials::SigningKeyParams{.signing_sk = from_mnemonic.signing_sk().value,
                                                                .signing_key_path = from_mnemonic.signing_key_path(),
                                                                .amount = 5'000'000'000,
                                                                .chain_setting = mainnet(),
                                                                .withdrawal_credentials = withdrawal_credentials});
        // The dictionary contains the signature and both roots, so equality means that the whole
        // deposit is the same.
        EXPECT_EQ(from_key.deposit_datum_dict(), from_mnemonic.deposit_datum_dict());
        EXPECT_EQ(from_key.withdrawal_prefix(), from_mnemonic.withdrawal_prefix());
        // The address was not passed in, so it has to be read back out of the withdrawal
        // credentials; for the BLS kind both sides are empty.
        EXPECT_EQ(from_key.zel1_withdrawal_address(), from_mnemonic.zel1_withdrawal_address());
        // The withdrawal credentials hold at most a hash of that key, from which it cannot be
        // recovered, so the call has to throw.
        EXPECT_THROW((void)from_key.withdrawal_pk(), ArgumentError);
    }
}

TEST(SigningKeyCredential, RefusesKeysAndCredentialsOfAnotherForm) {
    const Credential key = make_credential(0);
    const auto bls_credentials = key.withdrawal_credentials();
    // Starts from valid credentials and changes only the first byte, so the prefix alone is the
    // reason for the refusal.
    auto unknown = bls_credentials;
    unknown[0] = 0x03;
    const std::span<const std::uint8_t> secret(key.signing_sk().value);
    struct Case {
        // Views instead of copies, so a shortened input is simply first(31) of a full one.
        std::span<const std::uint8_t> signing_sk, withdrawal_credentials;
        std::string message;
    };
    // A key of 31 bytes gets a message about its length. Credentials of 31 bytes with the valid
    // prefix 0x00 get the same message as an unknown prefix, so the length is part of what makes a
    // known kind.
    for (const Case& c : {Case{secret.first(31), bls_credentials, "A signing key should be 32 bytes long. Got 31."},
                          Case{secret, unknown, "The withdrawal credentials are of no known kind."},
                          Case{secret, std::span<const std::uint8_t>(bls_credentials).first(31),
                               "The withdrawal credentials are of no known kind."}}) {
        SCOPED_TRACE(c.message);
        // The constructor itself throws, unlike for an amount out of bounds, which is refused only
        // when a deposit is built.
        EXPECT_THAT(
            [&] {
                (void)Credential(credentials::SigningKeyParams{.signing_sk = c.signing_sk,
                                                               .signing_key_path = "m/12381/3600/0/0/0",
                                                               .amount = constants::MAX_DEPOSIT_AMOUNT,
                                                               .chain_setting = mainnet(),
                                                               .withdrawal_credentials = c.withdrawal_credentials});
            },
            ThrowsMessage<ArgumentError>(StrEq(c.message)));
    }
}
