// The checks of the files that a run wrote, read back, and of typed withdrawal credentials
// against the keys of the mnemonic.
#include "quelvar/verification.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/ssz.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_source.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_dir.hpp"

namespace verification = quelvar::verification;
namespace progress = quelvar::os::progress;
using quelvar::crypto::Bytes;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::ValidationError;
using quelvar::tests::RecordingReporter;
using testing::ElementsAre;
using testing::StartsWith;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

namespace bls = quelvar::crypto::bls;
namespace constants = quelvar::protocol::constants;
namespace file_handling = quelvar::os::file_handling;
namespace settings = quelvar::protocol::settings;
using nlohmann::ordered_json;
using quelvar::credentials::Credential;
using quelvar::credentials::CredentialList;
using quelvar::exceptions::LookupError;

// The published BIP-39 vector mnemonic (all-zero entropy).
constexpr std::string_view MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr std::string_view ADDRESS = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
constexpr std::string_view OTHER_ADDRESS = "0xfb6916095ca1df60bb79ce92ce3ea74c37c5d359";

const settings::BaseChainSetting& chain(const char* name) { return settings::get_chain_setting(name); }

// The keys of the mnemonic at `index`, as check-deposit-data derives them.
quelvar::key_source::ValidatorKeys mnemonic_keys(std::uint64_t index) {
    return quelvar::key_source::validator_keys({.mnemonic = MNEMONIC, .mnemonic_password = "", .index = index});
}

Credential make_credential(std::uint64_t index, std::optional<std::string_view> address,
                           std::uint64_t amount = constants::MAX_DEPOSIT_AMOUNT,
                           const settings::BaseChainSetting& chain_setting = chain(settings::MAINNET),
                           bool compounding = false) {
    return Credential({.mnemonic = MNEMONIC,
                       .mnemonic_password = "",
                       .index = index,
                       .amount = amount,
                       .chain_setting = chain_setting,
                       .hex_zel1_withdrawal_address = address,
                       .compounding = compounding});
}

// Files written by the batch once and read back; the tests edit copies and write them again.
struct Written {
    std::vector<Credential> credentials;         // index 0 without address, index 1 with
    std::vector<bls::PublicKey> withdrawal_pks;  // of indices 0 and 1, whose changes are written
    ordered_json deposits;
    ordered_json changes;
};
const std::vector<std::uint64_t> INDICES = {123, 456};

Written make_written() {
    Written written;
    written.credentials = {make_credential(0, std::nullopt), make_credential(1, ADDRESS)};
    const std::vector<quelvar::crypto::SecretKey> withdrawal_keys = {mnemonic_keys(0).withdrawal_sk(),
                                                                     mnemonic_keys(1).withdrawal_sk()};
    for (const auto& key : withdrawal_keys) written.withdrawal_pks.push_back(bls::SkToPk(key));
    quelvar::tests::TempDir dir;
    const CredentialList batch(written.credentials, [] { return std::int64_t{1}; });
    written.deposits = file_handling::read_json_file(batch.export_deposit_data_json(dir.path()),
                                                     file_handling::InputKind::deposit_data);
    written.changes = file_handling::read_json_file(quelvar::credentials::export_bls_to_execution_change_json(
                                                        dir.path(), {.withdrawal_keys = withdrawal_keys,
                                                                     .validator_indices = INDICES,
                                                                     .execution_address = ADDRESS,
                                                                     .chain_setting = chain(settings::MAINNET),
                                                                     .clock = [] { return std::int64_t{1}; }}),
                                                    file_handling::InputKind::change_data);
    return written;
}

const Written& written() {
    static const Written files = make_written();
    return files;
}

class OutputVerification : public testing::Test {
protected:
    const std::vector<Credential>& credentials_ = written().credentials;
    const std::vector<bls::PublicKey>& withdrawal_pks_ = written().withdrawal_pks;
    const ordered_json& deposits_ = written().deposits;
    const ordered_json& changes_ = written().changes;

    // Writes `entries` as a file and verifies it against `credentials`.
    bool verify_deposits(const ordered_json& entries, std::span<const Credential> credentials) {
        const auto file = write(entries);
        return verification::verify_deposit_data_json(file, credentials);
    }
    bool verify_changes(const ordered_json& entries, std::span<const bls::PublicKey> withdrawal_pks,
                        std::span<const std::uint64_t> indices, std::string_view address = ADDRESS,
                        const settings::BaseChainSetting& chain_setting = chain(settings::MAINNET)) {
        const auto file = write(entries);
        return verification::verify_bls_to_execution_change_json(
            file, withdrawal_pks,
            {.input_validator_indices = indices, .input_execution_address = address, .chain_setting = chain_setting});
    }
    std::filesystem::path write(const ordered_json& entries) {
        const auto file = dir_.path() / ("entries-" + std::to_string(++written_) + ".json");
        file_handling::write_read_only(file, file_handling::json_text(entries));
        return file;
    }
    std::filesystem::path write_text(const std::string& text) {
        const auto file = dir_.path() / ("text-" + std::to_string(++written_) + ".json");
        file_handling::write_read_only(file, text);
        return file;
    }

    quelvar::tests::TempDir dir_;
    int written_ = 0;
};

// The deposit-data entry of `credential` for `amount`, signed and hashed here, whatever the
// amount: as a tool without bounds would write it.
// Other withdrawal credentials than the credential's may be given.
ordered_json signed_elsewhere(const Credential& credential, std::uint64_t amount,
                              std::optional<Bytes> withdrawal_credentials = std::nullopt) {
    namespace ssz = quelvar::crypto::ssz;
    const auto own = credential.withdrawal_credentials();
    const ssz::DepositMessage message(credential.signing_pk(),
                                      withdrawal_credentials ? std::span<const std::uint8_t>(*withdrawal_credentials)
                                                             : std::span<const std::uint8_t>(own),
                                      amount);
    const auto& fork_version = credential.chain_setting().GENESIS_FORK_VERSION;
    const auto signature = quelvar::crypto::bls::Sign(
        credential.signing_sk(), ssz::compute_signing_root(message, ssz::compute_deposit_domain(fork_version)));
    const ssz::DepositData deposit(message.pubkey, message.withdrawal_credentials, amount, signature);
    using quelvar::crypto::to_hex;
    ordered_json entry = ordered_json::object();
    entry["pubkey"] = to_hex(deposit.pubkey);
    entry["withdrawal_credentials"] = to_hex(deposit.withdrawal_credentials);
    entry["amount"] = amount;
    entry["signature"] = to_hex(deposit.signature);
    entry["deposit_message_root"] = to_hex(message.hash_tree_root());
    entry["deposit_data_root"] = to_hex(deposit.hash_tree_root());
    entry["fork_version"] = to_hex(fork_version);
    entry["network_name"] = credential.chain_setting().NETWORK_NAME;
    entry["quelvar_version"] = "2.4.0";
    return entry;
}

