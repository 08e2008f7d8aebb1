// The terminal on every way a run ends: the end-of-input key at each kind of prompt, signals at
// hidden prompts and key-press waits, and the alternate screen that keeps a new mnemonic out of
// the scrollback. The built program runs on a pseudo-terminal, or behind pipes.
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
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/credentials.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/protocol/settings.hpp"
#include "tests/support/files.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace fs = std::filesystem;
namespace credentials = quelvar::credentials;
namespace settings = quelvar::protocol::settings;
using quelvar::tests::catalog;
using quelvar::tests::crlf;
using quelvar::tests::hex_of;
using quelvar::tests::PtySession;
using quelvar::tests::shown;
using quelvar::tests::TempDir;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

const std::string ENTER_ALTERNATE_SCREEN = "\033[?1049h";
const std::string LEAVE_ALTERNATE_SCREEN = "\033[?1049l";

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

// check-keystore on the standard's PBKDF2 keystore, written into `folder`; the password is asked.
std::vector<std::string> check_keystore_args(const fs::path& folder) {
    const fs::path file = folder / "keystore.json";
    if (!fs::exists(file)) {
        std::ofstream(file) << quelvar::tests::load_vectors("key_handling/keystore/bls-keystores.json")["keystores"][1];
    }
    return {"--language", "en", "check-keystore", "--keystore", file.string()};
}

const std::string CHECK_PASSWORD_PROMPT =
    shown(catalog("en", "cli/check_keystore", {"check_keystore", "arg_keystore_password", "prompt"}));

}  // namespace

