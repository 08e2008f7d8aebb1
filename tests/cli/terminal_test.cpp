// The terminal on every way a run ends: the end-of-input key and the interrupt key at each prompt
// of every command, the other signals at hidden prompts and key-press waits, and the alternate
// screen that keeps a new mnemonic out of the scrollback. The built program runs on a
// pseudo-terminal, or behind pipes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/credentials.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/text/text.hpp"
#include "quelvar/text/unicode.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace fs = std::filesystem;
namespace credentials = quelvar::credentials;
namespace settings = quelvar::protocol::settings;
using quelvar::tests::catalog;
using quelvar::tests::crlf;
using quelvar::tests::entries;
using quelvar::tests::hex_of;
using quelvar::tests::PtySession;
using quelvar::tests::shown;
using quelvar::tests::TempDir;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;

namespace {

const std::string ENTER_ALTERNATE_SCREEN = "\033[?1049h";
const std::string LEAVE_ALTERNATE_SCREEN = "\033[?1049l";
const std::string CLEAR_SCREEN = "\033[2J\033[1;1H";

// The published BIP-39 English vector of all-zero entropy.
constexpr std::string_view ZERO_MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
constexpr std::string_view KEYSTORE_PASSWORD = "final-password-2";
// A published address with its mixed-case checksum.
constexpr std::string_view CHECKSUM_ADDRESS = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";

std::string gk(std::string_view key, std::string_view member) {
    return catalog("en", "cli/generate_keys", {"generate_keys_arguments_decorator", key, member});
}
std::string nm(std::string_view key) { return catalog("en", "cli/new_mnemonic", {"new_mnemonic", key}); }
std::string em(std::string_view key, std::string_view member) {
    return catalog("en", "cli/existing_mnemonic", {"existing_mnemonic", key, member});
}

std::string line(std::string_view text) { return std::string(text) + "\r"; }

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// new-mnemonic with everything but the keystore password on the command line.
// clang-format off
const std::vector<std::string> NEW_MNEMONIC = {"--language", "en", "new-mnemonic",
                                               "--mnemonic_language", "english",
                                               "--num_validators", "1",
                                               "--chain", "mainnet"};
// clang-format on

std::vector<std::string> without(std::vector<std::string> args, const std::string& option) {
    const auto at = std::find(args.begin(), args.end(), option);
    if (at != args.end()) args.erase(at, at + 2);
    return args;
}

const std::string PASSWORD_PROMPT = shown(gk("keystore_password", "prompt"));
const std::string PASSWORD_CONFIRM = shown(gk("keystore_password", "confirm"));
const std::string PRESENTATION = nm("msg_mnemonic_presentation");
const std::string PRESS_KEY = nm("msg_press_any_key");
const std::string RETYPE = crlf(nm("msg_mnemonic_retype_prompt") + "\n\n");

// Text to wait for, then what to type.
struct Step {
    std::string expect, send;
};
// The steps of new-mnemonic from the keystore password to the mnemonic on the screen.
const std::vector<Step> TO_THE_MNEMONIC = {{PASSWORD_PROMPT, line(KEYSTORE_PASSWORD)},
                                           {PASSWORD_CONFIRM, line(KEYSTORE_PASSWORD)}};

// Runs the steps; the first text that did not appear, empty when every one did.
std::string drive(PtySession& session, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        if (!session.expect(step.expect)) return step.expect;
        session.send(step.send);
    }
    return "";
}

// The mnemonic of the last presentation: alone between blank lines before the key-press text.
std::optional<std::string> shown_mnemonic(const std::string& out) {
    const auto key = out.rfind(PRESS_KEY);
    const auto start = out.rfind(PRESENTATION, key);
    if (key == std::string::npos || start == std::string::npos) return std::nullopt;
    const std::string frame = "\r\n\r\n\r\n";
    const auto first = start + PRESENTATION.size();
    const std::string between = out.substr(first, key - first);
    if (!between.starts_with(frame) || !between.ends_with(frame) || between.size() <= 2 * frame.size()) {
        return std::nullopt;
    }
    return between.substr(frame.size(), between.size() - 2 * frame.size());
}

// True when every occurrence of `text` lies after an enter-alternate-screen sequence and before
// the next leave sequence.
bool only_on_the_alternate_screen(const std::string& out, const std::string& text) {
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
        const auto enter = out.rfind(ENTER_ALTERNATE_SCREEN, at);
        if (enter == std::string::npos) return false;
        const auto leave = out.find(LEAVE_ALTERNATE_SCREEN, enter);
        if (leave == std::string::npos || leave < at) return false;
    }
    return true;
}

