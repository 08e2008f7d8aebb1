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
#include "tests/support/mnemonic_credentials.hpp"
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

using namespace quelvar::tests::mnemonic_credentials;

// Files written by the batch once and read back; the tests edit copies and write them again.
struct Written {
    std::vector<Credential> credentials;         // index 0 without address, index 1 with
    std::vector<bls::PublicKey> withdrawal_pks;  // of indices 0 and 1, whose changes are written
    // Entry i of both arrays belongs to mnemonic index i. The tests lean on that order when they
    // pair deposits_[position] with credentials_[position].
    ordered_json deposits;
    ordered_json changes;
};
// The validator indices of changes 0 and 1, in that order. A change entry carries its index as
// text, so 123 is "123" in the file.
const std::vector<std::uint64_t> INDICES = {123, 456};

// Makes the shared data by the same export functions a run uses, then keeps the parsed JSON. The
// tests therefore start from real output and not from entries typed by hand.
Written make_written() {
    Written written;
    written.credentials = {make_credential(0, std::nullopt), make_credential(1, ADDRESS)};
    // Changes are made from withdrawal keys, not from the credentials above, so index 1 can have a
    // change entry here although its deposit already names an address.
    const std::vector<quelvar::crypto::SecretKey> withdrawal_keys = {mnemonic_keys(0).withdrawal_sk(),
                                                                     mnemonic_keys(1).withdrawal_sk()};
    for (const auto& key : withdrawal_keys) written.withdrawal_pks.push_back(bls::SkToPk(key));
    // The folder is needed only while the two files are exported and read back. What is returned
    // holds no path into it.
    quelvar::tests::TempDir dir;
    // A fixed clock, here and for the changes below, keeps the output independent of the time of
    // the test run.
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

// The first call derives the keys and signs; later calls in the same process return the same
// object, since a local static is initialised once. It is handed out as const because all tests
// share it: a test that wants to alter an entry has to copy it first.
const Written& written() {
    static const Written files = make_written();
    return files;
}

class OutputVerification : public testing::Test {
protected:
    // These four are references into the shared static, which outlives the fixture objects, so
    // nothing is copied or signed again for each test.
    const std::vector<Credential>& credentials_ = written().credentials;
    const std::vector<bls::PublicKey>& withdrawal_pks_ = written().withdrawal_pks;
    const ordered_json& deposits_ = written().deposits;
    const ordered_json& changes_ = written().changes;

    // Writes `entries` as a file and verifies it against `credentials`.
    bool verify_deposits(const ordered_json& entries, std::span<const Credential> credentials) {
        // The entries go through a real file, so writing, reading and parsing are part of the
        // verdict, not just the comparison of entries.
        const auto file = write(entries);
        return verification::verify_deposit_data_json(file, credentials);
    }
    // The default address and chain are those that make_written() used, so a test names only the
    // value it wants to differ.
    bool verify_changes(const ordered_json& entries, std::span<const bls::PublicKey> withdrawal_pks,
                        std::span<const std::uint64_t> indices, std::string_view address = ADDRESS,
                        const settings::BaseChainSetting& chain_setting = chain(settings::MAINNET)) {
        const auto file = write(entries);
        return verification::verify_bls_to_execution_change_json(
            file, withdrawal_pks,
            {.input_validator_indices = indices, .input_execution_address = address, .chain_setting = chain_setting});
    }
    std::filesystem::path write(const ordered_json& entries) {
        // The counter is raised before it is used and is shared with write_text(), so a test can
        // write many files without meeting a name twice: entries-1.json, then text-2.json, then
        // entries-3.json.
        const auto file = dir_.path() / ("entries-" + std::to_string(++written_) + ".json");
        file_handling::write_read_only(file, file_handling::json_text(entries));
        return file;
    }
    // Takes raw text, so a test can store content that no ordered_json value would produce, such
    // as JSON cut off in the middle.
    std::filesystem::path write_text(const std::string& text) {
        const auto file = dir_.path() / ("text-" + std::to_string(++written_) + ".json");
        file_handling::write_read_only(file, text);
        return file;
    }

    // GoogleTest builds a new fixture object for each test, so the folder and the counter start
    // afresh and no test sees another's files.
    quelvar::tests::TempDir dir_;
    int written_ = 0;
};

// Replaces the hex digits [from, from + text.size()) of a member.
void splice(ordered_json& entry, const std::string& key, std::size_t from, const std::string& text) {
    // Byte n of a hex text without prefix starts at digit 2n: from = 10 hits byte 5, and from = 62
    // hits the last of 32 bytes. The length stays the same as long as the range lies inside the
    // text; past its end the member would grow, and the entry would then fail for its length
    // instead of its content.
    std::string value = entry[key].get<std::string>();
    value.replace(from, text.size(), text);
    entry[key] = value;
}

}  // namespace

