// The packaged program: copied alone into an empty folder and started from another one, it runs
// on the data tree it carries, in a private folder under $TMPDIR that is gone when the run ends,
// whether it ends in success, in an error or by a signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/credentials.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "tests/dist/scoped_env.hpp"
#include "tests/support/files.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace constants = quelvar::protocol::constants;
namespace credentials = quelvar::credentials;
namespace settings = quelvar::protocol::settings;
using nlohmann::ordered_json;
using quelvar::tests::catalog;
using quelvar::tests::entries;
using quelvar::tests::ProgramResult;
using quelvar::tests::PtySession;
using quelvar::tests::read_json;
using quelvar::tests::run_program;
using quelvar::tests::ScopedEnv;
using quelvar::tests::TempDir;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

namespace {

// The published BIP-39 vector of all-zero entropy: never for real funds.
constexpr std::string_view ZERO_MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr std::string_view KEYSTORE_PASSWORD = "packaged-password";

// The program alone in one empty folder, a second empty folder to start it from, and a third
// that serves as $TMPDIR while the test lives.
struct Layout {
    TempDir program_dir, work_dir, tmp_dir;
    std::string program;
    ScopedEnv tmpdir{"TMPDIR", tmp_dir.path().string()};
    Layout() {
        program = (program_dir.path() / "quelvar").string();
        fs::copy_file(QUELVAR_PACKAGED_BINARY, program);
    }
    // What is in $TMPDIR besides the folders that run_program makes for its own streams.
    std::vector<fs::path> unpacked() const {
        std::vector<fs::path> found;
        for (const auto& entry : entries(tmp_dir.path())) {
            if (!entry.filename().string().starts_with("quelvar-test-")) found.push_back(entry);
        }
        return found;
    }
};

std::vector<std::string> scripted_run(std::string_view mnemonic, const fs::path& folder) {
    // clang-format off
    return {"--language", "fr", "--non_interactive", "existing-mnemonic",
            "--mnemonic", std::string(mnemonic),
            "--validator_start_index", "0",
            "--num_validators", "1",
            "--chain", "mainnet",
            "--keystore_password", std::string(KEYSTORE_PASSWORD),
            "--folder", folder.string()};
    // clang-format on
}

}  // namespace

TEST(PackagedSlow, AFrenchRunFromAnEmptyFolderWritesVerifiedFilesAndLeavesNothingBehind) {
    Layout layout;
    const auto out_dir = layout.work_dir.path() / "out";
    fs::create_directory(out_dir);
    const ProgramResult r =
        run_program(scripted_run(ZERO_MNEMONIC, out_dir), "", layout.work_dir.path(), layout.program);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(catalog("fr", "cli/generate_keys", {"generate_keys", "msg_creation_success"})));
    const auto keys = out_dir / constants::DEFAULT_VALIDATOR_KEYS_FOLDER_NAME;
    const auto keystores = entries(keys, "keystore-m_12381_3600_0_0_0-");
    const auto deposit_files = entries(keys, "deposit_data-");
    ASSERT_THAT(keystores, SizeIs(1));
    ASSERT_THAT(deposit_files, SizeIs(1));
    EXPECT_THAT(entries(keys), SizeIs(2));

    const credentials::Credential expected({.mnemonic = ZERO_MNEMONIC,
                                            .mnemonic_password = "",
                                            .index = 0,
                                            .amount = constants::MAX_DEPOSIT_AMOUNT,
                                            .chain_setting = settings::get_chain_setting(settings::MAINNET),
                                            .hex_zel1_withdrawal_address = std::nullopt});
    EXPECT_EQ(read_json(deposit_files.front()), ordered_json::array({expected.deposit_datum_dict()}));
    EXPECT_EQ(read_json(keystores.front()).at("pubkey"), expected.deposit_datum_dict().at("pubkey"));
    // Nothing was written beside the program or where it was started, nothing stays in $TMPDIR.
    EXPECT_THAT(entries(layout.program_dir.path()), testing::ElementsAre(fs::path(layout.program)));
    EXPECT_THAT(entries(layout.work_dir.path()), testing::ElementsAre(out_dir));
    EXPECT_THAT(layout.unpacked(), IsEmpty());
}

TEST(Packaged, AnErrorExitLeavesNothingBehind) {
    Layout layout;
    const ProgramResult r = run_program(scripted_run("abandon abandon abandon", layout.work_dir.path()), "",
                                        layout.work_dir.path(), layout.program);
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err,
                HasSubstr(catalog("fr", "cli/existing_mnemonic", {"validate_mnemonic", "err_invalid_mnemonic"})));
    EXPECT_THAT(layout.unpacked(), IsEmpty());
}

TEST(Packaged, AUsageErrorLeavesNothingBehind) {
    Layout layout;
    const ProgramResult r = run_program({"--language", "fr", "existing-mnemonic", "--no_such_option"}, "",
                                        layout.work_dir.path(), layout.program);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(layout.unpacked(), IsEmpty());
}

TEST(Packaged, TheUnpackFolderIsPrivateWhileTheRunWaitsAndGoesWithEverySignal) {
    struct Case {
        int signal_number;  // 0: the interrupt key typed on the terminal
        int status;
    };
    for (const Case& c : {Case{0, 130}, Case{SIGINT, 130}, Case{SIGHUP, 129}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE(c.signal_number);
        Layout layout;
        PtySession session({"--language", "fr", "existing-mnemonic"}, layout.work_dir.path(), layout.program);
        ASSERT_TRUE(
            session.expect(catalog("fr", "cli/existing_mnemonic", {"existing_mnemonic", "arg_mnemonic", "prompt"})))
            << session.output();
        const auto unpacked = layout.unpacked();
        ASSERT_THAT(unpacked, SizeIs(1));
        EXPECT_TRUE(unpacked.front().filename().string().starts_with("quelvar-"));
        struct stat st {};
        ASSERT_EQ(::stat(unpacked.front().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_TRUE(fs::is_regular_file(unpacked.front() / "quelvar/intl/fr/cli/existing_mnemonic.json"));
        EXPECT_TRUE(
            fs::is_regular_file(unpacked.front() / "quelvar/key_handling/key_derivation/word_lists/english.txt"));
        if (c.signal_number == 0) {
            session.interrupt();
        } else {
            ::kill(session.pid(), c.signal_number);
        }
        EXPECT_EQ(session.wait(), c.status);
        EXPECT_THAT(layout.unpacked(), IsEmpty());
    }
}
