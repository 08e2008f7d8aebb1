// The program as a user meets it: the built binary on a pseudo-terminal or behind pipes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "quelvar/entry_point.hpp"
#include "quelvar/text/text.hpp"
#include "quelvar/text/unicode.hpp"
#include "quelvar/toolkit/options.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/temp_dir.hpp"

using quelvar::tests::PtySession;
using testing::HasSubstr;
using testing::Not;

namespace {

const std::string BANNER =
    "\n***Using the tool on an offline and secure device is highly recommended to keep your mnemonic safe.***\n";
const std::string LANGUAGE_PROMPT =
    "Please choose your language ['1. العربية', '2. ελληνικά', '3. English', '4. Français', '5. Bahasa melayu', "
    "'6. Italiano', '7. 日本語', '8. 한국어', '9. Português do Brasil', '10. român', '11. Türkçe', '12. 简体中文']: ";

struct Result {
    int status;
    std::string out, err;
};

// Runs the program with `input` on a pipe as standard input.
Result run_piped(const std::string& args, const std::string& input) {
    quelvar::tests::TempDir dir;
    const auto in = dir.path() / "in", out = dir.path() / "out", err = dir.path() / "err";
    std::ofstream(in) << input;
    const std::string command =
        std::string(QUELVAR_BINARY) + " " + args + " <" + in.string() + " >" + out.string() + " 2>" + err.string();
    const int raw = std::system(command.c_str());
    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream f(p);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

}  // namespace

TEST(EntryPoint, GroupHelpShowsBannerThenHelpAndNoPrompt) {
    const auto r = run_piped("--help", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with(BANNER + "\nUsage: quelvar [OPTIONS] COMMAND [ARGS]...")) << r.out;
    EXPECT_THAT(r.out, HasSubstr("--language TEXT"));
    EXPECT_THAT(r.out, HasSubstr("The language you wish to use the CLI in."));
    EXPECT_THAT(r.out, Not(HasSubstr("--non_interactive")));
    EXPECT_THAT(r.out, Not(HasSubstr("Please choose your language")));
    for (const char* name : {"existing-mnemonic", "new-mnemonic", "generate-bls-to-execution-change"}) {
        EXPECT_THAT(r.out, HasSubstr(name));
    }
}

TEST(EntryPoint, CommandHelpInTheChosenLanguageWithAnEnglishDescription) {
    const auto r = run_piped("--language fr existing-mnemonic --help", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Generate validator keys"));  // the description stays English
    EXPECT_THAT(r.out, HasSubstr("--num_validators INTEGER"));
    EXPECT_THAT(r.out, HasSubstr("Le nombre de nouvelles"));  // option help in French
    EXPECT_THAT(r.out, Not(HasSubstr("--mnemonic-password")));
    EXPECT_THAT(r.out, Not(HasSubstr("Please choose your language")));
}

TEST(EntryPoint, LanguageChoices) {
    // Without --language the prompt is shown, also with --non_interactive; an unmatched
    // answer is reported and asked again.
    const auto r = run_piped("--language Deutsch --non_interactive new-mnemonic --help", "klingon\nzh\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Deutsch is not a valid language option\n" + LANGUAGE_PROMPT));
    EXPECT_THAT(r.out, HasSubstr("klingon is not a valid language option\n" + LANGUAGE_PROMPT));
    EXPECT_THAT(r.out, HasSubstr("简体中文"));
    const auto prompted = run_piped("--non_interactive existing-mnemonic --help", "\n");
    EXPECT_THAT(prompted.out, HasSubstr(BANNER + "\n" + "Please choose your language ['1. العربية'"));
    EXPECT_THAT(prompted.out, HasSubstr("[English]: "));
    EXPECT_THAT(prompted.out, HasSubstr("The number of new validator keys"));
}

TEST(EntryPoint, UsageErrors) {
    const auto unknown_command = run_piped("--language en frobnicate", "");
    EXPECT_EQ(unknown_command.status, 2);
    EXPECT_THAT(unknown_command.err, HasSubstr("Usage: quelvar [OPTIONS] COMMAND [ARGS]..."));
    EXPECT_THAT(unknown_command.err, HasSubstr("No such command 'frobnicate'"));
    // The language is settled before the command name is looked at.
    const auto after_prompt = run_piped("frobnicate", "en\n");
    EXPECT_EQ(after_prompt.status, 2);
    EXPECT_THAT(after_prompt.out, HasSubstr("Please choose your language"));
    // Group options after the command name belong to no one.
    const auto late_option = run_piped("existing-mnemonic --language en", "en\n");
    EXPECT_EQ(late_option.status, 2);
    EXPECT_THAT(late_option.err, HasSubstr("No such option: --language"));
    const auto bad_folder = run_piped("--language en existing-mnemonic --folder /nonexistent/quelvar", "");
    EXPECT_EQ(bad_folder.status, 2);
    EXPECT_THAT(bad_folder.err, HasSubstr("Directory '/nonexistent/quelvar' does not exist."));
}

TEST(EntryPoint, EndOfInputAtTheLanguagePromptEndsTheRun) {
    const auto r = run_piped("existing-mnemonic", "");
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("Aborted!"));
}