TEST_F(OutputVerification, WrittenFilesVerify) {
    // The baseline for the tests below: since the unedited files pass, a refusal after a single
    // edit can be put down to that edit.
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
    // The one entry is right for credential 0, so its content gives no reason to refuse the file;
    // the missing second entry does.
    EXPECT_FALSE(verify_deposits(ordered_json::array({written().deposits[0]}), credentials_));
    ordered_json more = deposits_;
    // The third entry repeats a valid one, so again only the number of entries is wrong.
    more.push_back(deposits_[0]);
    EXPECT_FALSE(verify_deposits(more, credentials_));

    ordered_json more_changes = changes_;
    more_changes.push_back(changes_[0]);
    EXPECT_FALSE(verify_changes(more_changes, withdrawal_pks_, INDICES));
    EXPECT_FALSE(verify_changes(ordered_json::array({changes_[0]}), withdrawal_pks_, INDICES));
    // Here the file and the keys both count two and only the indices are short: the indices have
    // to match the number of entries as well.
    const std::vector<std::uint64_t> one_index = {INDICES[0]};
    EXPECT_FALSE(verify_changes(changes_, withdrawal_pks_, one_index));
    ordered_json wrong_second = changes_;
    // The first change is still right, so the refusal shows that the second is compared with the
    // second index, "0" against 456.
    wrong_second[1]["message"]["validator_index"] = "0";
    EXPECT_FALSE(verify_changes(wrong_second, withdrawal_pks_, INDICES));
}