struct PipedResult {
    int status = -1;
    std::string out, err;
};

// Runs the built program in `cwd` with `input` written into a pipe as standard input and its
// output read from pipes, so that none of its streams is a terminal.
PipedResult run_behind_pipes(const std::vector<std::string>& args, const std::string& input, const fs::path& cwd) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Without a controlling terminal, as in a script: the program has nowhere to send what it
        // keeps off a redirected output, whatever terminal the tests run from.
        ::setsid();
        if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0 || ::chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        std::vector<char*> argv;
        const std::string program = QUELVAR_BINARY;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    for (int fd : {in[0], out[1], err[1]}) ::close(fd);
    // The input is small enough for the pipe's buffer, so it is written whole before reading.
    if (::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        throw std::runtime_error("write to pipe failed");
    }
    ::close(in[1]);
    auto slurp = [](int fd) {
        std::string text;
        char buffer[4096];
        for (;;) {
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return text;
    };
    PipedResult result;
    result.out = slurp(out[0]);
    result.err = slurp(err[0]);
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return result;
}

// The BLS withdrawal credentials of key 0 of ZERO_MNEMONIC, as hex.
std::string zero_mnemonic_bls_credentials() {
    return hex_of(credentials::Credential({.mnemonic = ZERO_MNEMONIC,
                                           .mnemonic_password = "",
                                           .index = 0,
                                           .amount = quelvar::protocol::constants::MAX_DEPOSIT_AMOUNT,
                                           .chain_setting = settings::get_chain_setting(settings::MAINNET)})
                      .withdrawal_credentials());
}

// The chains offered at a chain prompt, and the default.
const std::string CHAIN_CHOICES = " ['mainnet', 'goerli', 'sepolia', 'zhejiang', 'hoodi'] [mainnet]: ";

// The keystore that the commands reading one are given: the standard's PBKDF2 keystore. No run
// here gets past its password.
const std::string KEYSTORE_FILE = "keystore.json";

// A text of the English catalog of `module`, whose section bears the module's name.
std::string text_of(std::string_view module, std::vector<std::string_view> keys) {
    const std::string_view section = module.substr(module.find('/') + 1);
    keys.insert(keys.begin(), section);
    return catalog("en", module, keys);
}

// How a prompt reads the answer, which decides the terminal's mode while it waits.
enum class Reading {
    Line,        // echo and line mode on
    HiddenLine,  // echo off
    KeyPress,    // echo and line mode off
};

// A place where a run waits for the user.
struct Place {
    std::string name;
    std::vector<std::string> args;
    std::vector<Step> before{};  // the answers that lead to it
    std::string at;              // the prompt's text, up to where the answer would go
    Reading reading = Reading::Line;
    bool alternate = false;     // on the alternate screen, with the new mnemonic shown
    bool published = false;     // the command's files are in place when the run waits here
    bool every_signal = false;  // also ended by the quit key, a hang-up and termination
};

