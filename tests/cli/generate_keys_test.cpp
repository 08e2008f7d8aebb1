// Key generation into a folder that already holds files of the same keys: the run goes on, and
// says which keys and which earlier files, since sending both deposits sends the coins twice.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quelvar/credentials.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/protocol/settings.hpp"
#include "tests/support/files.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace fs = std::filesystem;
namespace credentials = quelvar::credentials;
namespace file_handling = quelvar::os::file_handling;
namespace settings = quelvar::protocol::settings;
using quelvar::tests::catalog;
using quelvar::tests::hex_of;
using quelvar::tests::ProgramResult;
using quelvar::tests::run_program;
using quelvar::tests::TempDir;
using testing::HasSubstr;
using testing::Not;

namespace {

// The published BIP-39 vector mnemonic of all-zero entropy.
constexpr std::string_view MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

std::string gk_message(std::string_view key) { return catalog("en", "cli/generate_keys", {"generate_keys", key}); }

// `text` with its "{count}" replaced by `count`.
std::string with_count(std::string text, std::string_view count) {
    const auto at = text.find("{count}");
    if (at != std::string::npos) text.replace(at, 7, count);
    return text;
}

}  // namespace

TEST(GenerateKeysSlow, KeysAnEarlierRunWroteDrawAWarningAndTheRunGoesOn) {
    TempDir dir;
    const fs::path keys_folder = dir.path() / "validator_keys";
    fs::create_directory(keys_folder);
    // An earlier deposit-data file that holds validator 0's key, and one that holds another key.
    const credentials::Credential key0({.mnemonic = MNEMONIC,
                                        .mnemonic_password = "",
                                        .index = 0,
                                        .amount = 32000000000,
                                        .chain_setting = settings::get_chain_setting(settings::MAINNET)});
    const std::string pubkey = hex_of(key0.signing_pk());
    file_handling::write_read_only(keys_folder / "deposit_data-1.json", R"([{"pubkey": ")" + pubkey + R"("}])");
    file_handling::write_read_only(keys_folder / "deposit_data-2.json", R"([{"pubkey": "00"}])");

    const ProgramResult r =
        run_program({"--language", "en", "--non_interactive", "existing-mnemonic", "--mnemonic", std::string(MNEMONIC),
                     "--validator_start_index", "0", "--num_validators", "1", "--chain", "mainnet",
                     "--keystore_password", "a long keystore password", "--folder", dir.path().string()},
                    "", dir.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string warning = "\n" + with_count(gk_message("msg_keys_already_written"), "1") +
                                "\n  m/12381/3600/0/0/0 (0x" + pubkey.substr(0, 12) +
                                "...):\n    deposit_data-1.json\n";
    EXPECT_THAT(r.out, HasSubstr(warning + gk_message("msg_creation_success") + keys_folder.string()));
    EXPECT_THAT(r.out, Not(HasSubstr("deposit_data-2.json")));
    // The run wrote its own files beside the earlier ones.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(keys_folder)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names.size(), 4U);
}
