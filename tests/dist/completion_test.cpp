// The bash completion shipped in the release offers exactly the commands and options that the
// program accepts, and the values of its tables for the options that take one of a list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quelvar/protocol/settings.hpp"
#include "quelvar/text/languages.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace languages = quelvar::text::languages;
using quelvar::tests::ProgramResult;
using quelvar::tests::run_program;

namespace {

using Words = std::set<std::string>;

Words split(const std::string& text) {
    std::istringstream in(text);
    Words words;
    for (std::string word; in >> word;) words.insert(word);
    return words;
}

// What the completion offers for the command line `words`, the last one being completed.
Words complete(const std::vector<std::string>& words) {
    std::string array;
    for (const auto& word : words) array += " '" + word + "'";
    const std::string script =
        "source '" + std::string(QUELVAR_SOURCE_DIR) + "/dist/quelvar.bash-completion'; COMP_WORDS=(" + array +
        "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; _quelvar; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const ProgramResult r = run_program({"-c", script}, "", std::filesystem::current_path(), "/bin/bash");
    if (r.status != 0) throw std::runtime_error("bash failed: " + r.err);
    return split(r.out);
}

// The options that `--help` lists, and the command names when `commands` is set.
Words help_words(const std::vector<std::string>& args, bool commands) {
    const ProgramResult r = run_program(args, "");
    if (r.status != 0) throw std::runtime_error("--help failed: " + r.err);
    Words words;
    std::istringstream in(r.out);
    bool in_commands = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "Commands:") in_commands = true;
        if (!line.starts_with("  ") || line.size() < 3 || line[2] == ' ') continue;
        const std::string first = line.substr(2, line.find(' ', 2) - 2);
        if (first.starts_with("--") || (commands && in_commands)) words.insert(first);
    }
    return words;
}

Words keys_of(const languages::OptionTable& table) {
    Words keys;
    for (const auto& row : table) keys.insert(row.first);
    return keys;
}

}  // namespace

TEST(BashCompletion, OffersTheCommandsAndOptionsOfTheProgramAndTheHiddenOnes) {
    struct Case {
        std::string command;  // empty: the program itself
        Words hidden;         // options that --help does not list
    };
    for (const Case& c :
         {Case{"", {"--non_interactive"}}, Case{"new-mnemonic", {}}, Case{"existing-mnemonic", {"--mnemonic-password"}},
          Case{"generate-bls-to-execution-change", {"--mnemonic-password"}}, Case{"check-keystore", {}},
          Case{"generate-exit", {"--mnemonic-password"}}, Case{"generate-top-up-deposit", {"--mnemonic-password"}},
          Case{"check-deposit-data", {"--mnemonic-password"}}}) {
        SCOPED_TRACE(c.command);
        std::vector<std::string> help_args = {"--language", "en"};
        if (!c.command.empty()) help_args.push_back(c.command);
        help_args.push_back("--help");
        Words expected = help_words(help_args, c.command.empty());
        ASSERT_FALSE(expected.empty());
        expected.insert(c.hidden.begin(), c.hidden.end());
        std::vector<std::string> line = {"quelvar", "--language", "en"};
        if (!c.command.empty()) line.push_back(c.command);
        line.push_back("");
        EXPECT_EQ(complete(line), expected);
    }
}

TEST(BashCompletion, OffersTheValuesOfTheProgramsTables) {
    const auto chains = quelvar::protocol::settings::chain_names();
    EXPECT_EQ(complete({"quelvar", "--language", ""}), keys_of(languages::INTL_LANG_OPTIONS()));
    EXPECT_EQ(complete({"quelvar", "new-mnemonic", "--mnemonic_language", ""}),
              keys_of(languages::MNEMONIC_LANG_OPTIONS()));
    EXPECT_EQ(complete({"quelvar", "existing-mnemonic", "--chain", ""}), Words(chains.begin(), chains.end()));
    EXPECT_EQ(complete({"quelvar", "existing-mnemonic", "--chain", "se"}), Words({"sepolia"}));
    EXPECT_EQ(complete({"quelvar", "existing-mnemonic", "--keystore_password", ""}), Words());
    EXPECT_EQ(complete({"quelvar", "existing-mnemonic", "--num"}), Words({"--num_validators"}));
    EXPECT_EQ(complete({"quelvar", "check-deposit-data", "--chain", "ho"}), Words({"hoodi"}));
    EXPECT_EQ(complete({"quelvar", "generate-exit", "--chain", "ho"}), Words({"hoodi"}));
    EXPECT_EQ(complete({"quelvar", "generate-exit", "--epoch", ""}), Words());
    EXPECT_EQ(complete({"quelvar", "generate-exit", "--key"}), Words({"--keystore", "--keystore_password"}));
    EXPECT_EQ(complete({"quelvar", "check-keystore", "--keystore_password", ""}), Words());
    EXPECT_EQ(complete({"quelvar", "check-keystore", "--key"}), Words({"--keystore", "--keystore_password"}));
    EXPECT_EQ(complete({"quelvar", "check-"}), Words({"check-deposit-data", "check-keystore"}));
}

// The keystore to check is a file: its name is completed from the files and folders there.
TEST(BashCompletion, OffersFileNamesForTheKeystore) {
    const quelvar::tests::TempDir dir;
    const std::string base = dir.path().string();
    std::filesystem::create_directory(dir.path() / "keys");
    for (const char* name : {"keystore-m_12381_3600_0_0_0-1700000000.json",
                             "keystore-m_12381_3600_1_0_0-1700000000.json", "deposit_data-1700000000.json"}) {
        std::ofstream(dir.path() / name) << "{}";
    }
    EXPECT_EQ(complete({"quelvar", "check-keystore", "--keystore", base + "/keystore-m_12381_3600_0"}),
              Words({base + "/keystore-m_12381_3600_0_0_0-1700000000.json"}));
    EXPECT_EQ(complete({"quelvar", "check-keystore", "--keystore", base + "/k"}),
              Words({base + "/keys", base + "/keystore-m_12381_3600_0_0_0-1700000000.json",
                     base + "/keystore-m_12381_3600_1_0_0-1700000000.json"}));
}

// The file to check and the keystore of a top-up are completed from the file names of the folder.
TEST(BashCompletion, OffersFileNamesForTheFileToCheckAndTheKeystore) {
    quelvar::tests::TempDir dir;
    std::ofstream(dir.path() / "deposit_data-1.json") << "[]";
    std::ofstream(dir.path() / "keystore-m_12381_3600_0_0_0-1.json") << "{}";
    EXPECT_EQ(complete({"quelvar", "check-deposit-data", "--file", (dir.path() / "dep").string()}),
              Words({(dir.path() / "deposit_data-1.json").string()}));
    EXPECT_EQ(complete({"quelvar", "generate-top-up-deposit", "--keystore", (dir.path() / "key").string()}),
              Words({(dir.path() / "keystore-m_12381_3600_0_0_0-1.json").string()}));
}