// Every kind of prompt, and the prompts of each command that reads from the user.
std::vector<Place> places() {
    const auto ge = [](std::string_view key, std::string_view member = {}) {
        if (member.empty()) return text_of("cli/generate_exit", {key});
        return text_of("cli/generate_exit", {key, member});
    };
    const auto top_up = [](std::string_view key) { return text_of("cli/generate_top_up_deposit", {key, "prompt"}); };
    const auto change = [](std::string_view key) {
        return text_of("cli/generate_bls_to_execution_change", {key, "prompt"});
    };
    const std::string mnemonic_prompt = shown(em("arg_mnemonic", "prompt"));

    std::vector<Step> to_the_retype_prompt = TO_THE_MNEMONIC;
    to_the_retype_prompt.push_back({PRESS_KEY, "x"});
    // clang-format off
    const std::vector<std::string> change_run = {
        "--language", "en", "generate-bls-to-execution-change",
        "--chain", "mainnet", "--mnemonic", std::string(ZERO_MNEMONIC), "--validator_start_index", "0",
        "--validator_indices", "9", "--bls_withdrawal_credentials_list", zero_mnemonic_bls_credentials()};
    std::vector<std::string> finished_change = change_run;
    finished_change.insert(finished_change.begin() + 2, "--non_interactive");
    finished_change.insert(finished_change.end(), {"--execution_address", std::string(CHECKSUM_ADDRESS)});
    const std::vector<std::string> exit_run = {"--language", "en", "generate-exit"};
    const std::vector<std::string> exit_keystore_run = {"--language", "en", "generate-exit", "--keystore", KEYSTORE_FILE};
    const std::vector<std::string> top_up_run = {"--language", "en", "generate-top-up-deposit"};
    const std::vector<std::string> top_up_mnemonic_run = {"--language", "en", "generate-top-up-deposit",
                                                          "--mnemonic", std::string(ZERO_MNEMONIC)};
    const std::vector<std::string> top_up_keystore_run = {"--language", "en", "generate-top-up-deposit",
                                                          "--keystore", KEYSTORE_FILE,
                                                          "--zel1_withdrawal_address", std::string(CHECKSUM_ADDRESS)};
    const std::vector<std::string> check_keystore_run = {"--language", "en", "check-keystore"};
    // clang-format on
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const Step exit_chain{ge("arg_chain", "prompt") + CHAIN_CHOICES, "\r"};
    const Step exit_mnemonic{mnemonic_prompt, line(ZERO_MNEMONIC)};
    const Step exit_start{shown(ge("arg_validator_start_index", "prompt"), "0"), "\r"};
    const Step exit_indices{shown(ge("arg_validator_indices", "prompt")), line("5")};
    // The question after the review of what will be signed, with the yes word filled in.
    std::string confirm = text_of("cli/review", {"msg_confirm"});
    confirm.replace(confirm.find("{yes}"), 5, text_of("cli/review", {"msg_yes"}));
    const Step answer_yes{shown(confirm), line("yes")};

    return {
        // new-mnemonic
        {"new-mnemonic: mnemonic language choice", without(NEW_MNEMONIC, "--mnemonic_language"), {}, "'] [english]: "},
        {"new-mnemonic: chain choice", without(NEW_MNEMONIC, "--chain"), {}, CHAIN_CHOICES},
        {"new-mnemonic: asked again after a refused answer",
         without(NEW_MNEMONIC, "--num_validators"),
         {{shown(gk("num_validators", "prompt")), line("0")}},
         shown(gk("num_validators", "prompt"))},
        {.name = "new-mnemonic: hidden keystore password",
         .args = NEW_MNEMONIC,
         .at = PASSWORD_PROMPT,
         .reading = Reading::HiddenLine,
         .every_signal = true},
        {.name = "new-mnemonic: hidden confirmation",
         .args = NEW_MNEMONIC,
         .before = {{PASSWORD_PROMPT, line(KEYSTORE_PASSWORD)}},
         .at = PASSWORD_CONFIRM,
         .reading = Reading::HiddenLine,
         .every_signal = true},
        {.name = "new-mnemonic: key-press wait with the mnemonic shown",
         .args = NEW_MNEMONIC,
         .before = TO_THE_MNEMONIC,
         .at = PRESS_KEY,
         .reading = Reading::KeyPress,
         .alternate = true,
         .every_signal = true},
        {.name = "new-mnemonic: typing the mnemonic back",
         .args = NEW_MNEMONIC,
         .before = to_the_retype_prompt,
         .at = RETYPE,
         .alternate = true,
         .every_signal = true},
        // existing-mnemonic
        {"existing-mnemonic: interface language choice", {"existing-mnemonic"}, {}, "'12. 简体中文'] [English]: "},
        {"existing-mnemonic: mnemonic, plain text", {"--language", "en", "existing-mnemonic"}, {}, mnemonic_prompt},
        {"existing-mnemonic: number with a default",
         {"--language", "en", "existing-mnemonic"},
         {{mnemonic_prompt, line(ZERO_MNEMONIC)}},
         shown(em("arg_validator_start_index", "prompt"), "0")},
        {"existing-mnemonic: confirmation",
         {"--language", "en", "existing-mnemonic"},
         {{mnemonic_prompt, line(ZERO_MNEMONIC)}, {shown(em("arg_validator_start_index", "prompt"), "0"), "\r"}},
         shown(em("arg_validator_start_index", "confirm"))},
        // generate-bls-to-execution-change
        {"generate-bls-to-execution-change: execution address", change_run, {}, shown(change("arg_execution_address"))},
        {.name = "generate-bls-to-execution-change: key-press wait at the end",
         .args = finished_change,
         .at = text_of("cli/generate_bls_to_execution_change", {"msg_pause"}).substr(1),
         .reading = Reading::KeyPress,
         .published = true},
        // generate-exit
        {"generate-exit: chain", exit_run, {}, exit_chain.expect},
        {"generate-exit: mnemonic", exit_run, {exit_chain}, exit_mnemonic.expect},
        {"generate-exit: key start index", exit_run, {exit_chain, exit_mnemonic}, exit_start.expect},
        {"generate-exit: validator indices", exit_run, {exit_chain, exit_mnemonic, exit_start}, exit_indices.expect},
        {.name = "generate-exit: keystore password",
         .args = exit_keystore_run,
         .before = {exit_chain},
         .at = shown(ge("arg_keystore_password", "prompt")),
         .reading = Reading::HiddenLine},
        {"generate-exit: confirmation before signing",
         exit_run,
         {exit_chain, exit_mnemonic, exit_start, exit_indices},
         answer_yes.expect},
        {.name = "generate-exit: key-press wait at the end",
         .args = exit_run,
         .before = {exit_chain, exit_mnemonic, exit_start, exit_indices, answer_yes},
         .at = ge("msg_pause").substr(1),
         .reading = Reading::KeyPress,
         .published = true},
        // generate-top-up-deposit
        {"generate-top-up-deposit: mnemonic", top_up_run, {}, mnemonic_prompt},
        {"generate-top-up-deposit: start index",
         top_up_mnemonic_run,
         {},
         shown(top_up("arg_validator_start_index"), "0")},
        {"generate-top-up-deposit: number of validators",
         with(top_up_mnemonic_run, {"--validator_start_index", "0"}),
         {},
         shown(top_up("arg_num_validators"))},
        {"generate-top-up-deposit: amount",
         with(top_up_mnemonic_run, {"--validator_start_index", "0", "--num_validators", "1"}),
         {},
         shown(top_up("arg_amount"))},
        {"generate-top-up-deposit: chain",
         with(top_up_mnemonic_run, {"--validator_start_index", "0", "--num_validators", "1", "--amount", "1"}),
         {},
         top_up("arg_chain") + CHAIN_CHOICES},
        {"generate-top-up-deposit: confirmation before signing",
         with(top_up_mnemonic_run,
              {"--validator_start_index", "0", "--num_validators", "1", "--amount", "1", "--chain", "mainnet"}),
         {},
         answer_yes.expect},
        {.name = "generate-top-up-deposit: keystore password",
         .args = top_up_keystore_run,
         .at = shown(top_up("arg_keystore_password")),
         .reading = Reading::HiddenLine},
        // check-keystore
        {"check-keystore: keystore file",
         check_keystore_run,
         {},
         shown(text_of("cli/check_keystore", {"arg_keystore", "prompt"}))},
        {.name = "check-keystore: hidden keystore password",
         .args = with(check_keystore_run, {"--keystore", KEYSTORE_FILE}),
         .at = shown(text_of("cli/check_keystore", {"arg_keystore_password", "prompt"})),
         .reading = Reading::HiddenLine,
         .every_signal = true},
        // check-deposit-data
        {"check-deposit-data: file",
         {"--language", "en", "check-deposit-data"},
         {},
         shown(text_of("cli/check_deposit_data", {"arg_file", "prompt"}))},
        {"check-deposit-data: chain of the file",
         {"--language", "en", "check-deposit-data", "--file", "deposit_data.json"},
         {},
         text_of("cli/check_deposit_data", {"arg_chain", "prompt"}) + CHAIN_CHOICES},
        // show-qr
        {"show-qr: file", {"--language", "en", "show-qr"}, {}, shown(text_of("cli/show_qr", {"arg_file", "prompt"}))},
    };
}

