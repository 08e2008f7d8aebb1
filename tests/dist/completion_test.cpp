// The bash, zsh and fish completions shipped in the release offer exactly the commands and options
// that the program accepts, one spelling each, as its help shows them, and bash the values of its
// tables for the options that take one of a list. zsh and fish are driven on a terminal, under
// tmux, as a user types: a command and an option completed with the tab key.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

// The path of `name` in the folders of PATH; empty when it is not installed.
std::string installed(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const auto candidate = std::filesystem::path(folder) / name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

const std::string DIST = std::string(QUELVAR_SOURCE_DIR) + "/dist";

// What `shell` offers after the program's name and `before` (the last word being completed,
// empty here): zsh through the word lists of its completion function, fish through its own
// completion of a command line.
Words offered(const std::string& shell, const std::vector<std::string>& before) {
    std::string line = "quelvar";
    for (const auto& word : before) line += " " + word;
    if (shell == "bash") {
        std::vector<std::string> words = {"quelvar"};
        words.insert(words.end(), before.begin(), before.end());
        words.emplace_back("");
        return complete(words);
    }
    std::string script;
    if (shell == "zsh") {
        const std::string command = before.size() > 2 ? before[2] : "";
        script = "source '" + DIST + "/_quelvar'; _quelvar_words '" + command + "'";
    } else {
        // Options are offered where a word starts with "-", commands where it does not.
        script = "source '" + DIST + "/quelvar.fish'; complete -C '" + line + " '; complete -C '" + line + " -'";
    }
    const std::vector<std::string> args = shell == "zsh" ? std::vector<std::string>{"-f", "-c", script}
                                                         : std::vector<std::string>{"--no-config", "-c", script};
    const ProgramResult r = run_program(args, "", std::filesystem::current_path(), installed(shell));
    if (r.status != 0) throw std::runtime_error(shell + " failed: " + r.err);
    return split(r.out);
}

// A shell on a terminal: tmux runs it on a private server, keys are typed into it, and the screen
// is read back.
class TerminalShell {
public:
    // `command`: the shell's command line, run through sh.
    explicit TerminalShell(const std::string& command) : socket_((dir_.path() / "tmux").string()) {
        tmux({"new-session", "-d", "-s", "s", "-x", "160", "-y", "40", command});
    }
    ~TerminalShell() { tmux({"kill-server"}); }
    TerminalShell(const TerminalShell&) = delete;
    TerminalShell& operator=(const TerminalShell&) = delete;

    void type(const std::string& text) { tmux({"send-keys", "-t", "s", "-l", "--", text}); }
    void press(const std::string& key) { tmux({"send-keys", "-t", "s", key}); }
    // The line of the cursor, without the blanks at its end.
    std::string cursor_line() {
        const std::string row = tmux({"display-message", "-p", "-t", "s", "#{cursor_y}"});
        std::istringstream screen(tmux({"capture-pane", "-p", "-t", "s"}));
        std::string line;
        for (int y = 0; y <= std::stoi(row) && std::getline(screen, line); ++y) {
        }
        return line.substr(0, line.find_last_not_of(' ') + 1);
    }
    // Waits up to a minute (the machine may be busy) for the cursor's line to read `expected`.
    bool line_reads(const std::string& expected) {
        for (int tries = 0; tries < 600; ++tries) {
            if (cursor_line() == expected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    std::string tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
        const ProgramResult r = run_program(args, "", dir_.path(), installed("tmux"));
        if (r.status != 0 && args[4] != "kill-server") throw std::runtime_error("tmux failed: " + r.err);
        return r.out;
    }
    quelvar::tests::TempDir dir_;
    std::string socket_;
};

// Types a command and an option in part, each followed by the tab key, in the shell behind
// `prompt`: each is completed and followed by a space, so a last key lands after them.
void completes_a_command_and_an_option(TerminalShell& shell, const std::string& prompt) {
    ASSERT_TRUE(shell.line_reads(prompt)) << shell.cursor_line();
    shell.type("quelvar check-k");
    shell.press("Tab");
    ASSERT_TRUE(shell.line_reads(prompt + " quelvar check-keystore")) << shell.cursor_line();
    shell.type("--keystore_p");
    shell.press("Tab");
    ASSERT_TRUE(shell.line_reads(prompt + " quelvar check-keystore --keystore_password")) << shell.cursor_line();
    shell.type("X");
    EXPECT_TRUE(shell.line_reads(prompt + " quelvar check-keystore --keystore_password X")) << shell.cursor_line();
    shell.press("C-u");
    shell.type("quelvar new-mnemonic --num");
    shell.press("Tab");
    shell.type("2");
    EXPECT_TRUE(shell.line_reads(prompt + " quelvar new-mnemonic --num_validators 2")) << shell.cursor_line();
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

namespace {

// What `shell` offers after the program's name, after each command, is what --help lists there,
// with the options that it does not list.
void expect_the_programs_words(const std::string& shell) {
    struct Case {
        std::string command;  // empty: the program itself
        Words hidden;         // options that --help does not list
    };
    for (const Case& c :
         {Case{"", {"--non_interactive"}}, Case{"new-mnemonic", {}}, Case{"existing-mnemonic", {"--mnemonic-password"}},
          Case{"generate-bls-to-execution-change", {"--mnemonic-password"}}, Case{"check-keystore", {}},
          Case{"generate-exit", {"--mnemonic-password"}}, Case{"generate-top-up-deposit", {"--mnemonic-password"}},
          Case{"check-deposit-data", {"--mnemonic-password"}}, Case{"show-qr", {}}}) {
        SCOPED_TRACE(c.command);
        std::vector<std::string> help_args = {"--language", "en"};
        if (!c.command.empty()) help_args.push_back(c.command);
        help_args.push_back("--help");
        Words expected = help_words(help_args, c.command.empty());
        ASSERT_FALSE(expected.empty());
        expected.insert(c.hidden.begin(), c.hidden.end());
        std::vector<std::string> before = {"--language", "en"};
        if (!c.command.empty()) before.push_back(c.command);
        EXPECT_EQ(offered(shell, before), expected);
    }
}

}  // namespace

TEST(BashCompletion, OffersTheCommandsAndOptionsOfTheProgramAndTheHiddenOnes) { expect_the_programs_words("bash"); }

TEST(ZshCompletion, OffersTheCommandsAndOptionsOfTheProgramAndTheHiddenOnes) {
    if (installed("zsh").empty()) GTEST_SKIP() << "zsh is not installed (scripts/bootstrap installs it)";
    expect_the_programs_words("zsh");
}

TEST(FishCompletion, OffersTheCommandsAndOptionsOfTheProgramAndTheHiddenOnes) {
    if (installed("fish").empty()) GTEST_SKIP() << "fish is not installed (scripts/bootstrap installs it)";
    expect_the_programs_words("fish");
}

TEST(ZshCompletion, CompletesACommandAndAnOptionOnATerminal) {
    if (installed("zsh").empty() || installed("tmux").empty()) GTEST_SKIP() << "zsh or tmux is not installed";
    const std::string functions = "/usr/share/zsh/functions/Completion";
    const std::string bin = std::filesystem::path(QUELVAR_BINARY).parent_path().string();
    quelvar::tests::TempDir home;
    // The completion system with the completion found on $fpath as an installed one is; only the
    // base functions besides, which keeps compinit quick.
    std::ofstream(home.path() / ".zshrc") << "fpath=('" << DIST << "' " << functions << " " << functions
                                          << "/Base)\nautoload -Uz compinit\ncompinit -u -D\nPS1='zsh> '\n";
    TerminalShell shell("env -i HOME='" + home.path().string() + "' ZDOTDIR='" + home.path().string() +
                        "' TERM=xterm PATH='" + bin + ":/usr/bin:/bin' zsh -d -i");
    completes_a_command_and_an_option(shell, "zsh>");
}

TEST(FishCompletion, CompletesACommandAndAnOptionOnATerminal) {
    if (installed("fish").empty() || installed("tmux").empty()) GTEST_SKIP() << "fish or tmux is not installed";
    const std::string bin = std::filesystem::path(QUELVAR_BINARY).parent_path().string();
    quelvar::tests::TempDir home;
    // Completions are looked up in $fish_complete_path, as an installed one is, for a command
    // found on PATH.
    TerminalShell shell("env -i HOME='" + home.path().string() + "' TERM=xterm PATH='" + bin +
                        ":/usr/bin:/bin' fish --no-config -C 'set -g fish_complete_path " + DIST +
                        " $fish_complete_path; function fish_prompt; echo \"fish> \"; end'");
    completes_a_command_and_an_option(shell, "fish>");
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
    EXPECT_EQ(complete({"quelvar", "sh"}), Words({"show-qr"}));
    EXPECT_EQ(complete({"quelvar", "show-qr", "--"}), Words({"--file", "--qr_folder", "--help"}));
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
    EXPECT_EQ(complete({"quelvar", "show-qr", "--file", (dir.path() / "dep").string()}),
              Words({(dir.path() / "deposit_data-1.json").string()}));
    std::filesystem::create_directory(dir.path() / "codes");
    EXPECT_EQ(complete({"quelvar", "show-qr", "--qr_folder", (dir.path() / "").string()}),
              Words({(dir.path() / "codes").string()}));
}