// Replaces the hex digits [from, from + text.size()) of a member.
void splice(ordered_json& entry, const std::string& key, std::size_t from, const std::string& text) {
    std::string value = entry[key].get<std::string>();
    value.replace(from, text.size(), text);
    entry[key] = value;
}

}  // namespace

TEST_F(OutputVerification, WrittenFilesVerify) {
    EXPECT_TRUE(verify_deposits(deposits_, credentials_));
    EXPECT_TRUE(verify_changes(changes_, withdrawal_pks_, INDICES));
}

// A file holds one entry for every deposit or change the run made, and no more: an entry too few
// or too many is not the run's file, however right the entries it holds. An empty file is right
// only for a run that made nothing.
TEST_F(OutputVerification, EveryEntryAndNoMore) {
    EXPECT_TRUE(verify_deposits(ordered_json::array(), {}));
    EXPECT_FALSE(verify_deposits(ordered_json::array(), credentials_));
    EXPECT_FALSE(verify_deposits(deposits_, {}));
    EXPECT_FALSE(verify_deposits(ordered_json::array({written().deposits[0]}), credentials_));
    ordered_json more = deposits_;
    more.push_back(deposits_[0]);
    EXPECT_FALSE(verify_deposits(more, credentials_));

    ordered_json more_changes = changes_;
    more_changes.push_back(changes_[0]);
    EXPECT_FALSE(verify_changes(more_changes, withdrawal_pks_, INDICES));
    EXPECT_FALSE(verify_changes(ordered_json::array({changes_[0]}), withdrawal_pks_, INDICES));
    const std::vector<std::uint64_t> one_index = {INDICES[0]};
    EXPECT_FALSE(verify_changes(changes_, withdrawal_pks_, one_index));
    ordered_json wrong_second = changes_;
    wrong_second[1]["message"]["validator_index"] = "0";
    EXPECT_FALSE(verify_changes(wrong_second, withdrawal_pks_, INDICES));
}