// The folder that a command writes into, under the folder it runs in; empty for the checks.
std::string output_folder(const std::vector<std::string>& args) {
    namespace constants = quelvar::protocol::constants;
    const std::pair<std::string_view, std::string_view> folders[] = {
        {"new-mnemonic", constants::DEFAULT_VALIDATOR_KEYS_FOLDER_NAME},
        {"existing-mnemonic", constants::DEFAULT_VALIDATOR_KEYS_FOLDER_NAME},
        {"generate-bls-to-execution-change", constants::DEFAULT_BLS_TO_EXECUTION_CHANGES_FOLDER_NAME},
        {"generate-exit", constants::DEFAULT_VOLUNTARY_EXITS_FOLDER_NAME},
        {"generate-top-up-deposit", constants::DEFAULT_TOP_UP_DEPOSITS_FOLDER_NAME}};
    for (const auto& [command, folder] : folders) {
        if (std::find(args.begin(), args.end(), command) != args.end()) return std::string(folder);
    }
    return "";
}

// A way of ending a run: the end-of-input key ends it with 1, a signal n with 128 + n.
struct Ending {
    std::string name;
    int status;
    std::string key;    // typed on the terminal; empty for a signal sent by another process
    int signal_number;  // sent when there is no key
    bool everywhere;    // at every place, not only where `every_signal` is set
};

}  // namespace

