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
#include "quelvar/settings.hpp"
#include "quelvar/utils/constants.hpp"
#include "quelvar/utils/file_handling.hpp"
#include "quelvar/utils/intl.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_dir.hpp"

namespace verification = quelvar::verification;
namespace intl = quelvar::utils::intl;
namespace progress = quelvar::utils::progress;
using quelvar::crypto::Bytes;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::ValidationError;
using quelvar::tests::RecordingReporter;
using testing::ElementsAre;
using testing::StartsWith;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

namespace constants = quelvar::utils::constants;
namespace file_handling = quelvar::utils::file_handling;
namespace settings = quelvar::settings;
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

Credential make_credential(std::uint64_t index, std::optional<std::string_view> address,
                           std::uint64_t amount = constants::MAX_DEPOSIT_AMOUNT,
                           const settings::BaseChainSetting& chain_setting = chain(settings::MAINNET)) {
    return Credential({.mnemonic = MNEMONIC,
                       .mnemonic_password = "",
                       .index = index,
                       .amount = amount,
                       .chain_setting = chain_setting,
                       .hex_zel1_withdrawal_address = address});
}

// Files written by the batch once and read back; the tests edit copies and write them again.
struct Written {
    std::vector<Credential> credentials;          // index 0 without address, index 1 with
    std::vector<Credential> changes_credentials;  // indices 0 and 1, both with the address
    ordered_json deposits;
    ordered_json changes;
};
const std::vector<std::uint64_t> INDICES = {123, 456};

Written make_written() {
    Written written;
    written.credentials = {make_credential(0, std::nullopt), make_credential(1, ADDRESS)};
    written.changes_credentials = {make_credential(0, ADDRESS), make_credential(1, ADDRESS)};
    quelvar::tests::TempDir dir;
    const CredentialList batch(written.credentials, [] { return std::int64_t{1}; });
    written.deposits = file_handling::read_json_file(batch.export_deposit_data_json(dir.path()));
    const CredentialList changes_batch(written.changes_credentials, [] { return std::int64_t{1}; });
    written.changes =
        file_handling::read_json_file(changes_batch.export_bls_to_execution_change_json(dir.path(), INDICES));
    return written;
}

const Written& written() {
    static const Written files = make_written();
    return files;
}

class OutputVerification : public testing::Test {
protected:
    const std::vector<Credential>& credentials_ = written().credentials;
    const std::vector<Credential>& changes_credentials_ = written().changes_credentials;
    const ordered_json& deposits_ = written().deposits;
    const ordered_json& changes_ = written().changes;