// Each entry is checked as check-deposit-data checks any entry, and against what the run meant
// to write for its credential; the member named is that of the first fault.
TEST_F(OutputVerification, DepositFalseCases) {
    using Edit = std::function<void(ordered_json&)>;
    const std::string zeros(64, '0');
    const auto upper = [](std::string text) {
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    const auto other_address_credentials =
        quelvar::crypto::hex_to_bytes("01" + std::string(22, '0') + std::string(OTHER_ADDRESS.substr(2)));
    // {name, entry to edit (0: BLS credential, 1: address credential), edit, the member named}
    using M = verification::DepositMember;
    const std::vector<std::tuple<std::string, std::size_t, Edit, M>> cases = {
        {"pubkey of 47 bytes", 0, [](ordered_json& e) { e["pubkey"] = e["pubkey"].get<std::string>().substr(0, 94); },
         M::pubkey},
        {"pubkey in upper case", 0, [upper](ordered_json& e) { e["pubkey"] = upper(e["pubkey"].get<std::string>()); },
         M::pubkey},
        {"pubkey of the other credential", 0, [](ordered_json& e) { e["pubkey"] = written().deposits[1]["pubkey"]; },
         M::pubkey},
        {"withdrawal credentials of 31 bytes", 0,
         [](ordered_json& e) {
             e["withdrawal_credentials"] = e["withdrawal_credentials"].get<std::string>().substr(2);
         },
         M::withdrawal_credentials},
        {"address prefix for a BLS credential", 0,
         [](ordered_json& e) { splice(e, "withdrawal_credentials", 0, "01"); }, M::withdrawal_credentials},
        {"BLS prefix for an address credential", 1,
         [](ordered_json& e) { splice(e, "withdrawal_credentials", 0, "00"); }, M::withdrawal_credentials},
        {"unknown prefix", 0, [](ordered_json& e) { splice(e, "withdrawal_credentials", 0, "02"); },
         M::withdrawal_credentials},
        {"BLS hash altered", 0, [](ordered_json& e) { splice(e, "withdrawal_credentials", 62, "ff"); },
         M::withdrawal_credentials},
        {"non-zero byte 5", 1, [](ordered_json& e) { splice(e, "withdrawal_credentials", 10, "01"); },
         M::withdrawal_credentials},
        {"non-zero byte 11", 1, [](ordered_json& e) { splice(e, "withdrawal_credentials", 22, "80"); },
         M::withdrawal_credentials},
        {"another address", 1,
         [](ordered_json& e) { splice(e, "withdrawal_credentials", 24, std::string(OTHER_ADDRESS.substr(2))); },
         M::withdrawal_credentials},
        {"another address, signed and hashed", 1,
         [&](ordered_json& e) {
             e = signed_elsewhere(written().credentials[1], constants::MAX_DEPOSIT_AMOUNT, other_address_credentials);
         },
         M::withdrawal_credentials},
        {"amount of exactly one coin", 0, [](ordered_json& e) { e["amount"] = std::uint64_t{1000000000}; }, M::amount},
        {"amount above 32 coins", 0, [](ordered_json& e) { e["amount"] = std::uint64_t{32000000001}; }, M::amount},
        {"negative amount", 0, [](ordered_json& e) { e["amount"] = -1; }, M::amount},
        {"another amount within bounds, signed and hashed", 0,
         [](ordered_json& e) { e = signed_elsewhere(written().credentials[0], 31'000'000'000); }, M::amount},
        {"signature of the other entry", 0,
         [](ordered_json& e) { e["signature"] = written().deposits[1]["signature"]; }, M::signature},
        {"signature of 95 bytes", 0,
         [](ordered_json& e) { e["signature"] = e["signature"].get<std::string>().substr(2); }, M::signature},
        {"wrong deposit_data_root", 0, [zeros](ordered_json& e) { e["deposit_data_root"] = zeros; },
         M::deposit_data_root},
        {"deposit_data_root of 31 bytes", 0,
         [](ordered_json& e) { e["deposit_data_root"] = e["deposit_data_root"].get<std::string>().substr(2); },
         M::deposit_data_root},
    };
    for (const auto& [name, position, edit, member] : cases) {
        SCOPED_TRACE(name);
        ordered_json entries = deposits_;
        edit(entries[position]);
        EXPECT_FALSE(verification::validate_deposit(entries[position], (credentials_)[position]));
        EXPECT_EQ(verification::deposit_fault(entries[position], (credentials_)[position]), member);
        EXPECT_TRUE(verification::validate_deposit(entries[1 - position], (credentials_)[1 - position]));
        EXPECT_FALSE(verify_deposits(entries, credentials_));
    }
}

// The run checks its own file as check-deposit-data checks any file, for the credential's
// chain: a deposit_message_root, network_name or fork_version that is not right is refused,
// whatever the other members say, and an entry made right for another chain is not taken for
// this one. A member that no check reads (quelvar_version) may hold anything.
TEST_F(OutputVerification, DepositIsCheckedForTheCredentialsChain) {
    using M = verification::DepositMember;
    struct Case {
        std::string name;
        std::string key;
        ordered_json value;
        M member;
    };
    const Case cases[] = {
        {"zeroed deposit_message_root", "deposit_message_root", std::string(64, '0'), M::deposit_message_root},
        {"deposit_message_root of another deposit", "deposit_message_root",
         signed_elsewhere(written().credentials[0], 31'000'000'000)["deposit_message_root"], M::deposit_message_root},
        {"another network name", "network_name", "elsewhere", M::network_name},
        {"the network name of another chain", "network_name", "goerli", M::network_name},
        {"another fork version", "fork_version", "00001020", M::fork_version},
    };
    for (const Case& c : cases) {
        for (std::size_t position : {0U, 1U}) {
            SCOPED_TRACE(c.name + " in entry " + std::to_string(position));
            ordered_json entries = deposits_;
            entries[position][c.key] = c.value;
            EXPECT_EQ(verification::deposit_fault(entries[position], credentials_[position]), c.member);
            EXPECT_FALSE(verify_deposits(entries, credentials_));
        }
    }
    // Without deposit_message_root.
    ordered_json without_root = deposits_;
    without_root[1].erase("deposit_message_root");
    EXPECT_EQ(verification::deposit_fault(without_root[1], credentials_[1]), M::deposit_message_root);
    EXPECT_FALSE(verify_deposits(without_root, credentials_));

    // The whole entry of the same key for prater, right for prater, is wrong for mainnet.
    const Credential prater = make_credential(0, std::nullopt, constants::MAX_DEPOSIT_AMOUNT, chain(settings::PRATER));
    EXPECT_TRUE(verification::validate_deposit(prater.deposit_datum_dict(), prater));
    EXPECT_EQ(verification::deposit_fault(prater.deposit_datum_dict(), credentials_[0]), M::fork_version);
    EXPECT_EQ(verification::deposit_fault(deposits_[0], prater), M::fork_version);

    ordered_json other_version = deposits_;
    other_version[0]["quelvar_version"] = "0";
    other_version[1].erase("quelvar_version");
    EXPECT_TRUE(verify_deposits(other_version, credentials_));
}

// The amounts a deposit may carry, for each kind of withdrawal credentials: from 1 coin to 32,
// or to 2048 for compounding ones. Deposits made and signed with these amounts, so only the
// amount step decides; an entry whose amount was written by another tool is judged alike.
TEST_F(OutputVerification, DepositAmountBounds) {
    struct Case {
        std::optional<std::string_view> address;
        bool compounding;
        std::uint64_t amount;
        bool valid;
    };
    const Case cases[] = {
        {std::nullopt, false, constants::MIN_DEPOSIT_AMOUNT - 1, false},
        {std::nullopt, false, constants::MIN_DEPOSIT_AMOUNT, true},
        {std::nullopt, false, constants::MAX_DEPOSIT_AMOUNT, true},
        {std::nullopt, false, constants::MAX_DEPOSIT_AMOUNT + 1, false},
        {ADDRESS, false, constants::MIN_DEPOSIT_AMOUNT, true},
        {ADDRESS, false, constants::MAX_DEPOSIT_AMOUNT, true},
        {ADDRESS, false, constants::MAX_DEPOSIT_AMOUNT + 1, false},
        {ADDRESS, true, constants::MIN_DEPOSIT_AMOUNT - 1, false},
        {ADDRESS, true, constants::MIN_DEPOSIT_AMOUNT, true},
        {ADDRESS, true, 33'500'000'000, true},
        {ADDRESS, true, constants::MAX_COMPOUNDING_DEPOSIT_AMOUNT, true},
        {ADDRESS, true, constants::MAX_COMPOUNDING_DEPOSIT_AMOUNT + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.amount) + (c.compounding ? " compounding" : c.address ? " address" : " bls"));
        const Credential credential({.mnemonic = MNEMONIC,
                                     .mnemonic_password = "",
                                     .index = 0,
                                     .amount = c.amount,
                                     .chain_setting = chain(settings::MAINNET),
                                     .hex_zel1_withdrawal_address = c.address,
                                     .compounding = c.compounding});
        if (c.valid) {
            EXPECT_TRUE(verification::validate_deposit(credential.deposit_datum_dict(), credential));
            continue;
        }
        // The credential refuses to sign it; an entry that another tool signed with that amount,
        // right in every other way, is refused here.
        EXPECT_THROW((void)credential.deposit_datum_dict(), ValidationError);
        EXPECT_FALSE(verification::validate_deposit(signed_elsewhere(credential, c.amount), credential));
    }
}

// A member missing or not of its form is a fault of that member, as in check-deposit-data; an
// entry that is not an object and a file that is not a JSON array cannot be checked and throw.
TEST_F(OutputVerification, DepositContentOfAnotherForm) {
    using M = verification::DepositMember;
    const auto with = [](const std::string& key, const ordered_json& value) {
        ordered_json entry = written().deposits[0];
        entry[key] = value;
        return entry;
    };
    const auto without = [](const std::string& key) {
        ordered_json entry = written().deposits[0];
        entry.erase(key);
        return entry;
    };
    const std::vector<std::tuple<std::string, ordered_json, M>> cases = {
        {"without fork_version", without("fork_version"), M::fork_version},
        {"without pubkey", without("pubkey"), M::pubkey},
        {"without network_name", without("network_name"), M::network_name},
        {"pubkey as a number", with("pubkey", 5), M::pubkey},
        {"signature as a list", with("signature", ordered_json::array()), M::signature},
        {"amount as text", with("amount", "32000000000"), M::amount},
        {"amount with a fraction", with("amount", 32000000000.0), M::amount},
        {"fork version with 0x", with("fork_version", "0x000000"), M::fork_version},
        {"withdrawal credentials of odd length", with("withdrawal_credentials", "abc"), M::withdrawal_credentials},
        {"fork version of 3 bytes", with("fork_version", "000000"), M::fork_version},
        {"network name as a number", with("network_name", 1), M::network_name},
    };
    for (const auto& [name, entry, member] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(verification::deposit_fault(entry, credentials_[0]), member);
        EXPECT_FALSE(verify_deposits(ordered_json::array({entry}), credentials_));
    }
    for (const ordered_json& entry : {ordered_json::array(), ordered_json("text")}) {
        SCOPED_TRACE(entry.dump());
        EXPECT_THAT([&] { (void)verification::validate_deposit(entry, (credentials_)[0]); },
                    ThrowsMessage<ArgumentError>(StrEq("A deposit-data entry should be a JSON object.")));
    }

    const auto object_file = write(ordered_json::object());
    EXPECT_THAT([&] { (void)verification::verify_deposit_data_json(object_file, credentials_); },
                ThrowsMessage<ArgumentError>(StrEq("The file " + object_file.string() + " should hold a JSON array.")));
    const auto broken_file = write_text("[{\"pubkey\": ");
    std::string parse_message;
    try {
        const auto parsed = ordered_json::parse("[{\"pubkey\": ");
    } catch (const nlohmann::json::parse_error& e) {
        parse_message = e.what();
    }
    EXPECT_THAT([&] { (void)verification::verify_deposit_data_json(broken_file, credentials_); },
                ThrowsMessage<ArgumentError>(
                    StrEq("The file " + broken_file.string() + " is not valid JSON: " + parse_message)));
    // A number beyond a double is the JSON library's range error, not its syntax error.
    const auto overflow_file = write_text("[{\"amount\": 4e999}]");
    EXPECT_THAT(
        [&] { (void)verification::verify_deposit_data_json(overflow_file, credentials_); },
        ThrowsMessage<ArgumentError>(StartsWith("The file " + overflow_file.string() + " is not valid JSON: ")));
    EXPECT_THROW((void)verification::verify_deposit_data_json(dir_.path() / "missing.json", credentials_),
                 file_handling::InputRefused);
}

TEST_F(OutputVerification, EveryPairIsCheckedAndCounted) {
    ordered_json entries = deposits_;
    entries[0]["amount"] = 1000000000;
    const auto file = write(entries);
    {
        RecordingReporter reporter;
        EXPECT_FALSE(verification::verify_deposit_data_json(file, credentials_, reporter));
        EXPECT_THAT(reporter.steps(),
                    ElementsAre(RecordingReporter::Phase{progress::Step::deposit_verification, 2, 2, true}));
    }
    // The second entry is still read: that it is no object surfaces after the first failed.
    entries[1] = 42;
    {
        RecordingReporter reporter;
        EXPECT_THAT([&] { (void)verification::verify_deposit_data_json(write(entries), credentials_, reporter); },
                    ThrowsMessage<ArgumentError>(StrEq("A deposit-data entry should be a JSON object.")));
        EXPECT_THAT(reporter.steps(),
                    ElementsAre(RecordingReporter::Phase{progress::Step::deposit_verification, 2, 1, true}));
    }

    const auto changes_file = write(changes_);
    RecordingReporter reporter;
    const std::vector<std::uint64_t> wrong_first = {124, 456};
    EXPECT_FALSE(verification::verify_bls_to_execution_change_json(changes_file, withdrawal_pks_,
                                                                   {.input_validator_indices = wrong_first,
                                                                    .input_execution_address = ADDRESS,
                                                                    .chain_setting = chain(settings::MAINNET)},
                                                                   reporter));
    EXPECT_THAT(reporter.steps(), ElementsAre(RecordingReporter::Phase{
                                      progress::Step::bls_to_execution_change_verification, 2, 2, true}));
}

TEST_F(OutputVerification, ChangeFalseCases) {
    const auto& mainnet = chain(settings::MAINNET);
    const auto validate = [&](const ordered_json& entry, const bls::PublicKey& withdrawal_pk, std::uint64_t index,
                              std::string_view address, const settings::BaseChainSetting& chain_setting) {
        return verification::validate_bls_to_execution_change(
            entry, withdrawal_pk,
            {.input_validator_index = index, .input_execution_address = address, .chain_setting = chain_setting});
    };
    const ordered_json& entry = written().changes[0];
    const bls::PublicKey& withdrawal_pk = withdrawal_pks_[0];
    EXPECT_TRUE(validate(entry, withdrawal_pk, 123, ADDRESS, mainnet));

    const auto devnet = settings::get_devnet_chain_setting("devnet", "0x01000000", std::string(64, '0'));
    EXPECT_FALSE(validate(entry, withdrawal_pk, 124, ADDRESS, mainnet));
    EXPECT_FALSE(validate(entry, withdrawal_pk, 123, OTHER_ADDRESS, mainnet));
    EXPECT_FALSE(validate(entry, withdrawal_pk, 123, "", mainnet));
    EXPECT_FALSE(validate(entry, withdrawal_pks_[1], 123, ADDRESS, mainnet));
    EXPECT_FALSE(validate(entry, withdrawal_pk, 123, ADDRESS, chain(settings::PRATER)));
    // Same validators root, another fork version: the chain setting's fork version signs.
    EXPECT_FALSE(validate(entry, withdrawal_pk, 123, ADDRESS, devnet));

    using Edit = std::function<void(ordered_json&)>;
    const std::vector<std::pair<std::string, Edit>> edits = {
        {"another validator index", [](ordered_json& e) { e["message"]["validator_index"] = "124"; }},
        {"negative validator index", [](ordered_json& e) { e["message"]["validator_index"] = "-123"; }},
        {"validator index beyond 64 bits",
         [](ordered_json& e) { e["message"]["validator_index"] = "18446744073709551739"; }},
        {"another from_bls_pubkey",
         [](ordered_json& e) { e["message"]["from_bls_pubkey"] = written().changes[1]["message"]["from_bls_pubkey"]; }},
        {"another address", [](ordered_json& e) { e["message"]["to_execution_address"] = std::string(OTHER_ADDRESS); }},
        {"another genesis validators root",
         [](ordered_json& e) {
             e["metadata"]["genesis_validators_root"] =
                 "0x043db0d9a83813551ee2f33450d23797757d430911a9320530ad8a0eabc43efb";
         }},
        {"signature of the other entry", [](ordered_json& e) { e["signature"] = written().changes[1]["signature"]; }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        ordered_json edited = entry;
        edit(edited);
        EXPECT_FALSE(validate(edited, withdrawal_pk, 123, ADDRESS, mainnet));
    }

    // Forms that read as the same values.
    const std::vector<std::pair<std::string, Edit>> same = {
        {"index with sign and blanks", [](ordered_json& e) { e["message"]["validator_index"] = " +0123 "; }},
        {"hex without prefix", [](ordered_json& e) { e["signature"] = e["signature"].get<std::string>().substr(2); }},
        {"upper-case address",
         [](ordered_json& e) { e["message"]["to_execution_address"] = "0X5AAEB6053F3E94C9B9A09F33669435E7EF1BEAED"; }},
        {"other metadata",
         [](ordered_json& e) {
             e["metadata"]["network_name"] = "x";
             e["metadata"].erase("quelvar_version");
         }},
    };
    for (const auto& [name, edit] : same) {
        SCOPED_TRACE(name);
        ordered_json edited = entry;
        edit(edited);
        EXPECT_TRUE(validate(edited, withdrawal_pk, 123, ADDRESS, mainnet));
    }
}

TEST_F(OutputVerification, ChangeUnreadableContentThrows) {
    const auto& mainnet = chain(settings::MAINNET);
    const auto validate = [&](const ordered_json& entry) {
        return verification::validate_bls_to_execution_change(
            entry, withdrawal_pks_[0],
            {.input_validator_index = 123, .input_execution_address = ADDRESS, .chain_setting = mainnet});
    };
    using Edit = std::function<void(ordered_json&)>;
    const std::vector<std::tuple<Edit, std::string>> argument_errors = {
        {[](ordered_json& e) { e["message"]["validator_index"] = 123; },
         "The member \"validator_index\" should be text. Got a whole number."},
        {[](ordered_json& e) { e["message"]["validator_index"] = "12.0"; },
         "The member \"validator_index\" should be a whole number in decimal. Got \"12.0\"."},
        {[](ordered_json& e) { e["message"]["validator_index"] = ""; },
         "The member \"validator_index\" should be a whole number in decimal. Got \"\"."},
        {[](ordered_json& e) { e["message"] = ordered_json::array(); },
         "The member \"message\" should be an object. Got a list."},
        {[](ordered_json& e) { e["metadata"] = "goerli"; }, "The member \"metadata\" should be an object. Got text."},
        {[](ordered_json& e) { e["signature"] = "0xzz"; }, "Non-hexadecimal text: zz"},
    };
    for (const auto& [edit, message] : argument_errors) {
        SCOPED_TRACE(message);
        ordered_json edited = written().changes[0];
        edit(edited);
        EXPECT_THAT([&] { (void)validate(edited); }, ThrowsMessage<ArgumentError>(StrEq(message)));
    }
    EXPECT_THAT([&] { (void)validate(ordered_json::array()); },
                ThrowsMessage<ArgumentError>(StrEq("A BLS-to-execution-change entry should be a JSON object.")));
    for (const auto& [object, key] : std::vector<std::pair<std::string, std::string>>{
             {"", "metadata"}, {"metadata", "genesis_validators_root"}, {"message", "to_execution_address"}}) {
        SCOPED_TRACE(key);
        ordered_json edited = written().changes[0];
        (object.empty() ? edited : edited[object]).erase(key);
        EXPECT_THAT([&] { (void)validate(edited); },
                    ThrowsMessage<LookupError>(StrEq("Missing member \"" + key + "\"")));
    }
}

TEST_F(OutputVerification, BlsWithdrawalCredentialsMatching) {
    const Credential& credential = (credentials_)[0];
    const auto credentials = credential.withdrawal_credentials();
    const auto withdrawal_pk = credential.withdrawal_pk();
    EXPECT_TRUE(verification::bls_withdrawal_credentials_match(credentials, withdrawal_pk));
    auto first_byte = credentials;
    first_byte[0] = 0x01;
    EXPECT_TRUE(verification::bls_withdrawal_credentials_match(first_byte, withdrawal_pk));

    auto last_byte = credentials;
    last_byte[31] ^= 0x01;
    const auto other = make_credential(1, std::nullopt).withdrawal_credentials();
    const Bytes shorter(credentials.begin(), credentials.end() - 1);
    for (const Bytes& candidate :
         {Bytes(last_byte.begin(), last_byte.end()), Bytes(other.begin(), other.end()), shorter, Bytes{}}) {
        EXPECT_FALSE(verification::bls_withdrawal_credentials_match(candidate, withdrawal_pk));
    }
}

// ---- check_deposit: an entry on its own, whoever wrote it, for a chain -----------------------

namespace {

using quelvar::verification::DepositFault;
using quelvar::verification::DepositFaultReason;
using quelvar::verification::DepositMember;

// The tool's own entries for mainnet, one of each kind: BLS withdrawal credentials with 32 coins,
// an address with 1.5 coins, compounding with 2048 coins.
const std::vector<Credential>& kinds() {
    static const std::vector<Credential> credentials = {
        make_credential(0, std::nullopt, constants::MAX_DEPOSIT_AMOUNT),
        make_credential(1, ADDRESS, 1'500'000'000),
        make_credential(2, ADDRESS, constants::MAX_COMPOUNDING_DEPOSIT_AMOUNT, chain(settings::MAINNET), true),
    };
    return credentials;
}

// The published compounding deposits of the chain's facts, as another tool writes them.
ordered_json published_entry(std::string_view pubkey, std::uint64_t amount, std::string_view signature,
                             std::string_view message_root, std::string_view data_root, std::string_view fork_version,
                             std::string_view network_name) {
    ordered_json entry = ordered_json::object();
    entry["pubkey"] = pubkey;
    entry["withdrawal_credentials"] = "0200000000000000000000005aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
    entry["amount"] = amount;
    entry["signature"] = signature;
    entry["deposit_message_root"] = message_root;
    entry["deposit_data_root"] = data_root;
    entry["fork_version"] = fork_version;
    entry["network_name"] = network_name;
    return entry;
}

// The entry with its member changed in one character: the digit at `position` of a hex member,
// of the amount's decimal text, or the character of the network name.
ordered_json changed(const ordered_json& entry, DepositMember member, std::size_t position, char to) {
    ordered_json out = entry;
    const std::string key(verification::member_name(member));
    std::string written =
        member == DepositMember::amount ? std::to_string(out[key].get<std::uint64_t>()) : out[key].get<std::string>();
    EXPECT_NE(written.at(position), to);
    written.at(position) = to;
    if (member == DepositMember::amount) {
        out[key] = std::stoull(written);
    } else {
        out[key] = written;
    }
    return out;
}

}  // namespace

TEST(DepositCheck, TheToolsOwnAndThePublishedEntriesAreRight) {
    for (std::uint64_t k = 0; k < kinds().size(); ++k) {
        const Credential& credential = kinds()[k];
        SCOPED_TRACE(credential.signing_key_path());
        // The keys of the mnemonic at the same index.
        const auto derived = mnemonic_keys(k);
        EXPECT_EQ(verification::check_deposit(credential.deposit_datum_dict(), chain(settings::MAINNET)), std::nullopt);
        EXPECT_EQ(verification::check_deposit(credential.deposit_datum_dict(), chain(settings::MAINNET), &derived),
                  std::nullopt);
    }
    const ordered_json mainnet_2048 = published_entry(
        "b3e445d43871965d890a398f719348a1405ac72e35b92727cc570026f54471af7ea7b2040622a8fd0b5bfb2a209b5911",
        2048000000000,
        "9493cf60deb2d6feb606d65d8fa9bf344d10c1cb3887f24e43053558331bacd4ce7db61fc995e9b8c10b50165b5e9f680902e6e6d5b232"
        "2cb"
        "f2fa919a5bc391107d05d3f74bc68ce887402cf1a03dc67ab6f4c8a2dfecf86d5e8905009cda91f",
        "19f3f7963e2faf1933319ec671522e9080646dbd38729e571690497ff89a610c",
        "fe40e8beb97fad968bb6307d14b0dddd603ad52ea596a9e711123cb9459393c5", "00000000", "mainnet");
    const ordered_json hoodi_33_5 = published_entry(
        "aeb399bf5648b0e9980c1731824c269631a41320c3d7f730c40587e1a37a5e1c8b5755fd90080a7b3fb90d3fd419c0a7", 33500000000,
        "8ac37c82f0b0614191b40599d0131fcc9331f6d60566199ddc518ce600c56fcd0626d351136507875e1bc60a8308d38e049551f491057d"
        "94f"
        "62141f65cee11a35e7b8208cdf6168c0181910f0c6d81b7be04383a320d73b4eb47c58e732b29ae",
        "96d1de9a4cd68539e44e390fd268b10d5b28a69b4b514a91226cb33975095f79",
        "4b8060ef16ab6679353cb280fbb2c1dfc0c7d88c8af4b18f3401460cb4b5a9fd", "10000910", "hoodi");
    const auto key0 = mnemonic_keys(0);
    const auto key1 = mnemonic_keys(1);
    EXPECT_EQ(verification::check_deposit(mainnet_2048, chain(settings::MAINNET), &key0), std::nullopt);
    EXPECT_EQ(verification::check_deposit(hoodi_33_5, chain(settings::HOODI), &key1), std::nullopt);

    // The file-level check: one result per entry, with its public key and amount.
    ordered_json entries = ordered_json::array();
    for (const auto& credential : kinds()) entries.push_back(credential.deposit_datum_dict());
    const auto checked = verification::check_deposit_data(entries, chain(settings::MAINNET));
    ASSERT_EQ(checked.size(), 3U);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(checked[k].pubkey, quelvar::crypto::to_hex(kinds()[k].signing_pk()));
        EXPECT_EQ(checked[k].amount, kinds()[k].amount());
        EXPECT_EQ(checked[k].fault, std::nullopt);
    }
}

// One changed character anywhere in a member is refused, naming that member, in entries of
// every kind. Where only the roots disagree, the member is found as the one whose single digit
// makes them agree again; the first digit of a public key changed from b to 9 negates the key,
// which is still a valid point.
TEST(DepositCheck, OneChangedCharacterNamesItsMember) {
    using enum DepositFaultReason;
    struct Case {
        DepositMember member;
        std::size_t position;
        DepositFaultReason reason;
    };
    const Case cases[] = {
        {DepositMember::pubkey, 0, inconsistent},
        {DepositMember::pubkey, 57, inconsistent},
        {DepositMember::pubkey, 95, inconsistent},
        {DepositMember::withdrawal_credentials, 1, inconsistent},
        {DepositMember::withdrawal_credentials, 40, inconsistent},
        {DepositMember::withdrawal_credentials, 63, inconsistent},
        {DepositMember::amount, 0, inconsistent},
        {DepositMember::amount, 1, inconsistent},
        {DepositMember::amount, 9, inconsistent},
        {DepositMember::signature, 0, bad_signature},
        {DepositMember::signature, 100, bad_signature},
        {DepositMember::signature, 191, bad_signature},
        {DepositMember::deposit_message_root, 0, inconsistent},
        {DepositMember::deposit_message_root, 63, inconsistent},
        {DepositMember::deposit_data_root, 0, inconsistent},
        {DepositMember::deposit_data_root, 63, inconsistent},
        {DepositMember::fork_version, 7, other_chain},
        {DepositMember::network_name, 0, other_chain},
    };
    for (const auto& credential : kinds()) {
        const ordered_json entry = credential.deposit_datum_dict();
        for (const Case& c : cases) {
            const std::string key(verification::member_name(c.member));
            SCOPED_TRACE(credential.signing_key_path() + " " + key + " at " + std::to_string(c.position));
            const std::string written = c.member == DepositMember::amount
                                            ? std::to_string(entry[key].get<std::uint64_t>())
                                            : entry[key].get<std::string>();
            const char was = written.at(c.position);
            // Another hex digit, another decimal digit, or another letter.
            const char to = c.member == DepositMember::network_name ? (was == 'x' ? 'y' : 'x')
                            : c.member == DepositMember::amount     ? (was == '1' ? '2' : '1')
                            : was == 'b'                            ? '9'
                                                                    : (was == '0' ? 'e' : '0');
            EXPECT_EQ(verification::check_deposit(changed(entry, c.member, c.position, to), chain(settings::MAINNET)),
                      (DepositFault{c.member, c.reason}));
        }
    }
}

TEST(DepositCheck, EntriesOfOtherChains) {
    const auto mainnet_entry = kinds()[0].deposit_datum_dict();
    const auto devnet = settings::get_devnet_chain_setting(
        "quelnet", "00000000", "a1b2c3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff00");
    struct Case {
        std::string name;
        const settings::BaseChainSetting& chain_setting;
        std::optional<DepositFault> fault;
    };
    const Case cases[] = {
        {"hoodi", chain(settings::HOODI), DepositFault{DepositMember::fork_version, DepositFaultReason::other_chain}},
        {"goerli", chain(settings::GOERLI), DepositFault{DepositMember::fork_version, DepositFaultReason::other_chain}},
        {"devnet of mainnet's fork version", devnet,
         DepositFault{DepositMember::network_name, DepositFaultReason::other_chain}},
        {"mainnet", chain(settings::MAINNET), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verification::check_deposit(mainnet_entry, c.chain_setting), c.fault);
    }
    // prater is the goerli record: its entries name goerli.
    const auto prater_entry =
        make_credential(0, std::nullopt, constants::MAX_DEPOSIT_AMOUNT, chain(settings::PRATER)).deposit_datum_dict();
    EXPECT_EQ(verification::check_deposit(prater_entry, chain(settings::PRATER)), std::nullopt);
    EXPECT_EQ(verification::check_deposit(prater_entry, chain(settings::MAINNET)),
              (DepositFault{DepositMember::fork_version, DepositFaultReason::other_chain}));
}

// Members that are missing or not of their form, credentials of no known kind and amounts out
// of their bounds in entries that are otherwise right, signed and hashed by another tool.
TEST(DepositCheck, FormsKindsAndBounds) {
    using enum DepositFaultReason;
    const ordered_json entry = kinds()[1].deposit_datum_dict();
    const auto with = [&entry](const std::string& key, const ordered_json& value) {
        ordered_json out = entry;
        out[key] = value;
        return out;
    };
    const auto address_credentials = [](std::string_view prefix, std::string_view padding) {
        return quelvar::crypto::hex_to_bytes(std::string(prefix) + std::string(padding) +
                                             std::string(ADDRESS.substr(2)));
    };
    const std::string zero_padding(22, '0');
    const std::string upper_pubkey = [&entry] {
        std::string text = entry["pubkey"].get<std::string>();
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }();
    struct Case {
        std::string name;
        ordered_json entry;
        DepositFault fault;
    };
    std::vector<Case> cases;
    for (const auto member :
         {DepositMember::pubkey, DepositMember::withdrawal_credentials, DepositMember::amount, DepositMember::signature,
          DepositMember::deposit_message_root, DepositMember::deposit_data_root, DepositMember::fork_version,
          DepositMember::network_name}) {
        ordered_json without = entry;
        without.erase(std::string(verification::member_name(member)));
        cases.push_back({"without " + std::string(verification::member_name(member)), without, {member, missing}});
    }
    const std::vector<Case> more = {
        {"upper-case pubkey", with("pubkey", upper_pubkey), {DepositMember::pubkey, malformed}},
        {"pubkey with 0x",
         with("pubkey", "0x" + entry["pubkey"].get<std::string>().substr(2)),
         {DepositMember::pubkey, malformed}},
        {"short signature",
         with("signature", entry["signature"].get<std::string>().substr(2)),
         {DepositMember::signature, malformed}},
        {"root of 33 bytes",
         with("deposit_data_root", entry["deposit_data_root"].get<std::string>() + "00"),
         {DepositMember::deposit_data_root, malformed}},
        {"amount as text", with("amount", "1500000000"), {DepositMember::amount, malformed}},
        {"negative amount", with("amount", -1), {DepositMember::amount, malformed}},
        {"amount with a fraction", with("amount", 1.5e9), {DepositMember::amount, malformed}},
        {"network name as a number", with("network_name", 1), {DepositMember::network_name, malformed}},
        {"fork version of 3 bytes", with("fork_version", "000000"), {DepositMember::fork_version, malformed}},
        {"prefix 03",
         signed_elsewhere(kinds()[1], 1'500'000'000, address_credentials("03", zero_padding)),
         {DepositMember::withdrawal_credentials, unknown_credentials}},
        {"prefix 01 with padding that is not zero",
         signed_elsewhere(kinds()[1], 1'500'000'000, address_credentials("01", "01" + zero_padding.substr(2))),
         {DepositMember::withdrawal_credentials, unknown_credentials}},
        {"33 coins to an address",
         signed_elsewhere(kinds()[1], 33'000'000'000),
         {DepositMember::amount, out_of_bounds}},
        {"2049 coins compounding",
         signed_elsewhere(kinds()[2], 2'049'000'000'000),
         {DepositMember::amount, out_of_bounds}},
        {"half a coin", signed_elsewhere(kinds()[0], 500'000'000), {DepositMember::amount, out_of_bounds}},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verification::check_deposit(c.entry, chain(settings::MAINNET)), c.fault);
    }
    EXPECT_THAT([] { (void)verification::check_deposit(ordered_json::array(), chain(settings::MAINNET)); },
                ThrowsMessage<ArgumentError>(StrEq("A deposit-data entry should be a JSON object.")));
}

// With the keys of a mnemonic: the public key, and BLS withdrawal credentials, must be theirs;
// an address is not the mnemonic's to confirm.
TEST(DepositCheck, TheKeysOfTheMnemonic) {
    const auto key0 = mnemonic_keys(0);
    const auto key1 = mnemonic_keys(1);
    const auto key1_credentials = quelvar::key_source::bls_withdrawal_credentials(key1.withdrawal_sk());
    const auto with_key1_credentials = signed_elsewhere(kinds()[0], constants::MAX_DEPOSIT_AMOUNT,
                                                        Bytes(key1_credentials.begin(), key1_credentials.end()));
    struct Case {
        std::string name;
        ordered_json entry;
        const quelvar::key_source::ValidatorKeys& derived;
        std::optional<DepositFault> fault;
    };
    const Case cases[] = {
        {"key 0 as key 0", kinds()[0].deposit_datum_dict(), key0, std::nullopt},
        {"key 0 as key 1", kinds()[0].deposit_datum_dict(), key1,
         DepositFault{DepositMember::pubkey, DepositFaultReason::not_from_mnemonic}},
        {"key 0 with the withdrawal credentials of key 1", with_key1_credentials, key0,
         DepositFault{DepositMember::withdrawal_credentials, DepositFaultReason::not_from_mnemonic}},
        {"key 1 with an address", kinds()[1].deposit_datum_dict(), key1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verification::check_deposit(c.entry, chain(settings::MAINNET), &c.derived), c.fault);
    }
    const ordered_json entries = ordered_json::array({kinds()[0].deposit_datum_dict()});
    const std::vector<quelvar::key_source::ValidatorKeys> two = {key0, key1};
    EXPECT_THAT([&] { (void)verification::check_deposit_data(entries, chain(settings::MAINNET), two); },
                ThrowsMessage<ArgumentError>(StrEq("There are 1 deposit-data entries but 2 derived keys.")));
}

// Each entry against the entries before it: a copy names the first entry that it repeats, with
// its members in any order; a public key that several different entries deposit to is shared,
// copies left out. Neither needs the entries to be right.
TEST(DepositCheck, CopiesAndSharedPublicKeys) {
    const ordered_json key0 = kinds()[0].deposit_datum_dict();
    const ordered_json key1 = kinds()[1].deposit_datum_dict();
    // Another deposit to the validator of key 0: a top-up of 1 coin.
    const ordered_json key0_top_up =
        make_credential(0, std::nullopt, constants::MIN_DEPOSIT_AMOUNT).deposit_datum_dict();
    ordered_json key0_reordered = ordered_json::object();
    for (auto member = key0.rbegin(); member != key0.rend(); ++member) key0_reordered[member.key()] = member.value();
    ordered_json key0_other_version = key0;
    key0_other_version["quelvar_version"] = "2.3.0";
    ordered_json key1_wrong = key1;
    key1_wrong["deposit_data_root"] = std::string(64, '0');
    const std::string pubkey0 = key0["pubkey"].get<std::string>();
    const std::string pubkey1 = key1["pubkey"].get<std::string>();

    using verification::SharedPubkey;
    using Positions = std::vector<std::optional<std::size_t>>;
    constexpr auto none = std::nullopt;
    struct Case {
        std::string name;
        std::vector<ordered_json> entries;
        Positions same_as;
        std::vector<SharedPubkey> shared;
    };
    const Case cases[] = {
        {"distinct entries", {key0, key1}, {none, none}, {}},
        {"one entry twice", {key0, key0}, {none, 0}, {}},
        {"three copies among others", {key1, key0, key0, key0}, {none, none, 1, 1}, {}},
        {"members in another order", {key0, key0_reordered}, {none, 0}, {}},
        {"a wrong entry twice", {key1_wrong, key0, key1_wrong}, {none, none, 0}, {}},
        {"one key, two amounts", {key0, key1, key0_top_up}, {none, none, none}, {{pubkey0, {0, 2}}}},
        {"one key, another version text", {key0, key0_other_version}, {none, none}, {{pubkey0, {0, 1}}}},
        {"top-ups and copies",
         {key1, key0_top_up, key0, key1_wrong, key0_top_up, key0},
         {none, none, none, none, 1, 2},
         {{pubkey1, {0, 3}}, {pubkey0, {1, 2}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = verification::check_deposit_data(ordered_json(c.entries), chain(settings::MAINNET));
        ASSERT_EQ(checked.size(), c.same_as.size());
        for (std::size_t k = 0; k < checked.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(checked[k].same_as, c.same_as[k]);
            // A copy is wrong whatever it holds; an entry of its own only by its faults.
            const bool own_fault = c.entries[k] == key1_wrong;
            EXPECT_EQ(checked[k].fault.has_value(), own_fault);
            EXPECT_EQ(checked[k].wrong(), own_fault || c.same_as[k].has_value());
        }
        EXPECT_EQ(verification::shared_pubkeys(checked), c.shared);
    }
}

// Bytes that are no point of the curve's group as the public key of an entry whose roots agree
// with them: the public key is what is wrong, not the signature that cannot verify under it.
TEST(DepositCheck, APublicKeyOffTheCurveIsBlamedOnThePublicKey) {
    namespace ssz = quelvar::crypto::ssz;
    using quelvar::crypto::hex_to_bytes;
    using quelvar::crypto::to_hex;
    for (const std::string& pubkey :
         {"97" + std::string(94, 'f'), "c0" + std::string(94, '0'), "a0" + std::string(94, '0')}) {
        SCOPED_TRACE(pubkey);
        ordered_json entry = kinds()[0].deposit_datum_dict();
        const Bytes key = hex_to_bytes(pubkey),
                    credentials = hex_to_bytes(entry["withdrawal_credentials"].get<std::string>());
        const Bytes signature = hex_to_bytes(entry["signature"].get<std::string>());
        const auto amount = entry["amount"].get<std::uint64_t>();
        entry["pubkey"] = pubkey;
        entry["deposit_message_root"] = to_hex(ssz::DepositMessage(key, credentials, amount).hash_tree_root());
        entry["deposit_data_root"] = to_hex(ssz::DepositData(key, credentials, amount, signature).hash_tree_root());
        EXPECT_EQ(verification::check_deposit(entry, chain(settings::MAINNET)),
                  (DepositFault{DepositMember::pubkey, DepositFaultReason::not_a_public_key}));
    }
}