// The end-of-input key and the interrupt key at every prompt of every command that asks, and the
// quit key, a hang-up and termination at hidden prompts and key-press waits: the run ends at once
// with status 1 for the end of input and 128 + n for signal n, echo and line mode come back, the
// normal screen too, "Aborted!" is the last line, and the output folder holds nothing of the run
// (no file, no hidden staging folder) unless its files were published before the prompt.
TEST(Terminal, EndOfInputAndSignalsAtEveryPromptOfEveryCommand) {
    const std::string keystore_text =
        quelvar::tests::load_vectors("key_handling/keystore/bls-keystores.json")["keystores"][1].dump();
    const std::vector<Ending> endings = {{"end of input", 1, "\x04", 0, true},
                                         {"interrupt key", 128 + SIGINT, "\x03", 0, true},
                                         {"quit key", 128 + SIGQUIT, "\x1c", 0, false},
                                         {"hang-up", 128 + SIGHUP, "", SIGHUP, false},
                                         {"termination", 128 + SIGTERM, "", SIGTERM, false}};
    for (const Place& place : places()) {
        for (const Ending& ending : endings) {
            if (!ending.everywhere && !place.every_signal) continue;
            SCOPED_TRACE(place.name + ", " + ending.name);
            TempDir dir;
            const fs::path base = fs::canonical(dir.path());
            std::ofstream(base / KEYSTORE_FILE) << keystore_text;
            PtySession session(place.args, base);
            ASSERT_THAT(drive(session, place.before), IsEmpty()) << session.output();
            ASSERT_TRUE(session.expect(place.at, std::chrono::seconds(60))) << session.output();
            EXPECT_EQ(session.echo_on(), place.reading == Reading::Line);
            EXPECT_EQ(session.line_mode_on(), place.reading != Reading::KeyPress);

            const auto start = std::chrono::steady_clock::now();
            if (ending.key.empty()) {
                session.signal(ending.signal_number);
            } else {
                session.send(ending.key);
            }
            EXPECT_EQ(session.wait(std::chrono::seconds(10)), ending.status);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
            EXPECT_TRUE(session.echo_on());
            EXPECT_TRUE(session.line_mode_on());

            const std::string& out = session.output();
            const std::string tail = out.substr(out.rfind(place.at) + place.at.size());
            const std::string leave = place.alternate ? LEAVE_ALTERNATE_SCREEN : "";
            if (ending.status == 1) {
                // After the prompt come only its line end(s), then the normal screen and "Aborted!".
                EXPECT_EQ(tail, std::string(place.reading == Reading::HiddenLine ? "\r\n\r\n" : "\r\n") + leave +
                                    "Aborted!\r\n");
            } else {
                EXPECT_THAT(tail, EndsWith(leave + "\r\nAborted!\r\n"));
            }
            EXPECT_EQ(count(out, ENTER_ALTERNATE_SCREEN), place.alternate ? 1U : 0U);
            EXPECT_EQ(count(out, LEAVE_ALTERNATE_SCREEN), place.alternate ? 1U : 0U);
            if (place.alternate) {
                const auto mnemonic = shown_mnemonic(out);
                ASSERT_TRUE(mnemonic.has_value()) << out;
                EXPECT_TRUE(only_on_the_alternate_screen(out, *mnemonic)) << out;
            }
            EXPECT_THAT(out, Not(HasSubstr(std::string(KEYSTORE_PASSWORD))));

            // Nothing of the run is left, except the files that it published before waiting.
            const std::string folder = output_folder(place.args);
            std::vector<fs::path> expected = {base / KEYSTORE_FILE};
            if (place.published) expected.push_back(base / folder);
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(entries(base), expected);
            if (!folder.empty()) {
                EXPECT_THAT(entries(base / folder, ".quelvar-staging-"), IsEmpty());
                EXPECT_THAT(entries(base / folder), SizeIs(place.published ? 1U : 0U));
            }
        }
    }
}