// The lines of `out` from `from` on (by default the help screen from its usage line: the banner
// before it is written as it is when it is not a terminal) wider than `columns` display columns,
// each with its width.
std::vector<std::string> lines_wider_than(const std::string& out, std::size_t columns,
                                          std::string_view from = "Usage: ") {
    std::vector<std::string> wide;
    const auto start = out.find(from);
    if (start == std::string::npos) return {"no usage line"};
    for (const std::string_view line : quelvar::text::split(std::string_view(out).substr(start), {"\n"})) {
        const std::string_view bare = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
        const auto width = quelvar::text::unicode::display_width(bare);
        if (width > columns) wide.push_back(std::to_string(width) + ": " + std::string(bare));
    }
    return wide;
}

// Help written to a file is wrapped to 80 columns: every screen, in every language.
TEST(EntryPoint, HelpFitsEightyColumnsInEveryLanguage) {
    const char* const languages[] = {"ar", "el", "en", "fr", "id", "it", "ja", "ko", "pt-BR", "ro", "tr", "zh-CN"};
    const char* const screens[] = {"",
                                   "check-deposit-data",
                                   "check-keystore",
                                   "existing-mnemonic",
                                   "generate-bls-to-execution-change",
                                   "generate-exit",
                                   "generate-top-up-deposit",
                                   "new-mnemonic",
                                   "show-qr"};
    for (const char* language : languages) {
        for (const char* screen : screens) {
            SCOPED_TRACE(std::string(language) + " " + screen);
            std::vector<std::string> args = {"--language", language};
            if (*screen != '\0') args.emplace_back(screen);
            args.emplace_back("--help");
            const auto r = quelvar::tests::run_program(args, "");
            ASSERT_EQ(r.status, 0) << r.err;
            ASSERT_THAT(r.out, HasSubstr("Options:"));
            EXPECT_THAT(lines_wider_than(r.out, 80), testing::IsEmpty()) << r.out;
        }
    }
}

// On a terminal, help takes the terminal's width, the option column kept: the help texts still
// start at column 32.
TEST(EntryPoint, HelpTakesTheWidthOfTheTerminal) {
    for (const std::size_t columns : std::initializer_list<std::size_t>{60, 400}) {
        SCOPED_TRACE(columns);
        PtySession session({"--language", "fr", "generate-exit", "--help"},
                           quelvar::tests::PtySettings{.columns = static_cast<unsigned short>(columns)});
        EXPECT_EQ(session.wait(), 0);
        ASSERT_THAT(session.output(), HasSubstr("Options:"));
        // The whole screen fits, the banner before the help included.
        EXPECT_THAT(lines_wider_than(session.output(), columns, ""), testing::IsEmpty()) << session.output();
        EXPECT_THAT(session.output(), HasSubstr("\r\n  --chain TEXT                  "));
    }
    // The banner breaks between words on a narrow terminal, and is as it was on a wide one.
    PtySession banner_narrow({"--language", "en", "--help"}, quelvar::tests::PtySettings{.columns = 60});
    PtySession banner_wide({"--language", "en", "--help"}, quelvar::tests::PtySettings{.columns = 400});
    ASSERT_EQ(banner_narrow.wait(), 0);
    ASSERT_EQ(banner_wide.wait(), 0);
    EXPECT_TRUE(banner_wide.output().starts_with(quelvar::tests::crlf(BANNER))) << banner_wide.output();
    std::string narrow_banner = banner_narrow.output().substr(0, banner_narrow.output().find("\r\n\r\n", 2) + 2);
    for (auto at = narrow_banner.find("\r\n", 2); at != std::string::npos && at + 2 < narrow_banner.size();
         at = narrow_banner.find("\r\n", at)) {
        narrow_banner.replace(at, 2, " ");
    }
    EXPECT_EQ(narrow_banner, quelvar::tests::crlf(BANNER)) << banner_narrow.output();
    // Long help texts take more lines on the narrower terminal.
    PtySession narrow({"--language", "fr", "generate-exit", "--help"}, quelvar::tests::PtySettings{.columns = 60});
    PtySession wide({"--language", "fr", "generate-exit", "--help"}, quelvar::tests::PtySettings{.columns = 400});
    ASSERT_EQ(narrow.wait(), 0);
    ASSERT_EQ(wide.wait(), 0);
    EXPECT_GT(std::count(narrow.output().begin(), narrow.output().end(), '\n'),
              std::count(wide.output().begin(), wide.output().end(), '\n'));
}