    // Writes `entries` as a file and verifies it against `credentials`.
    bool verify_deposits(const ordered_json& entries, std::span<const Credential> credentials) {
        const auto file = write(entries);
        return verification::verify_deposit_data_json(file, credentials);
    }
    bool verify_changes(const ordered_json& entries, std::span<const Credential> credentials,
                        std::span<const std::uint64_t> indices, std::string_view address = ADDRESS,
                        const settings::BaseChainSetting& chain_setting = chain(settings::MAINNET)) {
        const auto file = write(entries);
        return verification::verify_bls_to_execution_change_json(
            file, credentials,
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
ordered_json signed_elsewhere(const Credential& credential, std::uint64_t amount) {
    namespace ssz = quelvar::crypto::ssz;
    const ssz::DepositMessage message(credential.signing_pk(), credential.withdrawal_credentials(), amount);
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
    EXPECT_TRUE(verify_changes(changes_, changes_credentials_, INDICES));
    // Hex in either case.
    ordered_json upper = deposits_;
    for (auto& entry : upper) {
        for (const char* key : {"pubkey", "withdrawal_credentials", "signature", "deposit_data_root"}) {
            std::string value = entry[key].get<std::string>();
            for (auto& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            entry[key] = value;
        }
    }
    EXPECT_TRUE(verify_deposits(upper, credentials_));
}

TEST_F(OutputVerification, PairingStopsAtTheShortestSequence) {
    EXPECT_TRUE(verify_deposits(ordered_json::array(), credentials_));
    EXPECT_TRUE(verify_deposits(deposits_, {}));
    // Fewer entries than credentials: only the first is looked at.
    EXPECT_TRUE(verify_deposits(ordered_json::array({written().deposits[0]}), credentials_));
    // An entry beyond the last credential is ignored, however wrong.
    ordered_json more = deposits_;
    more.push_back(ordered_json::object());
    EXPECT_TRUE(verify_deposits(more, credentials_));
    ordered_json more_changes = changes_;
    more_changes.push_back(42);
    EXPECT_TRUE(verify_changes(more_changes, changes_credentials_, INDICES));
    const std::vector<std::uint64_t> one_index = {123};
    ordered_json wrong_second = changes_;
    wrong_second[1]["message"]["validator_index"] = "0";
    EXPECT_TRUE(verify_changes(wrong_second, changes_credentials_, one_index));
    EXPECT_FALSE(verify_changes(wrong_second, changes_credentials_, INDICES));
}

TEST_F(OutputVerification, DepositFalseCases) {
    using Edit = std::function<void(ordered_json&)>;
    const std::string zeros(64, '0');
    // {name, entry to edit (0: BLS credential, 1: address credential), edit}
    const std::vector<std::tuple<std::string, std::size_t, Edit>> cases = {
        {"pubkey of 47 bytes", 0, [](ordered_json& e) { e["pubkey"] = e["pubkey"].get<std::string>().substr(0, 94); }},
        {"pubkey of the other credential", 0, [](ordered_json& e) { e["pubkey"] = written().deposits[1]["pubkey"]; }},
        {"withdrawal credentials of 31 bytes", 0,
         [](ordered_json& e) {
             e["withdrawal_credentials"] = e["withdrawal_credentials"].get<std::string>().substr(2);
         }},
        {"address prefix for a BLS credential", 0,
         [](ordered_json& e) { splice(e, "withdrawal_credentials", 0, "01"); }},
        {"BLS prefix for an address credential", 1,
         [](ordered_json& e) { splice(e, "withdrawal_credentials", 0, "00"); }},
        {"unknown prefix", 0, [](ordered_json& e) { splice(e, "withdrawal_credentials", 0, "02"); }},
        {"BLS hash altered", 0, [](ordered_json& e) { splice(e, "withdrawal_credentials", 62, "ff"); }},
        {"non-zero byte 5", 1, [](ordered_json& e) { splice(e, "withdrawal_credentials", 10, "01"); }},
        {"non-zero byte 11", 1, [](ordered_json& e) { splice(e, "withdrawal_credentials", 22, "80"); }},
        {"another address", 1,
         [](ordered_json& e) { splice(e, "withdrawal_credentials", 24, std::string(OTHER_ADDRESS.substr(2))); }},
        {"amount of exactly one coin", 0, [](ordered_json& e) { e["amount"] = 1000000000; }},
        {"amount above 32 coins", 0, [](ordered_json& e) { e["amount"] = 32000000001; }},
        {"negative amount", 0, [](ordered_json& e) { e["amount"] = -1; }},
        {"another amount within bounds", 0, [](ordered_json& e) { e["amount"] = 31000000000; }},
        {"signature of the other entry", 0,
         [](ordered_json& e) { e["signature"] = written().deposits[1]["signature"]; }},
        {"signature of 95 bytes", 0,
         [](ordered_json& e) { e["signature"] = e["signature"].get<std::string>().substr(2); }},
        {"wrong deposit_data_root", 0, [zeros](ordered_json& e) { e["deposit_data_root"] = zeros; }},
        {"deposit_data_root of 31 bytes", 0,
         [](ordered_json& e) { e["deposit_data_root"] = e["deposit_data_root"].get<std::string>().substr(2); }},
        {"another fork version", 0, [](ordered_json& e) { e["fork_version"] = "00001020"; }},
    };
    for (const auto& [name, position, edit] : cases) {
        SCOPED_TRACE(name);
        ordered_json entries = deposits_;
        edit(entries[position]);
        EXPECT_FALSE(verification::validate_deposit(entries[position], (credentials_)[position]));
        EXPECT_TRUE(verification::validate_deposit(entries[1 - position], (credentials_)[1 - position]));
        EXPECT_FALSE(verify_deposits(entries, credentials_));
    }
}

TEST_F(OutputVerification, DepositChecksOnlyWhatTheyRead) {
    ordered_json entries = deposits_;
    entries[0]["deposit_message_root"] = std::string(64, '0');
    entries[0]["network_name"] = "elsewhere";
    entries[0]["quelvar_version"] = "0";
    entries[1].erase("deposit_message_root");
    EXPECT_TRUE(verify_deposits(entries, credentials_));
    // The fork version comes from the entry, not from the credential's chain.
    const Credential prater = make_credential(0, std::nullopt, constants::MAX_DEPOSIT_AMOUNT, chain(settings::PRATER));
    EXPECT_TRUE(verification::validate_deposit(prater.deposit_datum_dict(), (credentials_)[0]));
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

TEST_F(OutputVerification, DepositUnreadableContentThrows) {
    const auto with = [](const std::string& key, const ordered_json& value) {
        ordered_json entry = written().deposits[0];
        entry[key] = value;
        return entry;
    };
    ordered_json without_fork = written().deposits[0];
    without_fork.erase("fork_version");
    EXPECT_THAT([&] { (void)verification::validate_deposit(without_fork, (credentials_)[0]); },
                ThrowsMessage<LookupError>(StrEq("Missing member \"fork_version\"")));
    ordered_json without_pubkey = written().deposits[0];
    without_pubkey.erase("pubkey");
    EXPECT_THAT([&] { (void)verify_deposits(ordered_json::array({without_pubkey}), credentials_); },
                ThrowsMessage<LookupError>(StrEq("Missing member \"pubkey\"")));

    const std::vector<std::tuple<ordered_json, std::string>> cases = {
        {with("pubkey", 5), "The member \"pubkey\" should be text. Got a whole number."},
        {with("signature", ordered_json::array()), "The member \"signature\" should be text. Got a list."},
        {with("amount", "32000000000"), "The member \"amount\" should be a whole number. Got text."},
        {with("amount", 32000000000.0),
         "The member \"amount\" should be a whole number. Got a number with a fraction or exponent."},
        {with("fork_version", "0x000000"), "Non-hexadecimal text: 0x000000"},
        {with("withdrawal_credentials", "abc"), "Odd-length hex text: abc"},
        {with("fork_version", "000000"), "Fork version should be in 4 bytes. Got 3."},
        {ordered_json::array(), "A deposit-data entry should be a JSON object."},
        {"text", "A deposit-data entry should be a JSON object."},
    };
    for (const auto& [entry, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_THAT([&] { (void)verification::validate_deposit(entry, (credentials_)[0]); },
                    ThrowsMessage<ArgumentError>(StrEq(message)));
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
                 std::filesystem::filesystem_error);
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
    // The second entry is still read: its missing member surfaces after the first failed.
    entries[1].erase("signature");
    {
        RecordingReporter reporter;
        EXPECT_THAT([&] { (void)verification::verify_deposit_data_json(write(entries), credentials_, reporter); },
                    ThrowsMessage<LookupError>(StrEq("Missing member \"signature\"")));
        EXPECT_THAT(reporter.steps(),
                    ElementsAre(RecordingReporter::Phase{progress::Step::deposit_verification, 2, 1, true}));
    }

    const auto changes_file = write(changes_);
    RecordingReporter reporter;
    const std::vector<std::uint64_t> wrong_first = {124, 456};
    EXPECT_FALSE(verification::verify_bls_to_execution_change_json(changes_file, changes_credentials_,
                                                                   {.input_validator_indices = wrong_first,
                                                                    .input_execution_address = ADDRESS,
                                                                    .chain_setting = chain(settings::MAINNET)},
                                                                   reporter));
    EXPECT_THAT(reporter.steps(), ElementsAre(RecordingReporter::Phase{
                                      progress::Step::bls_to_execution_change_verification, 2, 2, true}));
}

TEST_F(OutputVerification, ChangeFalseCases) {
    const auto& mainnet = chain(settings::MAINNET);
    const auto validate = [&](const ordered_json& entry, const Credential& credential, std::uint64_t index,
                              std::string_view address, const settings::BaseChainSetting& chain_setting) {
        return verification::validate_bls_to_execution_change(
            entry, credential,
            {.input_validator_index = index, .input_execution_address = address, .chain_setting = chain_setting});
    };
    const ordered_json& entry = written().changes[0];
    const Credential& credential = changes_credentials_[0];
    EXPECT_TRUE(validate(entry, credential, 123, ADDRESS, mainnet));

    const auto devnet = settings::get_devnet_chain_setting("devnet", "0x01000000", std::string(64, '0'));
    EXPECT_FALSE(validate(entry, credential, 124, ADDRESS, mainnet));
    EXPECT_FALSE(validate(entry, credential, 123, OTHER_ADDRESS, mainnet));
    EXPECT_FALSE(validate(entry, make_credential(0, std::nullopt), 123, ADDRESS, mainnet));
    EXPECT_FALSE(validate(entry, make_credential(0, OTHER_ADDRESS), 123, ADDRESS, mainnet));
    EXPECT_FALSE(validate(entry, changes_credentials_[1], 123, ADDRESS, mainnet));
    EXPECT_FALSE(validate(entry, credential, 123, ADDRESS, chain(settings::PRATER)));
    // Same validators root, another fork version: the chain setting's fork version signs.
    EXPECT_FALSE(validate(entry, credential, 123, ADDRESS, devnet));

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
        EXPECT_FALSE(validate(edited, credential, 123, ADDRESS, mainnet));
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
        EXPECT_TRUE(validate(edited, credential, 123, ADDRESS, mainnet));
    }
}

TEST_F(OutputVerification, ChangeUnreadableContentThrows) {
    const auto& mainnet = chain(settings::MAINNET);
    const auto validate = [&](const ordered_json& entry) {
        return verification::validate_bls_to_execution_change(
            entry, changes_credentials_[0],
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
    verification::validate_bls_withdrawal_credentials_matching(credentials, credential);
    auto first_byte = credentials;
    first_byte[0] = 0x01;
    verification::validate_bls_withdrawal_credentials_matching(first_byte, credential);

    const std::string message =
        "\n" +
        intl::load_text({"err_not_matching"}, "utils/validation", "validate_bls_withdrawal_credentials_matching") +
        "\n";
    auto last_byte = credentials;
    last_byte[31] ^= 0x01;
    const auto other = make_credential(1, std::nullopt).withdrawal_credentials();
    const Bytes shorter(credentials.begin(), credentials.end() - 1);
    for (const Bytes& candidate :
         {Bytes(last_byte.begin(), last_byte.end()), Bytes(other.begin(), other.end()), shorter, Bytes{}}) {
        EXPECT_THAT([&] { verification::validate_bls_withdrawal_credentials_matching(candidate, credential); },
                    ThrowsMessage<ValidationError>(StrEq(message)));
    }
}

// ---- A keystore opened with its password

namespace {

namespace keystore = quelvar::key_handling::keystore;

// A keystore that holds `secret` (any length) under "testpassword", with the cheap PBKDF2 over
// SHA-512 that only tests ask for, its checksum and ciphertext made from the primitives.
keystore::Keystore keystore_holding(std::span<const std::uint8_t> secret, std::string pubkey) {
    keystore::Keystore k{
        .crypto = {.kdf = keystore::KeystoreModule(
                       "pbkdf2", {{"c", 2}, {"dklen", 32}, {"prf", "sha512"}, {"salt", std::string(64, '5')}}),
                   .checksum = keystore::KeystoreModule("sha256"),
                   .cipher = keystore::KeystoreModule("aes-128-ctr", {{"iv", std::string(32, 'a')}})}};
    const auto key = k.decrypt_job("testpassword").derive();
    auto cipher = quelvar::crypto::AES_128_CTR({.key = std::span(key).first(16), .iv = Bytes(16, 0xaa)});
    const auto encrypted = cipher.encrypt(secret);
    const Bytes ciphertext(encrypted.begin(), encrypted.end());
    Bytes checked(key.begin() + 16, key.begin() + 32);
    checked.insert(checked.end(), ciphertext.begin(), ciphertext.end());
    k.crypto.cipher.message = keystore::bytes_value(ciphertext);
    k.crypto.checksum.message = keystore::bytes_value(quelvar::crypto::SHA256(checked));
    k.pubkey = std::move(pubkey);
    return k;
}

std::string hex(std::span<const std::uint8_t> bytes) { return quelvar::crypto::to_hex(bytes); }

}  // namespace

TEST(KeystoreCheck, ThePublicKeyOfTheSecretAgainstTheOneNamed) {
    // The keystore standard's secret, whose first four bytes are zero.
    const Bytes secret =
        quelvar::crypto::hex_to_bytes("000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
    const std::string pubkey =
        "9612d7a727c9d0a22e185a1c768478dfe919cada9266988cb32359c11f2b7b27f4ae4040902382ae2910c15e2b420d07";
    std::string upper = pubkey;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Bytes other_secret(32, 0);
    other_secret[31] = 7;
    const std::pair<std::string, bool> named[] = {
        {pubkey, true},         {upper, true},         {"0x" + pubkey, true},
        {"0X" + upper, true},   {"", false},           {pubkey.substr(0, 94), false},
        {pubkey + "00", false}, {" " + pubkey, false}, {"0x0x" + pubkey, false},
    };
    for (const auto& [written, matches] : named) {
        SCOPED_TRACE(written);
        const auto result = verification::check_keystore(keystore_holding(secret, written), "testpassword");
        EXPECT_EQ(hex(result.pubkey), pubkey);
        EXPECT_EQ(result.pubkey_matches, matches);
    }
    // Another key's public key: the derived key is that of the secret, not the one named.
    quelvar::crypto::SecretKey other;
    std::copy(other_secret.begin(), other_secret.end(), other.value.begin());
    const std::string other_pubkey = hex(quelvar::crypto::bls::SkToPk(other));
    const auto swapped = verification::check_keystore(keystore_holding(secret, other_pubkey), "testpassword");
    EXPECT_EQ(hex(swapped.pubkey), pubkey);
    EXPECT_FALSE(swapped.pubkey_matches);

    // A secret written without its leading zero bytes is the same number, so the same key.
    const Bytes short_secret(secret.begin() + 4, secret.end());
    const auto shortened = verification::check_keystore(keystore_holding(short_secret, pubkey), "testpassword");
    EXPECT_EQ(hex(shortened.pubkey), pubkey);
    EXPECT_TRUE(shortened.pubkey_matches);
}

TEST(KeystoreCheck, RefusedPasswordsAndSecrets) {
    const Bytes secret =
        quelvar::crypto::hex_to_bytes("000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");
    EXPECT_THAT([&] { (void)verification::check_keystore(keystore_holding(secret, ""), "Testpassword"); },
                ThrowsMessage<ArgumentError>(StrEq("Checksum message error")));
    Bytes longer(1, 0x01);
    longer.insert(longer.end(), secret.begin(), secret.end());
    const Bytes order(quelvar::crypto::bls::CURVE_ORDER.begin(), quelvar::crypto::bls::CURVE_ORDER.end());
    const std::pair<Bytes, std::string> cases[] = {
        {longer, "The secret key should be 32 bytes long. Got 33."},
        {Bytes(32, 0), "The secret key is not a whole number in [1, r)."},
        {Bytes{}, "The secret key is not a whole number in [1, r)."},
        {order, "The secret key is not a whole number in [1, r)."},
    };
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(hex(bytes));
        EXPECT_THAT([&] { (void)verification::check_keystore(keystore_holding(bytes, ""), "testpassword"); },
                    ThrowsMessage<ArgumentError>(StrEq(message)));
    }
}
