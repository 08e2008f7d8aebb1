// The check of a deposit entry on its own, whoever wrote it, for a chain: what check-deposit-data
// and the run's own check of its deposit file rest on.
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
#include "quelvar/parallel.hpp"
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
using quelvar::exceptions::LookupError;
using namespace quelvar::tests::mnemonic_credentials;

}  // namespace

// ---- check_deposit: an entry on its own, whoever wrote it, for a chain -----------------------

namespace {

using quelvar::verification::DepositFault;
using quelvar::verification::DepositFaultReason;
using quelvar::verification::DepositMember;

// The tool's own entries for mainnet, one of each kind: BLS withdrawal credentials with 32 coins,
// an address with 1.5 coins, compounding with 2048 coins.
const std::vector<Credential>& kinds() {
    // Built on the first call and kept, so a reference into it stays valid for the whole run. The
    // order matters: the entry at index k is made for the mnemonic's key k, which lets tests pair
    // kinds()[k] with mnemonic_keys(k), and tests pick a kind by its fixed index.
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
    // Works on a copy, so the caller can reuse one right entry for case after case without the
    // changes adding up.
    ordered_json out = entry;
    const std::string key(verification::member_name(member));
    // The amount is a JSON number and has no characters to change, so it goes through its decimal
    // text; the other members are strings already.
    std::string written =
        member == DepositMember::amount ? std::to_string(out[key].get<std::uint64_t>()) : out[key].get<std::string>();
    // Replacing a character by itself would leave the entry right and the case would test nothing.
    // This is an EXPECT because GoogleTest's ASSERT macros only work in functions that return
    // void. A position past the end makes at() throw.
    EXPECT_NE(written.at(position), to);
    written.at(position) = to;
    if (member == DepositMember::amount) {
        // Back to a number, so that the member keeps its form. Left as text it would be refused as
        // malformed before its value mattered.
        out[key] = std::stoull(written);
    } else {
        out[key] = written;
    }
    return out;
}

}  // namespace