// Each entry is checked as check-deposit-data checks any entry, and against what the run meant
// to write for its credential; the member named is that of the first fault.
TEST_F(OutputVerification, DepositFalseCases) {
    using Edit = std::function<void(ordered_json&)>;
    const std::string zeros(64, '0');
    const auto upper = [](std::string text) {
        // The cast matters because std::toupper is undefined for negative values other than EOF,
        // which a plain char can hold. Digits pass through unchanged, so only the hex letters
        // differ afterwards.
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    // Withdrawal credentials of the address kind: the prefix byte 01, 11 zero bytes and the 20
    // bytes of the address without its 0x. In hex digits that is 2 + 22 + 40 = 64, so 32 bytes.
    const auto other_address_credentials =
        quelvar::crypto::hex_to_bytes("01" + std::string(22, '0') + std::string(OTHER_ADDRESS.substr(2)));
    // {name, entry to edit (0: BLS credential, 1: address credential), edit, the member named}
    using M = verification::DepositMember;
    // Many edits break more than one member: a changed amount, for example, no longer fits the
    // roots and the signature either. The member given is the one reported first, so the table
    // also pins the order of the checks, with the amount before the signature and the roots. One
    // coin is within the bounds and is refused because the credential was made for another amount.
    const std::vector<std::tuple<std::string, std::size_t, Edit, M>> cases = {
        {"pubkey of 47 bytes", 0, [](ordered_json& e) { e["pubkey"] = e["pubkey"].get<std::string>().substr(0, 94); },
         M::pubkey},
        {"pubkey in upper case", 0, [upper](ordered_json& e) { e["pubkey"] = upper(e["pubkey"].get<std::string>()); },
         M::pubkey},
        {"pubkey of the other credential", 0, [](ordered_json& e) { e["pubkey"] = written().deposits[1]["pubkey"]; },
         M::pubkey},
        {"withdrawal credentials of 31 bytes", 0,
         [](ordered_json& e) {
             // Dropping the first two digits leaves 62 of 64, which is 31 whole bytes. The text is
             // still valid hex, so the length is what has to be noticed.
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
             // This entry is consistent in itself: its signature and roots were made for the other
             // address. Only the comparison with the credential's own address can refuse it, which
             // the spliced row above does not prove, since its signature is stale.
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
        // A fresh copy for each row, so edits do not add up. Edits that borrow a value from the
        // other entry read it from the shared original, not from this copy.
        ordered_json entries = deposits_;
        edit(entries[position]);
        // Three views of one entry have to agree: the yes-or-no check, the named fault and the
        // check of the whole file.
        EXPECT_FALSE(verification::validate_deposit(entries[position], (credentials_)[position]));
        EXPECT_EQ(verification::deposit_fault(entries[position], (credentials_)[position]), member);
        // 1 - position is the untouched entry, 1 for 0 and 0 for 1. That it still passes ties the
        // refusal of the file to the edited entry.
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
    // The signature does not cover network_name, and deposit_message_root can be computed from
    // other members. An entry with either one altered still has a right signature, so only a
    // comparison of the member itself can find the fault. The second root is a genuine one, made
    // for 31 coins instead of the credential's amount.
    const Case cases[] = {
        {"zeroed deposit_message_root", "deposit_message_root", std::string(64, '0'), M::deposit_message_root},
        {"deposit_message_root of another deposit", "deposit_message_root",
         signed_elsewhere(written().credentials[0], 31'000'000'000)["deposit_message_root"], M::deposit_message_root},
        {"another network name", "network_name", "elsewhere", M::network_name},
        {"the network name of another chain", "network_name", "goerli", M::network_name},
        {"another fork version", "fork_version", "00001020", M::fork_version},
    };
    for (const Case& c : cases) {
        // Both entries are tried because they differ in kind: entry 0 has BLS withdrawal
        // credentials, entry 1 an address.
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
    // A member that is gone is reported under the same name as one with a wrong value, and does
    // not throw.
    without_root[1].erase("deposit_message_root");
    EXPECT_EQ(verification::deposit_fault(without_root[1], credentials_[1]), M::deposit_message_root);
    EXPECT_FALSE(verify_deposits(without_root, credentials_));

    // The whole entry of the same key for prater, right for prater, is wrong for mainnet.
    const Credential prater = make_credential(0, std::nullopt, constants::MAX_DEPOSIT_AMOUNT, chain(settings::PRATER));
    // First shown to be right for its own chain, so that the two refusals below come from the
    // chain and not from a badly made entry.
    EXPECT_TRUE(verification::validate_deposit(prater.deposit_datum_dict(), prater));
    // The fork version goes into the signed domain, so the signature is wrong for the other chain
    // too. That fork_version is named, in both directions, shows that it is checked before the
    // signature.
    EXPECT_EQ(verification::deposit_fault(prater.deposit_datum_dict(), credentials_[0]), M::fork_version);
    EXPECT_EQ(verification::deposit_fault(deposits_[0], prater), M::fork_version);

    ordered_json other_version = deposits_;
    // One entry gets another value and the other loses the member, so neither its content nor its
    // presence may count.
    other_version[0]["quelvar_version"] = "0";
    other_version[1].erase("quelvar_version");
    EXPECT_TRUE(verify_deposits(other_version, credentials_));
}

// The amounts a deposit may carry, for each kind of withdrawal credentials: from 1 coin to 32,
// or to 2048 for compounding ones. Deposits made and signed with these amounts, so only the
// amount step decides; an entry whose amount was written by another tool is judged alike.
TEST_F(OutputVerification, DepositAmountBounds) {
    // An empty address stands for BLS withdrawal credentials. The rows with compounding set also
    // give an address.
    struct Case {
        std::optional<std::string_view> address;
        bool compounding;
        std::uint64_t amount;
        bool valid;
    };
    // Amounts count billionths of a coin, so 32'000'000'000 is 32 coins and 33'500'000'000 is
    // 33.5. Most rows sit on a bound or one unit outside it, where a wrong comparison such as <
    // for <= would show. The row of 33.5 coins lies above the ordinary limit and passes only
    // because the credential is compounding.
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
        // Compounding is asked first because those rows have an address as well and would
        // otherwise be labelled as plain address rows.
        SCOPED_TRACE(std::to_string(c.amount) + (c.compounding ? " compounding" : c.address ? " address" : " bls"));
        // Building a credential with an amount out of bounds does not throw; the refusal comes
        // when deposit_datum_dict() is asked for the signed entry. The test needs that, since it
        // hands the same credential to the verification below.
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
        // The entry's amount equals the credential's own, so the comparison between the two finds
        // nothing wrong. Only the check of the bounds is left to refuse it.
        EXPECT_FALSE(verification::validate_deposit(signed_elsewhere(credential, c.amount), credential));
    }
}

// A member missing or not of its form is a fault of that member, as in check-deposit-data; an
// entry that is not an object and a file that is not a JSON array cannot be checked and throw.
TEST_F(OutputVerification, DepositContentOfAnotherForm) {
    using M = verification::DepositMember;
    // Both helpers work on a copy and return it by value, so the shared entry stays whole for the
    // next row.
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
    // Some values are nearly right on purpose. 32000000000.0 is a whole number in value but a
    // floating-point number in JSON, so the type has to be checked. "0x000000" has the eight
    // characters of a proper fork version, so a check of the length alone would let it pass, while
    // "000000" is plain hex that is one byte short.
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
        // The fault is returned and not thrown, even where the value is of another JSON type, so
        // reading a member must not let the library's type errors escape.
        EXPECT_EQ(verification::deposit_fault(entry, credentials_[0]), member);
        EXPECT_FALSE(verify_deposits(ordered_json::array({entry}), credentials_));
    }
    for (const ordered_json& entry : {ordered_json::array(), ordered_json("text")}) {
        SCOPED_TRACE(entry.dump());
        EXPECT_THAT([&] { (void)verification::validate_deposit(entry, (credentials_)[0]); },
                    ThrowsMessage<ArgumentError>(StrEq("A deposit-data entry should be a JSON object.")));
    }

    // An empty object is valid JSON, so this file gets past the parser and is refused for its
    // outer form.
    const auto object_file = write(ordered_json::object());
    EXPECT_THAT([&] { (void)verification::verify_deposit_data_json(object_file, credentials_); },
                ThrowsMessage<ArgumentError>(StrEq("The file " + object_file.string() + " should hold a JSON array.")));
    const auto broken_file = write_text("[{\"pubkey\": ");
    std::string parse_message;
    // Parses the same broken text to obtain the library's own message, so the expected text
    // follows whatever wording the installed nlohmann/json uses. Parsing throws at the cut-off, so
    // the value is never assigned.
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
    // Only the start is compared, which leaves the library's wording after the colon open. What
    // matters is that the range error arrives as an ArgumentError, like a syntax error.
    EXPECT_THAT(
        [&] { (void)verification::verify_deposit_data_json(overflow_file, credentials_); },
        ThrowsMessage<ArgumentError>(StartsWith("The file " + overflow_file.string() + " is not valid JSON: ")));
    // Nothing was written under this name, so the refusal comes from the reading of the file,
    // before there is any content to judge.
    EXPECT_THROW((void)verification::verify_deposit_data_json(dir_.path() / "missing.json", credentials_),
                 file_handling::InputRefused);
}

TEST_F(OutputVerification, EveryPairIsCheckedAndCounted) {
    ordered_json entries = deposits_;
    // One coin is not the credential's amount, so the first pair fails while the second stays
    // right.
    entries[0]["amount"] = 1000000000;
    const auto file = write(entries);
    {
        RecordingReporter reporter;
        EXPECT_FALSE(verification::verify_deposit_data_json(file, credentials_, reporter));
        // The two numbers are the pairs to check and the pairs counted. Both are 2 although the
        // first pair failed, so the loop does not stop at the first fault. In the block below the
        // second entry throws before it is counted, which leaves 2 and 1.
        EXPECT_THAT(reporter.steps(),
                    ElementsAre(RecordingReporter::Phase{progress::Step::deposit_verification, 2, 2, true}));
    }
    // The second entry is still read: that it is no object surfaces after the first failed.
    entries[1] = 42;
    {
        // A reporter of its own for each verification, so that the recorded phases of one do not
        // mix with those of another.
        RecordingReporter reporter;
        EXPECT_THAT([&] { (void)verification::verify_deposit_data_json(write(entries), credentials_, reporter); },
                    ThrowsMessage<ArgumentError>(StrEq("A deposit-data entry should be a JSON object.")));
        EXPECT_THAT(reporter.steps(),
                    ElementsAre(RecordingReporter::Phase{progress::Step::deposit_verification, 2, 1, true}));
    }

    const auto changes_file = write(changes_);
    RecordingReporter reporter;
    // Wrong for the first change, 123 in the file, and right for the second, so the count of 2
    // below again shows that checking goes on after a failure.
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
    // Each value that the run meant to write is a parameter, so the checks below can vary one of
    // them at a time against an entry that stays as it was written.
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
    // An empty expected address is not a wildcard: it makes the check fail and does not skip the
    // comparison.
    EXPECT_FALSE(validate(entry, withdrawal_pk, 123, "", mainnet));
    // The key of index 1 against the change of index 0: the signature fits the key inside the
    // entry, but that is not the key the run meant.
    EXPECT_FALSE(validate(entry, withdrawal_pks_[1], 123, ADDRESS, mainnet));
    EXPECT_FALSE(validate(entry, withdrawal_pk, 123, ADDRESS, chain(settings::PRATER)));
    // Same validators root, another fork version: the chain setting's fork version signs.
    EXPECT_FALSE(validate(entry, withdrawal_pk, 123, ADDRESS, devnet));

    using Edit = std::function<void(ordered_json&)>;
    // Now the expected values stay fixed and the entry changes. 18446744073709551739 is 2^64 +
    // 123, which would wrap to the expected 123 if it were cut to 64 bits, so the parser has to
    // notice the overflow. "-123" likewise must not pass by losing its sign. Both are readable
    // whole numbers, so they give false and do not throw.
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
             // The message and its signature are left alone here, so a wrong root in the metadata
             // is enough by itself to fail the entry.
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
             // Of the metadata, the network name and the version are not compared for a change, so
             // one may differ and the other may be absent.
             e["metadata"]["network_name"] = "x";
             e["metadata"].erase("quelvar_version");
         }},
    };
    for (const auto& [name, edit] : same) {
        SCOPED_TRACE(name);
        // Values are compared after they are read, not as text. " +0123 " reads as 123, and hex
        // may come without its prefix, with 0X or in upper case. Deposit entries are held to a
        // stricter form: there a pubkey in upper case is a fault.
        ordered_json edited = entry;
        edit(edited);
        EXPECT_TRUE(validate(edited, withdrawal_pk, 123, ADDRESS, mainnet));
    }
}

// Marks the line between wrong and unreadable. An index of "124" can be read and gives false,
// while "12.0" cannot be read and throws. Deposits differ here: a missing or malformed member of a
// deposit entry is a named fault and not an exception.
TEST_F(OutputVerification, ChangeUnreadableContentThrows) {
    const auto& mainnet = chain(settings::MAINNET);
    // The expected values are the right ones for change 0, so what is thrown can come only from
    // the edited content.
    const auto validate = [&](const ordered_json& entry) {
        return verification::validate_bls_to_execution_change(
            entry, withdrawal_pks_[0],
            {.input_validator_index = 123, .input_execution_address = ADDRESS, .chain_setting = mainnet});
    };
    using Edit = std::function<void(ordered_json&)>;
    // The number 123 has the right value and is still refused, because the index has to be text.
    // In the last row the message quotes zz without 0x, so the prefix is taken off before the
    // digits are read.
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
        // The edit works on a copy of change 0, since the original is shared and const.
        ordered_json edited = written().changes[0];
        edit(edited);
        EXPECT_THAT([&] { (void)validate(edited); }, ThrowsMessage<ArgumentError>(StrEq(message)));
    }
    EXPECT_THAT([&] { (void)validate(ordered_json::array()); },
                ThrowsMessage<ArgumentError>(StrEq("A BLS-to-execution-change entry should be a JSON object.")));
    // An empty object name means that the key is removed from the entry itself; otherwise it is
    // removed from the named inner object. A missing member throws LookupError, not the
    // ArgumentError of a malformed one, and the message names just the key without the object
    // around it.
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
    // The match still holds with another prefix byte, so the first byte is not part of the
    // comparison; bytes 1 to 31 are compared with the hash of the key. A caller that depends on
    // the prefix has to check it separately.
    first_byte[0] = 0x01;
    EXPECT_TRUE(verification::bls_withdrawal_credentials_match(first_byte, withdrawal_pk));

    auto last_byte = credentials;
    // Flipping one bit is sure to change the byte, whatever value the hash gave it, which
    // assigning a fixed value would not be.
    last_byte[31] ^= 0x01;
    const auto other = make_credential(1, std::nullopt).withdrawal_credentials();
    // The 31 bytes that remain are all right, so this one can be refused only for its length. The
    // empty value in the list tests the same rule at its limit, where there is not even a first
    // byte to skip.
    const Bytes shorter(credentials.begin(), credentials.end() - 1);
    for (const Bytes& candidate :
         {Bytes(last_byte.begin(), last_byte.end()), Bytes(other.begin(), other.end()), shorter, Bytes{}}) {
        EXPECT_FALSE(verification::bls_withdrawal_credentials_match(candidate, withdrawal_pk));
    }
}