// Behind pipes the mnemonic is written as plain text: no screen switch and no clearing.
TEST(Terminal, NewMnemonicBehindPipesWritesNoEscapeSequences) {
    TempDir dir;
    const std::string password(KEYSTORE_PASSWORD);
    const auto r = run_behind_pipes(NEW_MNEMONIC, password + "\n" + password + "\nnot the mnemonic\n", dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Aborted!\n");
    EXPECT_THAT(r.out, Not(HasSubstr("\033")));
    // Shown twice: once at first and again after the wrong answer.
    EXPECT_EQ(count(r.out, PRESENTATION + "\n\n\n"), 2U);
    const auto start = r.out.find(PRESENTATION + "\n\n\n") + PRESENTATION.size() + 3;
    const std::string mnemonic = r.out.substr(start, r.out.find('\n', start) - start);
    EXPECT_EQ(std::count(mnemonic.begin(), mnemonic.end(), ' '), 23) << mnemonic;
    EXPECT_THAT(r.out, Not(HasSubstr(PRESS_KEY)));
}

namespace {

// The words of a mnemonic list, one a line.
std::vector<std::string> word_list(const std::string& name) {
    std::ifstream file(fs::path(QUELVAR_SOURCE_DIR) / "quelvar/key_handling/key_derivation/word_lists" /
                       (name + ".txt"));
    std::vector<std::string> words;
    for (std::string word; std::getline(file, word);) {
        if (!word.empty()) words.push_back(word);
    }
    return words;
}

// The lines of the last mnemonic shown: between the blank lines that frame it before the
// key-press text.
std::vector<std::string> shown_mnemonic_lines(const std::string& out) {
    const std::string frame = "\r\n\r\n\r\n";
    const auto key = out.rfind(PRESS_KEY);
    if (key == std::string::npos || key < frame.size() || out.compare(key - frame.size(), frame.size(), frame) != 0) {
        return {};
    }
    const auto end = key - frame.size();
    const auto start = out.rfind(frame, end - 1);
    if (start == std::string::npos) return {};
    std::vector<std::string> lines;
    for (auto at = start + frame.size();;) {
        const auto line_end = out.find("\r\n", at);
        if (line_end == std::string::npos || line_end >= end) {
            lines.push_back(out.substr(at, end - at));
            return lines;
        }
        lines.push_back(out.substr(at, line_end - at));
        at = line_end + 2;
    }
}

}  // namespace

// On a terminal narrower than the mnemonic, its lines break between words: every line fits,
// every piece is a whole word of the list, and all 24 are there. On a wide terminal the screen
// is as it always was: the text, then the mnemonic on one line.
TEST(Terminal, TheMnemonicScreenBreaksBetweenWordsOnANarrowTerminal) {
    const auto list = word_list("english");
    for (const std::size_t columns : std::initializer_list<std::size_t>{40, 60, 400}) {
        SCOPED_TRACE(columns);
        TempDir dir;
        PtySession session(NEW_MNEMONIC, quelvar::tests::PtySettings{.cwd = fs::canonical(dir.path()),
                                                                     .columns = static_cast<unsigned short>(columns)});
        ASSERT_THAT(drive(session, TO_THE_MNEMONIC), IsEmpty()) << session.output();
        ASSERT_TRUE(session.expect(PRESS_KEY)) << session.output();
        const auto lines = shown_mnemonic_lines(session.output());
        ASSERT_FALSE(lines.empty()) << session.output();
        std::size_t words = 0;
        for (const std::string& shown_line : lines) {
            EXPECT_LE(shown_line.size(), columns) << shown_line;
            for (const auto word : quelvar::text::split(shown_line, {" "})) {
                EXPECT_NE(std::find(list.begin(), list.end(), word), list.end())
                    << "'" << word << "' in " << shown_line;
                ++words;
            }
        }
        EXPECT_EQ(words, 24U);
        const std::string& out = session.output();
        const auto screen = out.rfind(CLEAR_SCREEN);
        const auto key = out.rfind(PRESS_KEY);
        ASSERT_LT(screen, key);
        const std::string above = out.substr(screen + CLEAR_SCREEN.size(), key - screen - CLEAR_SCREEN.size());
        if (columns == 400) {
            EXPECT_THAT(lines, SizeIs(1U));
            EXPECT_EQ(above, PRESENTATION + "\r\n\r\n\r\n" + lines.front() + "\r\n\r\n\r\n");
        } else {
            EXPECT_GT(lines.size(), 1U);
            // The text above it breaks between words too: its lines fit, and joined again by
            // the spaces that the breaks took they make the text.
            const std::string presentation = above.substr(0, above.find("\r\n\r\n\r\n"));
            std::string joined;
            for (const auto text_line : quelvar::text::split(presentation, {"\r\n"})) {
                EXPECT_LE(quelvar::text::unicode::display_width(text_line), columns) << text_line;
                joined += (joined.empty() ? "" : " ") + std::string(text_line);
            }
            EXPECT_EQ(joined, PRESENTATION);
        }
        session.send("x");
        ASSERT_TRUE(session.expect(RETYPE));
        session.end_input();
        EXPECT_EQ(session.wait(), 1);
    }
}

// With standard output redirected to a file, the mnemonic, the prompts and the key press are on
// the controlling terminal; the file keeps the rest and holds no word of the mnemonic. The
// mnemonic is Chinese, so that no word of it can stand in the English texts by chance.
TEST(Terminal, RedirectedOutputLeavesTheMnemonicOnTheTerminal) {
    TempDir dir, logs;
    const fs::path log = logs.path() / "log";
    const std::vector<std::string> args = {
        "--language", "en",      "new-mnemonic", "--mnemonic_language", "chinese_simplified", "--num_validators",
        "1",          "--chain", "mainnet"};
    PtySession session(args, quelvar::tests::PtySettings{.cwd = fs::canonical(dir.path()), .output_file = log});
    ASSERT_THAT(drive(session, TO_THE_MNEMONIC), IsEmpty()) << session.output();
    ASSERT_TRUE(session.expect(PRESS_KEY)) << session.output();
    const auto lines = shown_mnemonic_lines(session.output());
    ASSERT_THAT(lines, SizeIs(1U)) << session.output();
    const auto words = quelvar::text::split(lines.front(), {"\u3000", " "});
    ASSERT_THAT(words, SizeIs(24U)) << lines.front();
    EXPECT_THAT(session.output(), HasSubstr(ENTER_ALTERNATE_SCREEN));
    session.send("x");
    ASSERT_TRUE(session.expect(RETYPE));
    session.end_input();
    EXPECT_EQ(session.wait(), 1);
    std::ifstream file(log, std::ios::binary);
    const std::string written(std::istreambuf_iterator<char>(file), {});
    for (const auto word : words) EXPECT_THAT(written, Not(HasSubstr(std::string(word))));
    EXPECT_THAT(written, Not(HasSubstr(PRESENTATION)));
    EXPECT_THAT(written, Not(HasSubstr(PASSWORD_PROMPT)));
    EXPECT_THAT(written, Not(HasSubstr("\033")));
}

// A line far longer than the first reading buffer arrives whole: it is refused once, as one
// answer, and the question comes again.
TEST(Terminal, ALongAnswerIsReadWhole) {
    TempDir dir;
    const std::string long_answer(10000, '7');
    const auto r = run_behind_pipes(without(NEW_MNEMONIC, "--num_validators"), long_answer + "x\n", dir.path());
    EXPECT_EQ(r.status, 1);
    const std::string question = "Please choose how many new validators you wish to run: ";
    EXPECT_EQ(count(r.out, question), 2U);
    EXPECT_EQ(count(r.out, catalog("en", "utils/validation", {"validate_int_range", "err_not_positive_integer"})), 1U);
}

// ---- Runs that write a keystore (two scrypt runs) ----

// A whole new-mnemonic run: the mnemonic, shown twice, and both answers typed back appear only
// on the alternate screen, which is left before the keys are made.
TEST(TerminalSlow, NewMnemonicStaysOnTheAlternateScreen) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    PtySession session(NEW_MNEMONIC, base);
    ASSERT_THAT(drive(session, TO_THE_MNEMONIC), IsEmpty()) << session.output();
    ASSERT_TRUE(session.expect(PRESS_KEY));
    const auto mnemonic = shown_mnemonic(session.output());
    ASSERT_TRUE(mnemonic.has_value()) << session.output();
    const std::string first_word = mnemonic->substr(0, mnemonic->find(' '));
    const std::string rest = mnemonic->substr(first_word.size());
    const std::string wrong = (first_word == "zoo" ? "abandon" : "zoo") + rest;
    session.send("x");
    const std::vector<Step> typed_back = {{RETYPE, line(wrong)}, {PRESS_KEY, "x"}, {RETYPE, line(*mnemonic)}};
    ASSERT_THAT(drive(session, typed_back), IsEmpty()) << session.output();
    ASSERT_TRUE(session.expect(LEAVE_ALTERNATE_SCREEN));
    const std::string success = crlf(catalog("en", "cli/generate_keys", {"generate_keys", "msg_creation_success"}));
    ASSERT_TRUE(session.expect(success, std::chrono::seconds(120))) << session.output();
    ASSERT_TRUE(session.expect(catalog("en", "cli/generate_keys", {"generate_keys", "msg_pause"}).substr(1)));
    session.send("x");
    EXPECT_EQ(session.wait(), 0);

    const std::string& out = session.output();
    EXPECT_EQ(count(out, ENTER_ALTERNATE_SCREEN), 1U);
    EXPECT_EQ(count(out, LEAVE_ALTERNATE_SCREEN), 1U);
    // The words after the first: twice shown, twice typed back.
    EXPECT_EQ(count(out, rest), 4U);
    EXPECT_TRUE(only_on_the_alternate_screen(out, rest)) << out;
    // The key generation comes after the normal screen is back.
    EXPECT_GT(out.find(catalog("en", "cli/generate_keys", {"generate_keys", "msg_key_creation"})),
              out.find(LEAVE_ALTERNATE_SCREEN));
    EXPECT_EQ(std::distance(fs::directory_iterator(base / "validator_keys"), fs::directory_iterator()), 2);
}