// An empty optional means no fault. The entries are checked one at a time, without and with the
// mnemonic's keys, then together as a file, so a failure shows which of the two entry points is at
// fault.
TEST(DepositCheck, TheToolsOwnAndThePublishedEntriesAreRight) {
    // k serves as the index into kinds() and as the index of the mnemonic's key, which holds only
    // while kinds() keeps its order.
    for (std::uint64_t k = 0; k < kinds().size(); ++k) {
        const Credential& credential = kinds()[k];
        SCOPED_TRACE(credential.signing_key_path());
        // The keys of the mnemonic at the same index.
        const auto derived = mnemonic_keys(k);
        EXPECT_EQ(verification::check_deposit(credential.deposit_datum_dict(), chain(settings::MAINNET)), std::nullopt);
        EXPECT_EQ(verification::check_deposit(credential.deposit_datum_dict(), chain(settings::MAINNET), &derived),
                  std::nullopt);
    }
    // 2048000000000 is 2048 coins at 1,000,000,000 units a coin, exactly the upper bound for
    // compounding, so this also pins that the bound itself is accepted.
    const ordered_json mainnet_2048 = published_entry(
        "b3e445d43871965d890a398f719348a1405ac72e35b92727cc570026f54471af7ea7b2040622a8fd0b5bfb2a209b5911",
        2048000000000,
        "9493cf60deb2d6feb606d65d8fa9bf344d10c1cb3887f24e43053558331bacd4ce7db61fc995e9b8c10b50165b5e9f680902e6e6d5b232"
        "2cb"
        "f2fa919a5bc391107d05d3f74bc68ce887402cf1a03dc67ab6f4c8a2dfecf86d5e8905009cda91f",
        "19f3f7963e2faf1933319ec671522e9080646dbd38729e571690497ff89a610c",
        "fe40e8beb97fad968bb6307d14b0dddd603ad52ea596a9e711123cb9459393c5", "00000000", "mainnet");
    // 33.5 coins is more than an address entry may hold (33 coins to an address is out of bounds
    // in FormsKindsAndBounds) and passes here because the credentials are compounding.
    const ordered_json hoodi_33_5 = published_entry(
        "aeb399bf5648b0e9980c1731824c269631a41320c3d7f730c40587e1a37a5e1c8b5755fd90080a7b3fb90d3fd419c0a7", 33500000000,
        "8ac37c82f0b0614191b40599d0131fcc9331f6d60566199ddc518ce600c56fcd0626d351136507875e1bc60a8308d38e049551f491057d"
        "94f"
        "62141f65cee11a35e7b8208cdf6168c0181910f0c6d81b7be04383a320d73b4eb47c58e732b29ae",
        "96d1de9a4cd68539e44e390fd268b10d5b28a69b4b514a91226cb33975095f79",
        "4b8060ef16ab6679353cb280fbb2c1dfc0c7d88c8af4b18f3401460cb4b5a9fd", "10000910", "hoodi");
    // The published deposits belong to keys 0 and 1 of the test mnemonic, so their public keys can
    // be held against derived ones as well.
    const auto key0 = mnemonic_keys(0);
    const auto key1 = mnemonic_keys(1);
    EXPECT_EQ(verification::check_deposit(mainnet_2048, chain(settings::MAINNET), &key0), std::nullopt);
    EXPECT_EQ(verification::check_deposit(hoodi_33_5, chain(settings::HOODI), &key1), std::nullopt);

    // The file-level check: one result per entry, with its public key and amount.
    ordered_json entries = ordered_json::array();
    for (const auto& credential : kinds()) entries.push_back(credential.deposit_datum_dict());
    // No derived keys are given here, so the entries are judged on their own and against each
    // other.
    const auto checked = verification::check_deposit_data(entries, chain(settings::MAINNET));
    // An ASSERT, since the loop below indexes three results and would read past the end of a
    // shorter vector.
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
    // One change to one character: where it is made and the reason expected. The member changed is
    // also the member that the fault must name.
    struct Case {
        DepositMember member;
        std::size_t position;
        DepositFaultReason reason;
    };
    // Positions count from 0 and reach the last digit of the longer members: 95 of 96 for the
    // public key, 191 of 192 for the signature, 63 of 64 for credentials and roots. For the
    // amount, 9 is the highest that fits all kinds, as 1500000000 has ten digits. Public key,
    // credentials and amount enter both roots; the signature enters the data root only, so a
    // changed signature and a changed data root both leave the message root agreeing, and must
    // still be told apart.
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
    // Runs the 18 cases on three kinds of entry, 54 checks. Some changes also break another rule,
    // and the roots must win: digit 1 of 2048000000000 becomes 1, giving 2148 coins, above the
    // bound, yet the expected reason is inconsistent and not out_of_bounds.
    for (const auto& credential : kinds()) {
        const ordered_json entry = credential.deposit_datum_dict();
        for (const Case& c : cases) {
            const std::string key(verification::member_name(c.member));
            SCOPED_TRACE(credential.signing_key_path() + " " + key + " at " + std::to_string(c.position));
            // The same text form that changed() uses, so that a position means the same character
            // in both places.
            const std::string written = c.member == DepositMember::amount
                                            ? std::to_string(entry[key].get<std::uint64_t>())
                                            : entry[key].get<std::string>();
            // The replacement below depends on this character so that it always differs from it.
            // For hex, b becomes 9, 0 becomes e and the rest become 0: key 0 starts with b3 and
            // becomes 93, which clears only the sign bit of the compressed point, while a fork
            // version of 00000000 becomes 0000000e.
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

// Both the fork version and the network name tie an entry to its chain. The cases fix which of
// them is named when one or both differ.
TEST(DepositCheck, EntriesOfOtherChains) {
    const auto mainnet_entry = kinds()[0].deposit_datum_dict();
    // Shares mainnet's fork version 00000000 on purpose, leaving the network name as the only
    // member that can tell the two chains apart.
    const auto devnet = settings::get_devnet_chain_setting(
        "quelnet", "00000000", "a1b2c3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff00");
    struct Case {
        std::string name;
        // A reference, so the setting must outlive the cases; devnet is a local declared before
        // them for that reason.
        const settings::BaseChainSetting& chain_setting;
        std::optional<DepositFault> fault;
    };
    // A mainnet entry differs from hoodi in fork version and in name, and the fork version is the
    // one reported. The name is blamed only where the fork versions agree, as with the devnet.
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
    // Checked against the same setting that it was made for, so the name written into the entry
    // and the name expected by the check must come out alike.
    EXPECT_EQ(verification::check_deposit(prater_entry, chain(settings::PRATER)), std::nullopt);
    EXPECT_EQ(verification::check_deposit(prater_entry, chain(settings::MAINNET)),
              (DepositFault{DepositMember::fork_version, DepositFaultReason::other_chain}));
}

// Members that are missing or not of their form, credentials of no known kind and amounts out
// of their bounds in entries that are otherwise right, signed and hashed by another tool.
TEST(DepositCheck, FormsKindsAndBounds) {
    using enum DepositFaultReason;
    // The base of the cases below: an address entry of 1.5 coins that is right as it stands, so a
    // fault can come only from what a case changes.
    const ordered_json entry = kinds()[1].deposit_datum_dict();
    // Replaces one member in a copy and leaves roots and signature as they were. That is enough
    // for the malformed cases, because the form of a member is judged before the roots are
    // compared.
    const auto with = [&entry](const std::string& key, const ordered_json& value) {
        ordered_json out = entry;
        out[key] = value;
        return out;
    };
    // Puts together 32 bytes: 2 digits of prefix, 22 of padding and the 40 of the address once its
    // 0x is dropped. Padding of another length would give credentials of the wrong size instead of
    // an unknown kind.
    const auto address_credentials = [](std::string_view prefix, std::string_view padding) {
        return quelvar::crypto::hex_to_bytes(std::string(prefix) + std::string(padding) +
                                             std::string(ADDRESS.substr(2)));
    };
    const std::string zero_padding(22, '0');
    // The cast to unsigned char is needed because toupper is undefined for negative values. Digits
    // pass through unchanged, so only the letters differ from the right key.
    const std::string upper_pubkey = [&entry] {
        std::string text = entry["pubkey"].get<std::string>();
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }();
    // Here the fault is not optional: each case must be refused.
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
        // A fresh copy per member, so exactly one is absent. The missing member must be named even
        // though the rest can no longer be checked against it.
        ordered_json without = entry;
        without.erase(std::string(verification::member_name(member)));
        cases.push_back({"without " + std::string(verification::member_name(member)), without, {member, missing}});
    }
    // The malformed cases each break one aspect of the form. The 0x case drops two digits to keep
    // 96 characters, so length alone cannot catch it; 1.5e9 equals the right amount but is a
    // floating-point number. The later cases use signed_elsewhere, so that roots and signature fit
    // the altered values and only the kind or the bound is left to fail: 33 coins against 32, 2049
    // against 2048, half a coin against the minimum of 1.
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
    // Something that is not an object has no member to blame, so it throws instead of returning a
    // fault. The result is cast to void because only the exception matters.
    EXPECT_THAT([] { (void)verification::check_deposit(ordered_json::array(), chain(settings::MAINNET)); },
                ThrowsMessage<ArgumentError>(StrEq("A deposit-data entry should be a JSON object.")));
}

// With the keys of a mnemonic: the public key, and BLS withdrawal credentials, must be theirs;
// an address is not the mnemonic's to confirm.
TEST(DepositCheck, TheKeysOfTheMnemonic) {
    const auto key0 = mnemonic_keys(0);
    const auto key1 = mnemonic_keys(1);
    const auto key1_credentials = quelvar::key_source::bls_withdrawal_credentials(key1.withdrawal_sk());
    // Key 0's deposit with key 1's withdrawal credentials, signed again so that it is right on its
    // own. Only the comparison with the mnemonic can find fault with it.
    const auto with_key1_credentials = signed_elsewhere(kinds()[0], constants::MAX_DEPOSIT_AMOUNT,
                                                        Bytes(key1_credentials.begin(), key1_credentials.end()));
    struct Case {
        std::string name;
        ordered_json entry;
        // Refers to key0 or key1 above, and its address is what check_deposit receives; a null
        // pointer there would mean checking without a mnemonic.
        const quelvar::key_source::ValidatorKeys& derived;
        std::optional<DepositFault> fault;
    };
    // Key 0's entry against key 1 differs in both public key and withdrawal credentials, and the
    // public key is named. The last case passes although the mnemonic cannot derive the address.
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
    // Keys are paired with entries by position, so one entry with two keys must be refused as a
    // whole rather than checked in part.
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
    // ordered_json keeps the order of insertion, so inserting from last to first gives the same
    // members in reverse. Comparing the entries as written would not see them as copies.
    ordered_json key0_reordered = ordered_json::object();
    for (auto member = key0.rbegin(); member != key0.rend(); ++member) key0_reordered[member.key()] = member.value();
    ordered_json key0_other_version = key0;
    // This text enters neither root, so the entry remains without fault, yet it is no copy of
    // key0: the two count as different deposits to one public key.
    key0_other_version["quelvar_version"] = "2.3.0";
    ordered_json key1_wrong = key1;
    // Still 64 hex digits, so the form holds and the fault comes from the root not matching the
    // entry.
    key1_wrong["deposit_data_root"] = std::string(64, '0');
    const std::string pubkey0 = key0["pubkey"].get<std::string>();
    const std::string pubkey1 = key1["pubkey"].get<std::string>();

    using verification::SharedPubkey;
    using Positions = std::vector<std::optional<std::size_t>>;
    constexpr auto none = std::nullopt;
    // same_as has one element per entry: the position of the first equal entry, or none. shared
    // lists a public key with the positions of its distinct entries.
    struct Case {
        std::string name;
        std::vector<ordered_json> entries;
        Positions same_as;
        std::vector<SharedPubkey> shared;
    };
    // In "three copies among others" the last two entries both give 1, the first of their kind,
    // and not the one just before. In "top-ups and copies" entries 4 and 5 repeat 1 and 2 and are
    // left out of the shared positions, so key 0 has {1, 2}; key 1 comes first in the list because
    // it appears first, at 0.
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
        // Stops the case here on a wrong count, since the loop indexes same_as by the positions of
        // checked.
        ASSERT_EQ(checked.size(), c.same_as.size());
        for (std::size_t k = 0; k < checked.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(checked[k].same_as, c.same_as[k]);
            // A copy is wrong whatever it holds; an entry of its own only by its faults.
            const bool own_fault = c.entries[k] == key1_wrong;
            // A copy is still checked for faults of its own: in "a wrong entry twice" both the
            // first and the last entry carry one.
            EXPECT_EQ(checked[k].fault.has_value(), own_fault);
            // The second entry of "one entry twice" has no fault and is wrong all the same.
            // Sharing a public key does not make an entry wrong, as "one key, two amounts" shows.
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
    // Each text is 2 + 94 = 96 hex digits, the length of a public key, so the check of the form
    // lets it through and the key itself has to be judged.
    for (const std::string& pubkey :
         {"97" + std::string(94, 'f'), "c0" + std::string(94, '0'), "a0" + std::string(94, '0')}) {
        SCOPED_TRACE(pubkey);
        ordered_json entry = kinds()[0].deposit_datum_dict();
        const Bytes key = hex_to_bytes(pubkey),
                    credentials = hex_to_bytes(entry["withdrawal_credentials"].get<std::string>());
        // Kept from the original entry, so it was made for another public key and cannot verify
        // under this one. The test needs both problems present to show which is reported.
        const Bytes signature = hex_to_bytes(entry["signature"].get<std::string>());
        const auto amount = entry["amount"].get<std::uint64_t>();
        entry["pubkey"] = pubkey;
        // Both roots are computed again over the new key; with the old ones the entry would
        // already fail as inconsistent. The message root covers key, credentials and amount, the
        // data root the signature too.
        entry["deposit_message_root"] = to_hex(ssz::DepositMessage(key, credentials, amount).hash_tree_root());
        entry["deposit_data_root"] = to_hex(ssz::DepositData(key, credentials, amount, signature).hash_tree_root());
        EXPECT_EQ(verification::check_deposit(entry, chain(settings::MAINNET)),
                  (DepositFault{DepositMember::pubkey, DepositFaultReason::not_a_public_key}));
    }
}

// The signatures of a file are checked together; one bad signature among many, wherever it
// stands, is named on exactly its own entry, and so is every one when all are bad. The entries
// are top-ups of three keys with amounts of their own, so that no two are the same.
TEST(DepositCheck, BadSignaturesAmongManyAreNamedExactly) {
    constexpr std::size_t COUNT = 39;
    std::vector<ordered_json> good;
    for (std::size_t k = 0; k < COUNT; ++k) {
        good.push_back(signed_elsewhere(kinds()[k % 3], constants::MIN_DEPOSIT_AMOUNT + 1000 * k));
    }
    // An entry whose signature is that of the next entry of its key: it verifies for another
    // message only, while every other member is of its form.
    const auto with_foreign_signature = [&](std::size_t k) {
        ordered_json entry = good[k];
        entry["signature"] = good[(k + 3) % COUNT]["signature"];
        return entry;
    };
    struct Case {
        std::string name;
        std::vector<std::size_t> bad;
    };
    std::vector<std::size_t> every(COUNT);
    for (std::size_t k = 0; k < COUNT; ++k) every[k] = k;
    const Case cases[] = {
        {"none", {}}, {"first", {0}}, {"middle", {19}}, {"last", {COUNT - 1}}, {"two apart", {4, 30}}, {"all", every},
    };
    for (const std::size_t workers : {1U, 3U}) {
        const quelvar::parallel::detail::ScopedWorkerCount scoped(workers);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + ", " + std::to_string(workers) + " workers");
            ordered_json entries = ordered_json::array();
            for (std::size_t k = 0; k < COUNT; ++k) {
                const bool bad = std::find(c.bad.begin(), c.bad.end(), k) != c.bad.end();
                entries.push_back(bad ? with_foreign_signature(k) : good[k]);
            }
            RecordingReporter reporter;
            const auto checked = verification::check_deposit_data(entries, chain(settings::MAINNET), {}, reporter);
            ASSERT_EQ(checked.size(), COUNT);
            for (std::size_t k = 0; k < COUNT; ++k) {
                SCOPED_TRACE(k);
                const bool bad = std::find(c.bad.begin(), c.bad.end(), k) != c.bad.end();
                EXPECT_EQ(checked[k].fault,
                          bad ? std::optional(DepositFault{DepositMember::signature, DepositFaultReason::bad_signature})
                              : std::nullopt);
                // As the entry on its own says.
                EXPECT_EQ(checked[k].fault, verification::check_deposit(entries[k], chain(settings::MAINNET)));
            }
            EXPECT_THAT(reporter.steps(), ElementsAre(RecordingReporter::Phase{progress::Step::deposit_verification,
                                                                               COUNT, COUNT, true}));
        }
    }
}