// The end-of-input key at any prompt ends the run at once with status 1: after the prompt come
// only its line end(s), the normal screen when the alternate one was shown, and "Aborted!".
TEST(Terminal, EndOfInputAtEveryKindOfPromptEndsTheRun) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<Step> before;
        std::string at;  // the prompt's text, up to where the answer would go
        bool hidden = false;
        bool alternate = false;
    };
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    std::vector<Step> to_the_retype_prompt = TO_THE_MNEMONIC;
    to_the_retype_prompt.push_back({PRESS_KEY, "x"});
    // clang-format off
    const std::vector<std::string> finished_change = {
        "--language", "en", "--non_interactive", "generate-bls-to-execution-change",
        "--chain", "mainnet", "--mnemonic", std::string(ZERO_MNEMONIC), "--validator_start_index", "0",
        "--validator_indices", "9", "--bls_withdrawal_credentials_list", zero_mnemonic_bls_credentials(),
        "--execution_address", std::string(CHECKSUM_ADDRESS)};
    // clang-format on
    const std::vector<Case> cases = {
        {"interface language choice", {"existing-mnemonic"}, {}, "'12. 简体中文'] [English]: "},
        {"mnemonic language choice", without(NEW_MNEMONIC, "--mnemonic_language"), {}, "'] [english]: "},
        {"chain choice",
         without(NEW_MNEMONIC, "--chain"),
         {},
         " ['mainnet', 'goerli', 'sepolia', 'zhejiang', 'hoodi'] [mainnet]: "},
        {"plain text", {"--language", "en", "existing-mnemonic"}, {}, shown(em("arg_mnemonic", "prompt"))},
        {"number with a default",
         {"--language", "en", "existing-mnemonic"},
         {{shown(em("arg_mnemonic", "prompt")), line(ZERO_MNEMONIC)}},
         shown(em("arg_validator_start_index", "prompt"), "0")},
        {"confirmation",
         {"--language", "en", "existing-mnemonic"},
         {{shown(em("arg_mnemonic", "prompt")), line(ZERO_MNEMONIC)},
          {shown(em("arg_validator_start_index", "prompt"), "0"), line("")}},
         shown(em("arg_validator_start_index", "confirm"))},
        {"asked again after a refused answer",
         without(NEW_MNEMONIC, "--num_validators"),
         {{shown(gk("num_validators", "prompt")), line("0")}},
         shown(gk("num_validators", "prompt"))},
        {"file to check",
         {"--language", "en", "check-deposit-data"},
         {},
         shown(catalog("en", "cli/check_deposit_data", {"check_deposit_data", "arg_file", "prompt"}))},
        {"chain of the file to check",
         {"--language", "en", "check-deposit-data", "--file", "deposit_data.json"},
         {},
         catalog("en", "cli/check_deposit_data", {"check_deposit_data", "arg_chain", "prompt"}) +
             " ['mainnet', 'goerli', 'sepolia', 'zhejiang', 'hoodi'] [mainnet]: "},
        {"mnemonic of a top-up",
         {"--language", "en", "generate-top-up-deposit"},
         {},
         shown(em("arg_mnemonic", "prompt"))},
        {"start index of a top-up",
         {"--language", "en", "generate-top-up-deposit", "--mnemonic", std::string(ZERO_MNEMONIC)},
         {},
         shown(catalog("en", "cli/generate_top_up_deposit",
                       {"generate_top_up_deposit", "arg_validator_start_index", "prompt"}),
               "0")},
        {"number of validators of a top-up",
         {"--language", "en", "generate-top-up-deposit", "--mnemonic", std::string(ZERO_MNEMONIC),
          "--validator_start_index", "0"},
         {},
         shown(catalog("en", "cli/generate_top_up_deposit",
                       {"generate_top_up_deposit", "arg_num_validators", "prompt"}))},
        {"chain of a top-up",
         {"--language", "en", "generate-top-up-deposit", "--mnemonic", std::string(ZERO_MNEMONIC),
          "--validator_start_index", "0", "--num_validators", "1", "--amount", "1"},
         {},
         catalog("en", "cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_chain", "prompt"}) +
             " ['mainnet', 'goerli', 'sepolia', 'zhejiang', 'hoodi'] [mainnet]: "},
        {"amount of a top-up",
         {"--language", "en", "generate-top-up-deposit", "--mnemonic", std::string(ZERO_MNEMONIC),
          "--validator_start_index", "0", "--num_validators", "1"},
         {},
         shown(catalog("en", "cli/generate_top_up_deposit", {"generate_top_up_deposit", "arg_amount", "prompt"}))},
        {"keystore password of a top-up",
         {"--language", "en", "generate-top-up-deposit", "--keystore", "keystore.json", "--zel1_withdrawal_address",
          std::string(CHECKSUM_ADDRESS)},
         {},
         shown(catalog("en", "cli/generate_top_up_deposit",
                       {"generate_top_up_deposit", "arg_keystore_password", "prompt"})),
         true},
        {"hidden", NEW_MNEMONIC, {}, PASSWORD_PROMPT, true},
        {"hidden confirmation", NEW_MNEMONIC, {{PASSWORD_PROMPT, line(KEYSTORE_PASSWORD)}}, PASSWORD_CONFIRM, true},
        {"hidden keystore password of check-keystore", check_keystore_args(base), {}, CHECK_PASSWORD_PROMPT, true},
        {"key-press wait before the mnemonic is typed back", NEW_MNEMONIC, TO_THE_MNEMONIC, PRESS_KEY, false, true},
        {"typing the mnemonic back", NEW_MNEMONIC, to_the_retype_prompt, RETYPE, false, true},
        {"key-press wait at the end",
         finished_change,
         {},
         catalog("en", "cli/generate_bls_to_execution_change", {"generate_bls_to_execution_change", "msg_pause"})
             .substr(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtySession session(c.args, base);
        ASSERT_THAT(drive(session, c.before), IsEmpty()) << session.output();
        ASSERT_TRUE(session.expect(c.at, std::chrono::seconds(60))) << session.output();
        const auto start = std::chrono::steady_clock::now();
        session.end_input();
        EXPECT_EQ(session.wait(std::chrono::seconds(10)), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        const std::string& out = session.output();
        const std::string tail = out.substr(out.rfind(c.at) + c.at.size());
        EXPECT_EQ(tail, std::string(c.hidden ? "\r\n\r\n" : "\r\n") + (c.alternate ? LEAVE_ALTERNATE_SCREEN : "") +
                            "Aborted!\r\n");
        EXPECT_EQ(count(out, ENTER_ALTERNATE_SCREEN), c.alternate ? 1U : 0U);
        EXPECT_EQ(count(out, LEAVE_ALTERNATE_SCREEN), c.alternate ? 1U : 0U);
        EXPECT_TRUE(session.echo_on());
        EXPECT_TRUE(session.line_mode_on());
    }
}

// The interrupt and quit keys, hang-up and termination at a hidden prompt or a key-press wait:
// echo and line mode come back, the normal screen too, and the run ends with 128 + n.
TEST(Terminal, SignalsRestoreTheTerminalAndEndTheRun) {
    struct Place {
        std::string name;
        std::vector<Step> before;
        std::string at;
        bool alternate;
        std::vector<std::string> args = NEW_MNEMONIC;
    };
    TempDir dir;
    std::vector<Step> to_the_retype_prompt = TO_THE_MNEMONIC;
    to_the_retype_prompt.push_back({PRESS_KEY, "x"});
    const std::vector<Place> places = {
        {"hidden keystore password", {}, PASSWORD_PROMPT, false},
        {"hidden confirmation", {{PASSWORD_PROMPT, line(KEYSTORE_PASSWORD)}}, PASSWORD_CONFIRM, false},
        {"key-press wait with the mnemonic shown", TO_THE_MNEMONIC, PRESS_KEY, true},
        {"typing the mnemonic back", to_the_retype_prompt, RETYPE, true},
        {"hidden password of check-keystore", {}, CHECK_PASSWORD_PROMPT, false, check_keystore_args(dir.path())},
    };
    struct Signal {
        std::string name;
        int number;
        bool by_key;
    };
    const Signal signals[] = {{"interrupt key", SIGINT, true},
                              {"quit key", SIGQUIT, true},
                              {"hang-up", SIGHUP, false},
                              {"termination", SIGTERM, false}};
    for (const Place& place : places) {
        for (const Signal& signal : signals) {
            SCOPED_TRACE(place.name + ", " + signal.name);
            PtySession session(place.args, dir.path());
            ASSERT_THAT(drive(session, place.before), IsEmpty()) << session.output();
            ASSERT_TRUE(session.expect(place.at)) << session.output();
            // The typed-back mnemonic is echoed; everything else here is read with echo off.
            EXPECT_EQ(session.echo_on(), place.at == RETYPE);
            EXPECT_EQ(session.line_mode_on(), place.at != PRESS_KEY);
            if (signal.by_key) {
                session.send(signal.number == SIGINT ? "\x03" : "\x1c");
            } else {
                session.signal(signal.number);
            }
            EXPECT_EQ(session.wait(std::chrono::seconds(10)), 128 + signal.number);
            EXPECT_TRUE(session.echo_on());
            EXPECT_TRUE(session.line_mode_on());
            const std::string& out = session.output();
            const std::string tail = out.substr(out.rfind(place.at) + place.at.size());
            EXPECT_THAT(tail, EndsWith((place.alternate ? LEAVE_ALTERNATE_SCREEN : "") + "\r\nAborted!\r\n"));
            EXPECT_EQ(count(out, ENTER_ALTERNATE_SCREEN), place.alternate ? 1U : 0U);
            EXPECT_EQ(count(out, LEAVE_ALTERNATE_SCREEN), place.alternate ? 1U : 0U);
            if (place.alternate) {
                const auto mnemonic = shown_mnemonic(out);
                ASSERT_TRUE(mnemonic.has_value()) << out;
                EXPECT_TRUE(only_on_the_alternate_screen(out, *mnemonic)) << out;
            }
            EXPECT_THAT(out, Not(HasSubstr(std::string(KEYSTORE_PASSWORD))));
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