// The whole run with standard output redirected to a file: everything the person answers is
// on the terminal, the keys are written, and the file has the run's report but no word of the
// mnemonic.
TEST(TerminalSlow, RedirectedNewMnemonicWritesTheKeys) {
    TempDir dir, logs;
    const fs::path base = fs::canonical(dir.path());
    const fs::path log = logs.path() / "log";
    const std::vector<std::string> args = {
        "--language", "en",      "new-mnemonic", "--mnemonic_language", "chinese_simplified", "--num_validators",
        "1",          "--chain", "mainnet"};
    PtySession session(args, quelvar::tests::PtySettings{.cwd = base, .output_file = log});
    ASSERT_THAT(drive(session, TO_THE_MNEMONIC), IsEmpty()) << session.output();
    ASSERT_TRUE(session.expect(PRESS_KEY)) << session.output();
    const auto mnemonic = shown_mnemonic(session.output());
    ASSERT_TRUE(mnemonic.has_value()) << session.output();
    session.send("x");
    ASSERT_TRUE(session.expect(RETYPE));
    session.send(line(*mnemonic));
    ASSERT_TRUE(session.expect(LEAVE_ALTERNATE_SCREEN));
    // The last key press is asked for on the terminal.
    const std::string pause = catalog("en", "cli/generate_keys", {"generate_keys", "msg_pause"});
    ASSERT_TRUE(session.expect(pause.substr(1), std::chrono::seconds(120))) << session.output();
    session.send("x");
    EXPECT_EQ(session.wait(), 0);

    EXPECT_EQ(std::distance(fs::directory_iterator(base / "validator_keys"), fs::directory_iterator()), 2);
    std::ifstream file(log, std::ios::binary);
    const std::string written(std::istreambuf_iterator<char>(file), {});
    EXPECT_THAT(written, HasSubstr(catalog("en", "cli/generate_keys", {"generate_keys", "msg_key_creation"})));
    EXPECT_THAT(written, HasSubstr(catalog("en", "cli/generate_keys", {"generate_keys", "msg_creation_success"})));
    for (const auto word : quelvar::text::split(*mnemonic, {"\u3000", " "})) {
        EXPECT_THAT(written, Not(HasSubstr(std::string(word))));
    }
    EXPECT_THAT(written, Not(HasSubstr(pause.substr(1))));
    // Nothing but the report: no prompt and no screen control.
    EXPECT_THAT(written, Not(HasSubstr(PASSWORD_PROMPT)));
    EXPECT_THAT(written, Not(HasSubstr("\033")));
    EXPECT_THAT(session.output(),
                Not(HasSubstr(catalog("en", "cli/generate_keys", {"generate_keys", "msg_key_creation"}))));
}
