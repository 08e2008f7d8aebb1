// check-deposit-data end to end: the built program behind pipes, on files that the library
// writes and on copies of them with one byte changed. Expected texts come from the catalogs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/credentials.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/text/text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace constants = quelvar::protocol::constants;
namespace credentials = quelvar::credentials;
namespace file_handling = quelvar::os::file_handling;
namespace settings = quelvar::protocol::settings;
using nlohmann::ordered_json;
using quelvar::tests::catalog;
using quelvar::tests::error_text;
using quelvar::tests::ProgramResult;
using quelvar::tests::run_program;
using quelvar::tests::TempDir;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr std::string_view ZERO_MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr std::string_view ADDRESS = "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
// A development network with mainnet's fork version under another name.
constexpr std::string_view DEVNET =
    R"({"network_name": "quelnet", "genesis_fork_version": "0x00000000", )"
    R"("genesis_validator_root": "0xa1b2c3d4e5f60718293a4b5c6d7e8f90112233445566778899aabbccddeeff00"})";

std::string cd(std::string_view key) { return catalog("en", "cli/check_deposit_data", {"check_deposit_data", key}); }

// The keys 0, 1 and 2 of the mnemonic for mainnet: BLS withdrawal credentials with 32 coins, an
// address with 1.5 coins, compounding with 2048 coins.
std::vector<credentials::Credential> kinds() {
    const auto& mainnet = settings::get_chain_setting(settings::MAINNET);
    const auto make = [&](std::uint64_t index, std::optional<std::string_view> address, bool compounding,
                          std::uint64_t amount) {
        return credentials::Credential({.mnemonic = ZERO_MNEMONIC,
                                        .mnemonic_password = "",
                                        .index = index,
                                        .amount = amount,
                                        .chain_setting = mainnet,
                                        .hex_zel1_withdrawal_address = address,
                                        .compounding = compounding});
    };
    return {make(0, std::nullopt, false, constants::MAX_DEPOSIT_AMOUNT), make(1, ADDRESS, false, 1'500'000'000),
            make(2, ADDRESS, true, constants::MAX_COMPOUNDING_DEPOSIT_AMOUNT)};
}

// The deposit-data file of kinds(), written by the library into `folder`.
fs::path written_file(const fs::path& folder) {
    const credentials::CredentialList batch(kinds(), [] { return std::int64_t{1700000000}; });
    return batch.export_deposit_data_json(folder);
}

std::vector<std::string> check_args(const fs::path& file, std::vector<std::string> more = {"--chain", "mainnet"}) {
    std::vector<std::string> args = {"--language",         "en",     "--non_interactive",
                                     "check-deposit-data", "--file", file.string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The lines under an entry's own line that show its withdrawal credentials: their kind, and the
// address of 0x01 and 0x02 credentials with its checksum.
std::string credential_lines(const ordered_json& entry) {
    const std::string credentials = entry.at("withdrawal_credentials").get<std::string>();
    const std::string address = "   withdrawal address: 0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\n";
    EXPECT_TRUE(credentials.starts_with("00") || credentials.ends_with(ADDRESS.substr(2))) << credentials;
    if (credentials.starts_with("00")) return "   withdrawal credentials: 0x00 (BLS withdrawal key)\n";
    if (credentials.starts_with("01")) return "   withdrawal credentials: 0x01 (execution address)\n" + address;
    return "   withdrawal credentials: 0x02 (compounding, execution address)\n" + address;
}

// The report: the file, then one line per entry and the lines of its credentials; `verdicts`
// holds each entry's verdict, `more` what follows the credentials of an entry (when given).
std::string report(const fs::path& file, const std::vector<std::string>& verdicts,
                   const std::vector<std::string>& more = {}) {
    const auto credentials = kinds();
    std::string text = cd("msg_entries") + file.string() + "\n";
    for (std::size_t k = 0; k < verdicts.size(); ++k) {
        text += std::to_string(k) + "  " + quelvar::crypto::to_hex(credentials[k].signing_pk()) + "  " +
                quelvar::text::coins_text(credentials[k].amount()) + " ZEL  " + verdicts[k] + "\n" +
                credential_lines(credentials[k].deposit_datum_dict()) + (more.empty() ? "" : more[k]);
    }
    return text;
}

std::string wrong(std::string_view member, std::string_view reason) {
    return cd("msg_wrong") + " \"" + std::string(member) + "\": " + cd(reason);
}

// `text` with the character `offset` places into the value of `member` of the first entry replaced.
std::string with_changed_byte(std::string text, std::string_view member, std::size_t offset) {
    const std::string key = "\"" + std::string(member) + "\": ";
    const auto at = text.find(key);
    EXPECT_NE(at, std::string::npos);
    std::size_t pos = at + key.size() + offset;
    if (text[at + key.size()] == '"') ++pos;
    char& c = text.at(pos);
    c = c == '1' ? '2' : (c >= '0' && c <= '9') ? '1' : c == 'a' ? 'b' : 'a';
    return text;
}

}  // namespace

TEST(CheckDepositData, TheToolsOwnFileIsRightWithAndWithoutTheMnemonic) {
    TempDir dir;
    const fs::path file = written_file(dir.path());
    const std::vector<std::string> correct(3, cd("msg_correct"));
    for (const auto& more : {std::vector<std::string>{"--chain", "mainnet"},
                             std::vector<std::string>{"--chain", "mainnet", "--mnemonic", std::string(ZERO_MNEMONIC)},
                             std::vector<std::string>{"--mnemonic", std::string(ZERO_MNEMONIC),
                                                      "--validator_start_index", "0", "--chain", "mainnet"}}) {
        SCOPED_TRACE(more.size());
        const ProgramResult r = run_program(check_args(file, more), "", dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(error_text(r.err), "");
        EXPECT_THAT(r.out,
                    HasSubstr(report(file, correct) + cd("msg_all_correct") + "\n" + cd("msg_next_step") + "\n"));
    }
    // Keys from another start index: no public key is the mnemonic's.
    const ProgramResult r = run_program(check_args(file, {"--mnemonic", std::string(ZERO_MNEMONIC),
                                                          "--validator_start_index", "1", "--chain", "mainnet"}),
                                        "", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(error_text(r.err), cd("err_wrong_entries") + "\n");
    const std::string not_from = wrong("pubkey", "msg_reason_not_from_mnemonic");
    EXPECT_THAT(r.out, HasSubstr(report(file, {not_from, not_from, not_from})));
    EXPECT_THAT(r.out, Not(HasSubstr(cd("msg_all_correct"))));
}

// One byte changed in the file names the member; the other entries stay right.
TEST(CheckDepositData, OneChangedByteNamesTheMember) {
    struct Case {
        std::string member;
        std::size_t offset;
        std::string reason;
        std::string chains;  // the lines of a first entry of another chain
    };
    const std::string chosen = "   the chain chosen is mainnet: fork version 0x00000000\n";
    const Case cases[] = {
        {"pubkey", 20, "msg_reason_inconsistent", ""},
        {"withdrawal_credentials", 63, "msg_reason_inconsistent", ""},
        {"amount", 1, "msg_reason_inconsistent", ""},
        {"signature", 5, "msg_reason_bad_signature", ""},
        {"deposit_message_root", 0, "msg_reason_inconsistent", ""},
        {"deposit_data_root", 31, "msg_reason_inconsistent", ""},
        // A fork version of no known chain is said with the network name that the entry gives.
        {"fork_version", 7, "msg_reason_other_chain",
         "   no known chain has this entry's fork version 0x00000001 (network name \"mainnet\")\n" + chosen},
        // The chain is the one of the fork version; the network name is shown as the entry gives it.
        {"network_name", 2, "msg_reason_other_chain",
         "   this entry is for mainnet: fork version 0x00000000, network name \"maannet\"\n" + chosen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        TempDir dir;
        const fs::path original = written_file(dir.path());
        const fs::path file = dir.path() / "changed.json";
        file_handling::write_read_only(file, with_changed_byte(file_handling::read_file(original), c.member, c.offset));
        const ProgramResult r = run_program(check_args(file), "", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(error_text(r.err), cd("err_wrong_entries") + "\n");
        if (c.member == "pubkey") {
            // The changed public key is shown as written.
            EXPECT_THAT(r.out, HasSubstr("  " + wrong(c.member, c.reason) + "\n"));
            continue;
        }
        const std::string amount_line = wrong(c.member, c.reason);
        if (c.member == "amount") {
            EXPECT_THAT(r.out, HasSubstr("  31.0 ZEL  " + amount_line + "\n"));
            continue;
        }
        EXPECT_THAT(r.out, HasSubstr(report(file, {wrong(c.member, c.reason), cd("msg_correct"), cd("msg_correct")},
                                            {c.chains, "", ""})));
    }
}

TEST(CheckDepositData, WrongChains) {
    TempDir dir;
    const fs::path file = written_file(dir.path());
    const std::string devnet(DEVNET);
    struct Case {
        std::vector<std::string> chain;
        std::string member;
        std::string chosen;  // the line of the chain chosen
    };
    // Each entry names the chain the file is for beside the chain chosen.
    const std::string of_file = "   this entry is for mainnet: fork version 0x00000000, network name \"mainnet\"\n";
    for (const Case& c :
         {Case{{"--chain", "hoodi"}, "fork_version", "   the chain chosen is hoodi: fork version 0x10000910\n"},
          Case{{"--chain", "prater"}, "fork_version", "   the chain chosen is goerli: fork version 0x00001020\n"},
          Case{{"--devnet_chain_setting", devnet},
               "network_name",
               "   the chain chosen is quelnet: fork version 0x00000000\n"}}) {
        SCOPED_TRACE(c.chain[1]);
        const ProgramResult r = run_program(check_args(file, c.chain), "", dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(error_text(r.err), cd("err_wrong_entries") + "\n");
        const std::string verdict = wrong(c.member, "msg_reason_other_chain");
        EXPECT_THAT(r.out, HasSubstr(report(file, {verdict, verdict, verdict},
                                            {of_file + c.chosen, of_file + c.chosen, of_file + c.chosen})));
    }
}

TEST(CheckDepositData, UsageErrorsAndUnusableFilesAskNothing) {
    TempDir dir;
    const fs::path file = written_file(dir.path());
    const fs::path empty = dir.path() / "empty.json";
    file_handling::write_read_only(empty, "[]");
    const fs::path object = dir.path() / "object.json";
    file_handling::write_read_only(object, "{}");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {check_args(file, {"--validator_start_index", "2"}), 2, "Option '--validator_start_index' needs '--mnemonic'."},
        {check_args(file, {"--mnemonic-password", "TREZOR"}), 2, "Option '--mnemonic-password' needs '--mnemonic'."},
        {check_args(file, {"--chain", "mainnet", "--devnet_chain_setting", std::string(DEVNET)}), 2,
         "Options '--chain' and '--devnet_chain_setting' exclude each other."},
        {check_args(empty), 1, cd("err_no_entries")},
        {check_args(object), 1, "The file " + object.string() + " should hold a JSON array."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ProgramResult r = run_program(c.args, "", dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(error_text(r.err), HasSubstr(c.message));
        EXPECT_THAT(r.out, Not(HasSubstr(cd("msg_entries"))));
    }
}

// A deposit written twice would be sent twice: a copy is a wrong entry that names the entry it
// repeats. A public key that several different entries deposit to is said once, with their
// positions, after the entries; it is no fault by itself, since top-ups repeat a key.
TEST(CheckDepositData, CopiesAreWrongAndSharedKeysAreSaid) {
    const auto credentials = kinds();
    const ordered_json key0 = credentials[0].deposit_datum_dict();
    const ordered_json key1 = credentials[1].deposit_datum_dict();
    const ordered_json key2 = credentials[2].deposit_datum_dict();
    // A top-up of 1.5 ZEL to the validator of key 0.
    const ordered_json key0_top_up =
        credentials::Credential({.mnemonic = ZERO_MNEMONIC,
                                 .mnemonic_password = "",
                                 .index = 0,
                                 .amount = 1'500'000'000,
                                 .chain_setting = settings::get_chain_setting(settings::MAINNET)})
            .deposit_datum_dict();
    const std::string correct = cd("msg_correct");
    const auto copy_of = [](std::size_t k) { return cd("msg_same_deposit") + std::to_string(k); };
    const std::string not_an_entry = cd("msg_not_an_entry");
    const auto shared = [](const ordered_json& entry, std::string_view positions) {
        return cd("msg_shared_pubkey") + entry["pubkey"].get<std::string>() + cd("msg_shared_pubkey_entries") +
               std::string(positions) + "\n";
    };
    struct Case {
        std::string name;
        std::vector<ordered_json> entries;
        std::vector<std::string> verdicts;
        std::string warnings;
    };
    const Case cases[] = {
        {"distinct entries", {key0, key1, key2}, {correct, correct, correct}, ""},
        {"one entry twice", {key0, key1, key0}, {correct, correct, copy_of(0)}, ""},
        {"three copies", {key1, key1, key2, key1}, {correct, copy_of(0), correct, copy_of(0)}, ""},
        {"one key, two amounts", {key0, key1, key0_top_up}, {correct, correct, correct}, shared(key0, "0, 2")},
        {"one key, two amounts, and copies",
         {key0_top_up, key0, key0_top_up, key1, key0},
         {correct, correct, copy_of(0), correct, copy_of(1)},
         shared(key0, "0, 1")},
        // An entry that is not an object is a line of its own; the others are still checked.
        {"a null entry and a number", {key0, nullptr, key1, 7}, {correct, not_an_entry, correct, not_an_entry}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / "deposit_data.json";
        file_handling::write_read_only(file, file_handling::json_text(ordered_json(c.entries)));
        const ProgramResult r = run_program(check_args(file), "", dir.path());
        std::string lines = cd("msg_entries") + file.string() + "\n";
        for (std::size_t k = 0; k < c.entries.size(); ++k) {
            const ordered_json& entry = c.entries[k];
            lines += std::to_string(k) + "  " +
                     (entry.is_object() ? entry["pubkey"].get<std::string>() + "  " +
                                              quelvar::text::coins_text(entry["amount"].get<std::uint64_t>()) + " ZEL  "
                                        : std::string("-  -  ")) +
                     c.verdicts[k] + "\n";
            // A copy's credentials are shown at the entry it repeats.
            const bool copy = c.verdicts[k].starts_with(cd("msg_same_deposit"));
            if (entry.is_object() && !copy) lines += credential_lines(entry);
        }
        const bool copies = std::any_of(c.verdicts.begin(), c.verdicts.end(),
                                        [&](const std::string& verdict) { return verdict != correct; });
        if (copies) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(error_text(r.err), cd("err_wrong_entries") + "\n");
            EXPECT_THAT(r.out, HasSubstr(lines + c.warnings));
            EXPECT_THAT(r.out, Not(HasSubstr(cd("msg_all_correct"))));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(error_text(r.err), "");
            EXPECT_THAT(r.out, HasSubstr(lines + c.warnings + cd("msg_all_correct") + "\n"));
        }
        if (c.warnings.empty()) {
            EXPECT_THAT(r.out, Not(HasSubstr(cd("msg_shared_pubkey"))));
        }
    }
}