TEST(EntryPoint, LanguagePromptOnATerminal) {
    PtySession session({"existing-mnemonic", "--help"});
    ASSERT_TRUE(session.expect("Please choose your language ['1. "));
    ASSERT_TRUE(session.expect("'12. 简体中文'] [English]: "));
    session.send_line("4");
    ASSERT_TRUE(session.expect("Usage: quelvar existing-mnemonic"));
    EXPECT_EQ(session.wait(), 0);
}

TEST(EntryPoint, HiddenInputIsNotEchoedAndEchoComesBack) {
    // A mnemonic password given on the command line is confirmed at a hidden prompt.
    PtySession session({"--language", "en", "existing-mnemonic", "--mnemonic-password", "s3cret-words"});
    ASSERT_TRUE(session.expect("confirm"));
    ASSERT_FALSE(session.echo_on());
    session.send_line("typed-but-hidden");
    ASSERT_TRUE(session.expect("\n"));
    // The mismatch sends the user back to a hidden prompt; after the interrupt key echo is on again.
    session.interrupt();
    const int status = session.wait();
    EXPECT_NE(status, 0);
    EXPECT_THAT(session.output(), Not(HasSubstr("typed-but-hidden")));
    EXPECT_TRUE(session.echo_on());
}

TEST(EntryPoint, SecretsOnTheCommandLineDrawAWarning) {
    const std::string warning = "Warning: a secret was given on the command line";
    const auto given = run_piped("--language en existing-mnemonic --mnemonic 'not a mnemonic'", "");
    EXPECT_EQ(given.status, 1);
    EXPECT_THAT(given.err, HasSubstr(warning));
    EXPECT_THAT(given.err, Not(HasSubstr("not a mnemonic")));
    const auto typed = run_piped("--language en existing-mnemonic", "not a mnemonic\n");
    EXPECT_EQ(typed.status, 1);
    EXPECT_THAT(typed.err, Not(HasSubstr(warning)));
    const auto other = run_piped("--language en existing-mnemonic --num_validators 1", "not a mnemonic\n");
    EXPECT_THAT(other.err, Not(HasSubstr(warning)));
}

TEST(EntryPoint, NoCoreDumps) {
    PtySession session({"existing-mnemonic"});
    ASSERT_TRUE(session.expect("Please choose your language"));
    std::ifstream limits("/proc/" + std::to_string(session.pid()) + "/limits");
    const std::string text((std::istreambuf_iterator<char>(limits)), {});
    EXPECT_THAT(text, testing::ContainsRegex("Max core file size +0 +0"));
    session.end_input();
    EXPECT_NE(session.wait(), 0);
}

namespace {

std::string cmdline_of(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

}  // namespace

// Other users who list the processes see the arguments with "***" for every secret value, in one
// line whose length does not depend on the secrets.
TEST(EntryPoint, SecretValuesLeaveTheProcessArguments) {
    std::vector<std::string> shown;
    for (const std::string secret : {"argv-secret-1", "argv-secret-that-is-much-longer-than-the-first-one"}) {
        for (const bool with_equals : {false, true}) {
            SCOPED_TRACE(std::to_string(with_equals) + " " + secret);
            // clang-format off
            std::vector<std::string> args = {"--language", "en", "new-mnemonic",
                                             "--mnemonic_language", "english",
                                             "--num_validators", "1",
                                             "--chain", "mainnet"};
            // clang-format on
            if (with_equals) {
                args.push_back("--keystore_password=" + secret);
            } else {
                args.insert(args.end(), {"--keystore_password", secret});
            }
            PtySession session(args);
            // The password from the command line is confirmed at a hidden prompt.
            ASSERT_TRUE(session.expect("Please type your keystore password again"));
            const std::string cmdline = cmdline_of(session.pid());
            const std::string options =
                " --language en new-mnemonic --mnemonic_language english --num_validators 1 --chain mainnet";
            EXPECT_EQ(cmdline, std::string(QUELVAR_BINARY) + options +
                                   (with_equals ? " --keystore_password=***" : " --keystore_password ***") +
                                   std::string(1, '\0'));
            EXPECT_THAT(cmdline, Not(HasSubstr("argv-secret")));
            shown.push_back(cmdline);
            session.end_input();
            EXPECT_EQ(session.wait(), 1);
        }
    }
    ASSERT_EQ(shown.size(), 4U);
    EXPECT_EQ(shown[0], shown[2]);
    EXPECT_EQ(shown[1], shown[3]);
}

// Sampled from the moment the program starts, its arguments show the secret at most until main
// has begun, and never after the line without it has appeared.
TEST(EntryPoint, SecretsLeaveTheArgumentsBeforeAnythingElse) {
    const std::string secret = "argv-secret-sampled";
    PtySession session({"--language", "en", "existing-mnemonic", "--mnemonic", secret});
    std::size_t early = 0, late = 0, hidden = 0;
    for (int sample = 0; sample < 200000 && hidden < 2000; ++sample) {
        const std::string cmdline = cmdline_of(session.pid());
        if (cmdline.find(secret) != std::string::npos) {
            ++(hidden > 0 ? late : early);
        } else if (cmdline.find("--mnemonic ***") != std::string::npos) {
            ++hidden;
        }
    }
    std::printf("samples with the secret before it was hidden: %zu\n", early);
    EXPECT_GT(hidden, 0U);
    EXPECT_EQ(late, 0U);
    session.end_input();
    session.wait();
}

namespace {

// An argument area laid out as the kernel lays one out: the arguments one after another, each
// ending in NUL, with argv pointing into it.
struct ArgumentArea {
    std::string bytes;
    std::vector<char*> argv;
    explicit ArgumentArea(const std::vector<std::string>& args) {
        for (const auto& arg : args) bytes += arg + '\0';
        for (std::size_t at = 0; at < bytes.size(); at = bytes.find('\0', at) + 1) argv.push_back(bytes.data() + at);
    }
    // What a process listing shows: the text up to the first NUL, the whole line once rewritten.
    std::string shown() const { return bytes.substr(0, bytes.find('\0')); }
};

}  // namespace

// Every option of every command, and of the group, is hidden from the argument area exactly when
// its declaration says it is secret, given as "--name value" and as "--name=value"; the program
// still reads the value. An option name is secret in every command that declares it, or not at all.
TEST(EntryPoint, DeclaredSecretsAndNoOthersLeaveTheArgumentArea) {
    quelvar::cli::config::Config settings;
    const auto program = quelvar::entry_point::program(settings);
    const auto secret_names = quelvar::entry_point::secret_options(program);
    const std::string value = "value-of-the-option";
    std::map<std::string, bool> secret_by_name;
    std::size_t secrets = 0;
    std::vector<const quelvar::toolkit::options::Command*> commands = {&program.group};
    for (const auto& command : program.commands) commands.push_back(&command);
    for (const auto* command : commands) {
        for (const auto& option : command->params) {
            SCOPED_TRACE(command->name + " " + option->name());
            const bool secret = option->secret() && !option->is_flag();
            const auto known = secret_by_name.emplace(option->name(), secret).first;
            EXPECT_EQ(known->second, secret) << "declared secret in one command and not in another";
            if (secret) ++secrets;
            std::vector<std::string> before = {"quelvar"};
            if (command != &program.group) before = {"quelvar", "--language", "en", command->name};
            std::string line;
            for (const auto& arg : before) line += (line.empty() ? "" : " ") + arg;
            // The declared spelling and the other one ("-" and "_" swapped), which the parser reads too.
            std::string other = option->name();
            for (std::size_t k = 2; k < other.size(); ++k) {
                if (other[k] == '-' || other[k] == '_') other[k] = other[k] == '-' ? '_' : '-';
            }
            for (const auto& [spelling, with_equals] :
                 {std::pair{option->name(), false}, std::pair{option->name(), true}, std::pair{other, false},
                  std::pair{other, true}}) {
                SCOPED_TRACE(spelling + (with_equals ? " with =" : " apart"));
                std::vector<std::string> args = before;
                if (with_equals) {
                    args.push_back(spelling + "=" + value);
                } else {
                    args.insert(args.end(), {spelling, value});
                }
                args.push_back("--after");
                ArgumentArea area(args);
                const std::string untouched = area.bytes;
                std::vector<std::string> read;
                {
                    quelvar::entry_point::HiddenArguments hidden(static_cast<int>(area.argv.size()), area.argv.data());
                    // Until the declarations are read, nothing typed shows.
                    EXPECT_EQ(area.shown(), "quelvar");
                    EXPECT_THAT(area.bytes, Not(HasSubstr(value)));
                    EXPECT_EQ(quelvar::entry_point::HiddenArguments::current(), &hidden);
                    hidden.show(secret_names);
                    read.assign(area.argv.begin(), area.argv.end());
                }
                EXPECT_EQ(quelvar::entry_point::HiddenArguments::current(), nullptr);
                EXPECT_EQ(read, args);
                if (secret) {
                    EXPECT_EQ(area.shown(), line + " " + spelling + (with_equals ? "=***" : " ***") + " --after");
                    EXPECT_THAT(area.bytes, Not(HasSubstr(value)));
                } else {
                    EXPECT_EQ(area.bytes, untouched);
                }
            }
        }
    }
    EXPECT_GT(secrets, 0U);
}

// Each option is read in either spelling ("--num-validators" for "--num_validators"), so no two
// options of one command, or of the group, may be the same name once "-" is read as "_".
TEST(EntryPoint, NoTwoOptionsShareANameInEitherSpelling) {
    quelvar::cli::config::Config settings;
    const auto program = quelvar::entry_point::program(settings);
    std::vector<const quelvar::toolkit::options::Command*> commands = {&program.group};
    for (const auto& command : program.commands) commands.push_back(&command);
    std::size_t options_seen = 0;
    for (const auto* command : commands) {
        std::map<std::string, std::string> declared = {{"--help", "--help"}};
        for (const auto& option : command->params) {
            ++options_seen;
            const auto [known, added] =
                declared.emplace(quelvar::toolkit::options::normalised_name(option->name()), option->name());
            EXPECT_TRUE(added) << command->name << ": " << option->name() << " and " << known->second;
        }
    }
    EXPECT_GT(options_seen, commands.size());
}

// A mnemonic typed where a command, a stray argument, the value of an option that is no secret or
// the answer to a prompt goes is never repeated: the message names a placeholder instead. Other
// text, a two-word value or an ordinary word, is repeated as before.
TEST(EntryPoint, TextThatLooksLikeAMnemonicIsNeverEchoed) {
    // The published BIP-39 vector of entropy 7f7f...7f.
    const std::string mnemonic = "legal winner thank year wave sausage worth useful legal winner thank yellow";
    const std::vector<std::string> words = {"legal",   "winner", "thank",  "year",  "wave",
                                            "sausage", "worth",  "useful", "yellow"};
    const std::string hidden = "a value that looks like a mnemonic was hidden";
    const std::string hidden_fr = "une valeur qui ressemble à une phrase mnémonique a été masquée";
    const std::string not_an_index =
        "Please enter a whole number in the accepted range: from 0 to 4294967295 for an index, from 1 to 4294967295 "
        "for a number of validators.";
    const std::vector<std::string> en = {"--language", "en", "--non_interactive"};
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    std::vector<std::string> unquoted = {"--language", "en", "existing-mnemonic"};
    for (const auto& word : quelvar::text::split(mnemonic, {" "})) unquoted.emplace_back(word);
    struct Case {
        std::vector<std::string> args;
        std::string input;  // the answers to the prompts
        int status;
        bool on_stdout;       // the message is echoed at a prompt, otherwise it ends the run on stderr
        std::string message;  // with what stands around it: "\nError: " before a usage error, ": " after a prompt
        bool hidden;
    };
    const std::vector<Case> cases = {
        // Where a command or a stray argument goes, quoted or not.
        {{"--language", "en", "existing-mnemonic", mnemonic},
         "",
         2,
         false,
         "\nError: Got unexpected extra argument (" + hidden + ")\n",
         true},
        {unquoted, "", 2, false, "\nError: Got unexpected extra argument (" + hidden + ")\n", true},
        {{"--language", "en", mnemonic}, "", 2, false, "\nError: No such command '" + hidden + "'.\n", true},
        // The values of options of several commands.
        {with(en, {"existing-mnemonic", "--chain", mnemonic}), "", 1, false,
         hidden + " is not a valid language option\n", true},
        {with(en, {"existing-mnemonic", "--validator_start_index", mnemonic}), "", 2, false,
         "\nError: Invalid value for '--validator_start_index': '" + hidden + "' is not a valid integer.\n", true},
        {with(en, {"existing-mnemonic", "--folder", mnemonic}), "", 2, false,
         "\nError: Invalid value for '--folder': Directory '" + hidden + "' does not exist.\n", true},
        {with(en, {"new-mnemonic", "--mnemonic_language", mnemonic}), "", 1, false,
         hidden + " is not a valid language option\n", true},
        {with(en, {"generate-bls-to-execution-change", "--validator_indices", mnemonic}), "", 1, false,
         not_an_index + "\n", true},
        {with(en, {"generate-bls-to-execution-change", "--execution_address", mnemonic}), "", 1, false,
         "That is not a valid execution address: it must be 20 bytes written as 40 hexadecimal digits after "
         "\"0x\".\n",
         true},
        {with(en, {"check-keystore", "--keystore", mnemonic}), "", 1, false, "There is no file at " + hidden + ".\n",
         true},
        {{"--language", "fr", "--non_interactive", "check-keystore", "--keystore", mnemonic},
         "",
         1,
         false,
         "Il n'y a aucun fichier à l'emplacement " + hidden_fr + ".\n",
         true},
        {with(en, {"generate-exit", "--keystore", mnemonic}), "", 1, false, "There is no file at " + hidden + ".\n",
         true},
        {with(en, {"check-deposit-data", "--chain", "mainnet", "--file", mnemonic}), "", 1, false,
         "There is no file at " + hidden + ".\n", true},
        // The answers to prompts, each asked again and then ended by the end of input.
        {{"existing-mnemonic"}, mnemonic + "\n", 1, true, ": " + hidden + " is not a valid language option\n", true},
        {{"--language", "en", "new-mnemonic"},
         mnemonic + "\n",
         1,
         true,
         ": " + hidden + " is not a valid language option\n",
         true},
        {{"--language", "en", "check-keystore"},
         mnemonic + "\n",
         1,
         true,
         ": There is no file at " + hidden + ".\n",
         true},
        {{"--language", "en", "existing-mnemonic", "--mnemonic", mnemonic},
         mnemonic + "\n",
         1,
         true,
         ": Error: '" + hidden + "' is not a valid integer.\n",
         true},
        // Two words, or an ordinary word, are repeated.
        {{"--language", "en", "existing-mnemonic", "mainnet"},
         "",
         2,
         false,
         "\nError: Got unexpected extra argument (mainnet)\n",
         false},
        {{"--language", "en", "legal winner"}, "", 2, false, "\nError: No such command 'legal winner'.\n", false},
        {with(en, {"existing-mnemonic", "--chain", "legal winner"}), "", 1, false,
         "legal winner is not a valid language option\n", false},
        {with(en, {"existing-mnemonic", "--folder", "legal winner"}), "", 2, false,
         "\nError: Invalid value for '--folder': Directory 'legal winner' does not exist.\n", false},
        {{"--language", "en", "check-keystore"},
         "legal winner\n",
         1,
         true,
         ": There is no file at legal winner.\n",
         false},
    };
    const quelvar::tests::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto r = quelvar::tests::run_program(c.args, c.input, dir.path());
        const std::string err = quelvar::tests::error_text(r.err);
        EXPECT_EQ(r.status, c.status);
        if (c.on_stdout) {
            EXPECT_THAT(r.out, HasSubstr(c.message));
        } else if (c.message.starts_with("\n")) {
            EXPECT_THAT(err, testing::EndsWith(c.message));
        } else {
            EXPECT_EQ(err, c.message);
        }
        for (const auto& word : words) {
            if (!c.hidden) break;
            EXPECT_THAT(r.out, Not(HasSubstr(word)));
            EXPECT_THAT(r.err, Not(HasSubstr(word)));
        }
    }
}
