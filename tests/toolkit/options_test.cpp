/*
 * Tests the command-line option layer: callbacks that ask again and confirm, the order in which a
 * command's options are processed, type conversion, help, usage errors and the wiping of strings.
 * Most tests declare options on a Command, put a ScriptedTerminal in place and call invoke, then
 * compare the terminal's output or the exception's text with the expected wording. The terminal
 * must exist before the call, because prompts read their lines from it. It does not echo those
 * lines, so the expected output holds prompts and messages only. Running out of lines surfaces as
 * Abort, which exposes an unexpected prompt.
 */
#include "quelvar/toolkit/options.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "quelvar/exceptions.hpp"
#include "quelvar/toolkit/prompts.hpp"
#include "quelvar/toolkit/terminal.hpp"
#include "tests/support/scripted_terminal.hpp"

namespace options = quelvar::toolkit::options;
namespace prompts = quelvar::toolkit::prompts;
namespace terminal = quelvar::toolkit::terminal;
using options::Value;
using quelvar::exceptions::ValidationError;
using quelvar::tests::ScriptedTerminal;
using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// A whole number of at most 100, taking a number or text; "x" and the like fail.
Value small_number(const Value& value) {
    // Handles both forms a callback may meet: a number already converted, or the text read at a
    // prompt. Any other alternative of Value makes std::get throw.
    std::int64_t n = 0;
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        n = *i;
    } else {
        const std::string text(std::get<quelvar::crypto::SecretString>(value).view());
        // The digit check comes first because std::stoll alone would read "7x" as 7 and would fail
        // on "" with an exception that is not a ValidationError.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
            throw ValidationError("not a number");
        n = std::stoll(text);
    }
    if (n > 100) throw ValidationError("too big");
    return n;
}

// Accepts everything, so in the tests that use it only the confirmation can turn a value down.
Value text_unchanged(const Value& value) { return value; }

// Calls the callback directly, without parsing a command line. The value handed in plays the part
// of one already given, so the callback checks it before it prompts for anything.
Value run_callback(const options::Callback& callback, Value value, bool non_interactive = false) {
    options::Context ctx;
    ctx.non_interactive = non_interactive;
    const options::Option option("--x", std::nullopt, "", std::nullopt, {});
    return callback(ctx, option, std::move(value));
}

}  // namespace

// The first value, 1000, is checked without a prompt, which is why the output starts with "too
// big". Then "x" and 500 fail in turn, each message followed by a new prompt, and 7 ends the loop.
TEST(Options, CaptivePromptAsksAgainUntilTheValuePasses) {
    ScriptedTerminal term({"x", "500", "7"});
    const auto callback = options::captive_prompt_callback(small_number, [] { return std::string("Again"); });
    EXPECT_EQ(run_callback(callback, Value(std::int64_t{1000})), Value(std::int64_t{7}));
    EXPECT_EQ(term.output(), "too big\nAgain: not a number\nAgain: too big\nAgain: ");
}

TEST(Options, CaptivePromptConfirmation) {
    struct Case {
        std::vector<std::string> lines;
        Value first;
        Value result;
        std::string output;
    };
    // The functions return bare texts; the ": " seen in the expected output is added by the
    // prompt.
    const auto confirm = [] { return std::string("Confirm"); };
    const auto again = [] { return std::string("Again"); };
    const Case cases[] = {
        // Confirmation compares processed values: 7 and "07" are the same number.
        {{"07"}, Value(std::int64_t{7}), Value(std::int64_t{7}), "Confirm: "},
        // A mismatch shows the (default, empty) message, then the re-ask, then a new confirmation.
        {{"8", "9", "9"}, Value(std::int64_t{7}), Value(std::int64_t{9}), "Confirm: \nAgain: Confirm: "},
        // A confirmation that fails the check shows that message and goes back to the re-ask.
        {{"x", "5", "5"}, Value(std::int64_t{7}), Value(std::int64_t{5}), "Confirm: not a number\nAgain: Confirm: "},
        // The number 0 is confirmed too.
        {{"0"}, Value(std::int64_t{0}), Value(std::int64_t{0}), "Confirm: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // Each case gets a new terminal, so no output or unread lines carry over from the case
        // before.
        ScriptedTerminal term(c.lines);
        const auto callback = options::captive_prompt_callback(small_number, again, confirm);
        EXPECT_EQ(run_callback(callback, c.first), c.result);
        EXPECT_EQ(term.output(), c.output);
        // No line may be left: together with the output this shows that the callback asked exactly
        // as often as the case expects.
        EXPECT_EQ(term.lines_left(), 0U);
    }
}

TEST(Options, CaptivePromptMismatchMessageAndHiddenInput) {
    ScriptedTerminal term({"other", "secret", "secret"});
    // The arguments are, in order, the check, the text for asking again, the confirmation text,
    // the mismatch message and whether typing is hidden.
    const auto callback = options::captive_prompt_callback(
        text_unchanged, [] { return std::string("Password"); }, [] { return std::string("Repeat"); },
        [] { return std::string("They differ."); }, true);
    // "secret" meets "other" and fails, so the callback asks for the value anew and then for its
    // confirmation: three reads in all.
    const auto result = run_callback(callback, Value(quelvar::crypto::SecretString("secret")));
    EXPECT_EQ(std::get<quelvar::crypto::SecretString>(result).view(), "secret");
    EXPECT_EQ(term.output(), "Repeat: They differ.\nPassword: Repeat: ");
    // Hiding must cover the confirmations as well as the repeated question, or the secret would
    // show on the screen.
    EXPECT_THAT(term.hidden_reads(), ElementsAre(true, true, true));
}

TEST(Options, EmptyTextIsNotConfirmed) {
    // With no lines to read, even a single prompt would end in Abort rather than return the empty
    // text.
    ScriptedTerminal term({});
    const auto callback = options::captive_prompt_callback(
        text_unchanged, [] { return std::string("Again"); }, [] { return std::string("Confirm"); });
    const auto result = run_callback(callback, Value(quelvar::crypto::SecretString("")));
    EXPECT_TRUE(options::is_empty_text(result));
    EXPECT_EQ(term.output(), "");
}

TEST(Options, NonInteractiveChecksOnceAndNeverConfirms) {
    // The waiting "7" would satisfy a confirmation; it must still be there at the end.
    ScriptedTerminal term({"7"});
    const auto callback = options::captive_prompt_callback(
        small_number, [] { return std::string("Again"); }, [] { return std::string("Confirm"); });
    EXPECT_EQ(run_callback(callback, Value(std::int64_t{7}), true), Value(std::int64_t{7}));
    // With nobody to ask again, the failed check reaches the caller as an exception and nothing is
    // written to the terminal.
    EXPECT_THROW(run_callback(callback, Value(std::int64_t{500}), true), ValidationError);
    EXPECT_EQ(term.output(), "");
    EXPECT_EQ(term.lines_left(), 1U);
}

TEST(Options, EndOfInputAtAPromptAborts) {
    ScriptedTerminal term({});
    EXPECT_THROW(prompts::prompt("Name"), terminal::Abort);
    // Takes over from the first terminal while both are alive. Here the value 500 fails its check,
    // and it is the repeated question that finds no input.
    ScriptedTerminal at_reask({});
    const auto callback = options::captive_prompt_callback(small_number, [] { return std::string("Again"); });
    EXPECT_THROW(run_callback(callback, Value(std::int64_t{500})), terminal::Abort);
}

TEST(Options, ChoicePromptRecomputesItsText) {
    int calls = 0;
    // The function counts its calls, so a text computed once and kept would show "Choose 1" twice
    // and fail the second expectation.
    const auto producer = options::choice_prompt_func([&calls] { return "Choose " + std::to_string(++calls); },
                                                      {"mainnet", "goerli", "sepolia", "zhejiang"});
    EXPECT_EQ(producer(), "Choose 1 ['mainnet', 'goerli', 'sepolia', 'zhejiang']: ");
    EXPECT_EQ(producer(), "Choose 2 ['mainnet', 'goerli', 'sepolia', 'zhejiang']: ");
    EXPECT_EQ(options::choice_prompt_func([] { return std::string("One"); }, {"x"})(), "One ['x']: ");
    EXPECT_EQ(options::choice_prompt_func([] { return std::string("None"); }, {})(), "None []: ");
    // A no-break space that ends the text goes after the list, right before the colon.
    EXPECT_EQ(options::choice_prompt_func([] { return std::string("Un\u00a0"); }, {"x"})(), "Un ['x']\u00a0: ");
}

TEST(Options, CommandLineFirstThenAbsentOptionsInDeclarationOrder) {
    std::vector<std::string> order;
    options::Command command;
    command.name = "demo";
    // Makes a callback that logs the value it receives and passes it on unchanged. The name is
    // captured by copy because the callback outlives the call to record; the log is captured by
    // reference so that all callbacks share it.
    auto record = [&order](const std::string& name) {
        return [&order, name](options::Context&, const options::Option&, Value value) {
            order.push_back(name + "=" + options::display(value));
            return value;
        };
    };
    // The four options cover the ways to get a value: "--a" from its prompt, "--b" from the
    // command line over its default, "--c" from the command line instead of its prompt, and "--d"
    // as an absent flag, which is false.
    options::jit_option("--a", {.prompt = std::optional<std::string>("A"), .callback = record("a")})(command);
    options::jit_option("--b",
                        {.default_value = std::optional<Value>(std::int64_t{3}), .callback = record("b")})(command);
    options::jit_option("--c", {.prompt = std::optional<std::string>("C"), .callback = record("c")})(command);
    options::jit_option("--d", {.callback = record("d"), .is_flag = true})(command);
    // Shows that the body was reached; without it, the expectations inside the body could be
    // skipped unnoticed.
    bool ran = false;
    command.body = [&ran](options::Context& ctx) {
        ran = true;
        // Values are looked up without the leading dashes. "9" arrives as an integer, like the
        // default value of "--b".
        EXPECT_EQ(ctx.get<std::int64_t>("b"), 9);
        EXPECT_FALSE(ctx.get<bool>("d"));
    };
    // One line is enough, since only "--a" is both absent and has a prompt.
    ScriptedTerminal term({"typed-a"});
    options::invoke(command, {"--c", "given-c", "--b=9"}, "quelvar");
    EXPECT_TRUE(ran);
    // "--c" comes before "--b" because it was typed first, although it was declared later. The
    // absent "--a" and "--d" follow in the order of their declaration.
    EXPECT_THAT(order, ElementsAre("c=given-c", "b=9", "a=typed-a", "d=False"));
    EXPECT_EQ(term.output(), "A: ");
}

TEST(Options, TypeConversion) {
    options::Command command;
    command.name = "demo";
    // No type is given here: the integer default makes the option accept whole numbers only, and
    // the prompt shows that default in brackets.
    options::jit_option("--n", {.default_value = std::optional<Value>(std::int64_t{0}),
                                .prompt = std::optional<std::string>("N")})(command);
    options::jit_option("--dir", {.type = options::ValueType::directory})(command);
    // Neither run below yields -1, so a body that never ran would be noticed.
    std::int64_t seen = -1;
    command.body = [&seen](options::Context& ctx) { seen = ctx.get<std::int64_t>("n"); };
    {
        // At the prompt a failed conversion is reported and the prompt repeats.
        ScriptedTerminal term({"seven", " +7 "});
        // "seven" fails and repeats the prompt, while " +7 " passes: spaces around the number and
        // a plus sign are allowed.
        options::invoke(command, {}, "quelvar");
        EXPECT_EQ(seen, 7);
        EXPECT_EQ(term.output(), "N [0]: Error: 'seven' is not a valid integer.\nN [0]: ");
    }
    {
        // An empty line at the prompt accepts the default, 0.
        ScriptedTerminal term({""});
        options::invoke(command, {}, "quelvar");
        EXPECT_EQ(seen, 0);
    }
    // No lines are supplied, so an error that led to a prompt would end in Abort, which the
    // handler below does not catch. That matters for "--dir": its bad value must be reported
    // before the absent "--n" is asked for.
    ScriptedTerminal term({});
    // On the command line it is a usage error, as are unknown options and missing values.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--n", "seven"}, "Error: Invalid value for '--n': 'seven' is not a valid integer."},
        {{"--dir", "/nonexistent/quelvar"},
         "Error: Invalid value for '--dir': Directory '/nonexistent/quelvar' does not exist."},
        {{"--nope"}, "Error: No such option: --nope"},
        {{"--n"}, "Error: Option '--n' requires an argument."},
        {{"stray"}, "Error: Got unexpected extra argument (stray)"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        try {
            options::invoke(command, args, "quelvar");
            // Reached only when invoke returns normally; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no usage error";
        } catch (const options::UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr("Usage: quelvar demo [OPTIONS]"));
            EXPECT_THAT(e.what(), HasSubstr(message));
        }
    }
}

TEST(Options, HelpRecomputesTextsAndHidesHiddenOptions) {
    // The counter tells when the help text is computed: 1 after the declaration, 2 when help is
    // shown.
    int calls = 0;
    options::Command command;
    command.name = "demo";
    command.help = "A demo.";
    options::jit_option("--shown", {.help = [&calls] { return "help " + std::to_string(++calls); }})(command);
    options::jit_option("--secret", {.help = std::string("never listed"), .hidden = true})(command);
    EXPECT_EQ(calls, 1);  // computed once at creation
    ScriptedTerminal term({});
    // Help ends the invocation with an exception, after the text has been written to the terminal.
    EXPECT_THROW(options::invoke(command, {"--help"}, "quelvar"), options::HelpShown);
    EXPECT_THAT(term.output(), HasSubstr("help 2"));
    EXPECT_THAT(term.output(), HasSubstr("A demo."));
    // Neither the name nor the help text of a hidden option may appear.
    EXPECT_THAT(term.output(), testing::Not(HasSubstr("--secret")));
    EXPECT_THAT(term.output(), testing::Not(HasSubstr("never listed")));
}

TEST(Options, AStrayArgumentAfterASecretIsNotNamed) {
    options::Command command;
    command.name = "demo";
    options::jit_option("--s", {.type = options::ValueType::text, .secret = true})(command);
    options::jit_option("--p", {.type = options::ValueType::text})(command);
    const std::string usage = "Usage: quelvar demo [OPTIONS]\nTry 'quelvar demo --help' for help.\n\nError: ";
    // The message names the option instead of the stray word, since that word is probably the rest
    // of a secret typed without quotes.
    const std::string after_secret =
        "Got unexpected extra argument after the value of '--s'. A value with spaces must be put in quotes.";
    // What counts is the option whose value comes just before the stray word. In the last case
    // "--s" was given earlier, but "text" follows the value of "--p", so it may be named. Two
    // stray words, as in the third case, still give one message.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--s", "two", "words"}, after_secret},
        {{"--s=two", "words"}, after_secret},
        {{"--p", "x", "--s", "two", "words", "more"}, after_secret},
        {{"--p", "plain", "text"}, "Got unexpected extra argument (text)"},
        {{"--s", "secret", "--p", "plain", "text"}, "Got unexpected extra argument (text)"},
    };
    ScriptedTerminal term({});
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        // The whole message is compared, so a secret word repeated anywhere in it would fail the
        // test.
        EXPECT_THAT([&] { options::invoke(command, args, "quelvar"); },
                    testing::ThrowsMessage<options::UsageError>(testing::StrEq(usage + message)));
    }
}

// Typed text that looks like a mnemonic (three words or more of the word lists) is never
// repeated in a message, whether typed on the command line or at a prompt; other text is.
TEST(Options, TextThatLooksLikeAMnemonicIsNotRepeated) {
    // Copied into a string so that it can be joined with the literals below.
    const std::string hidden(options::HIDDEN_VALUE);
    options::Command command;
    command.name = "demo";
    options::jit_option("--n", {.default_value = std::optional<Value>(std::int64_t{0}),
                                .prompt = std::optional<std::string>("N")})(command);
    options::jit_option("--dir", {.type = options::ValueType::directory})(command);
    options::jit_option("--p", {.type = options::ValueType::text})(command);
    // The group needs a command to choose from, but the cases sent to it all name something else.
    std::vector<options::Command> commands(1);
    commands[0].name = "demo";
    options::Command group;
    group.name = "quelvar";
    const std::string usage = "Usage: quelvar demo [OPTIONS]\nTry 'quelvar demo --help' for help.\n\nError: ";
    const std::string group_usage =
        "Usage: quelvar [OPTIONS] COMMAND [ARGS]...\nTry 'quelvar --help' for help.\n\nError: ";
    struct Case {
        std::vector<std::string> args;
        bool to_group;
        std::string message;
    };
    // The count decides. In "--p x winner thank" the value x is no word of a list, which leaves
    // two words, so "winner" is shown. "LEGA WINN THAN" is hidden, so upper case and words cut to
    // four letters count too. An unknown option name or command name goes through the same check
    // as a value.
    const Case cases[] = {
        {{"legal winner thank"}, false, "Got unexpected extra argument (" + hidden + ")"},
        // Words typed without quotes are taken together, from the stray one to the next option,
        // and with the value of the option just before them.
        {{"legal", "winner", "thank", "--n", "1"}, false, "Got unexpected extra argument (" + hidden + ")"},
        {{"--p", "legal", "winner", "thank"}, false, "Got unexpected extra argument (" + hidden + ")"},
        {{"--p=legal", "winner", "thank"}, false, "Got unexpected extra argument (" + hidden + ")"},
        {{"--p", "x", "winner", "thank"}, false, "Got unexpected extra argument (winner)"},
        {{"legal winner", "x"}, false, "Got unexpected extra argument (legal winner)"},
        {{"mainnet"}, false, "Got unexpected extra argument (mainnet)"},
        {{"--n", "LEGA WINN THAN"}, false, "Invalid value for '--n': '" + hidden + "' is not a valid integer."},
        {{"--n", "legal winner"}, false, "Invalid value for '--n': 'legal winner' is not a valid integer."},
        {{"--dir", "legal winner thank"},
         false,
         "Invalid value for '--dir': Directory '" + hidden + "' does not exist."},
        {{"--legal winner thank"}, false, "No such option: " + hidden},
        {{"--legal"}, false, "No such option: --legal"},
        {{"legal winner thank"}, true, "No such command '" + hidden + "'."},
        {{"legal", "winner", "thank"}, true, "No such command '" + hidden + "'."},
        {{"mainnet"}, true, "No such command 'mainnet'."},
    };
    ScriptedTerminal term({});
    // The same kind of text must be withheld on both routes, through a single command and through
    // a group; they differ in the usage lines before the message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.to_group) {
            EXPECT_THAT([&] { options::invoke_group(group, commands, c.args, "quelvar"); },
                        testing::ThrowsMessage<options::UsageError>(testing::StrEq(group_usage + c.message)));
        } else {
            EXPECT_THAT([&] { options::invoke(command, c.args, "quelvar"); },
                        testing::ThrowsMessage<options::UsageError>(testing::StrEq(usage + c.message)));
        }
    }
    // At the prompt.
    ScriptedTerminal prompted({"legal winner thank", "legal winner", "7"});
    // Three answers to one prompt: three words are hidden in the message, two words are repeated,
    // and 7 is accepted and ends the loop.
    options::invoke(command, {}, "quelvar");
    EXPECT_EQ(prompted.output(), "N [0]: Error: '" + hidden +
                                     "' is not a valid integer.\nN [0]: Error: 'legal winner' is not a valid "
                                     "integer.\nN [0]: ");
    // Messages of the catalogs pass their own placeholder.
    EXPECT_EQ(options::shown_value("legal winner thank", "(hidden)"), "(hidden)");
    // A caller's own placeholder changes only what is shown for hidden text; other text comes back
    // as typed.
    EXPECT_EQ(options::shown_value("legal winner", "(hidden)"), "legal winner");
}

// Either spelling of an option name reaches the option: "-" and "_" swapped anywhere after the
// leading "--", apart or with "=", for values and flags; the "--" itself is not respelled.
TEST(Options, EitherSpellingOfAnOptionName) {
    options::Command command;
    command.name = "demo";
    // One option is declared with "_" and one with "-", so that respelling is tested in both
    // directions.
    options::jit_option("--num_validators", {.type = options::ValueType::text})(command);
    options::jit_option("--mnemonic-password", {.type = options::ValueType::text})(command);
    options::jit_option("--non_interactive", {.is_flag = true})(command);
    struct Case {
        std::vector<std::string> args;
        std::string key;
        std::string value;
    };
    // The keys are spelled with "_" in every case, even for "--mnemonic-password", so code that
    // reads a value need not know how the option was declared.
    const Case cases[] = {
        {{"--num_validators", "3"}, "num_validators", "3"},
        {{"--num-validators", "3"}, "num_validators", "3"},
        {{"--num-validators=4"}, "num_validators", "4"},
        {{"--mnemonic-password", "pw"}, "mnemonic_password", "pw"},
        {{"--mnemonic_password", "pw"}, "mnemonic_password", "pw"},
        {{"--mnemonic_password=pw"}, "mnemonic_password", "pw"},
        {{"--non_interactive"}, "non_interactive", "True"},
        {{"--non-interactive"}, "non_interactive", "True"},
        // The last occurrence wins, whatever its spelling.
        {{"--num-validators", "1", "--num_validators", "2"}, "num_validators", "2"},
        {{"--num_validators", "1", "--num-validators", "2"}, "num_validators", "2"},
    };
    ScriptedTerminal term({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::map<std::string, std::string> seen;
        // Set anew in each round, because it captures that round's map by reference.
        command.body = [&seen](options::Context& ctx) {
            for (const auto& [key, value] : ctx.params) seen[key] = options::display(value);
        };
        options::invoke(command, c.args, "quelvar");
        // A key that was never stored reads as an empty string here, and since no case expects
        // one, a missing value fails the comparison.
        EXPECT_EQ(seen[c.key], c.value);
    }
    // The leading "--" stays as it is; each later "-" becomes "_", and a name already in that form
    // does not change.
    EXPECT_EQ(options::normalised_name("--mnemonic-password"), "--mnemonic_password");
    EXPECT_EQ(options::normalised_name("--non_interactive"), "--non_interactive");
    const std::string usage = "Usage: quelvar demo [OPTIONS]\nTry 'quelvar demo --help' for help.\n\nError: ";
    EXPECT_THAT(
        [&] {
            // "-_" does not begin an option, so the word is taken as a stray argument and reported
            // exactly as typed.
            options::invoke(command, {"-_num_validators", "3"}, "quelvar");
        },
        testing::ThrowsMessage<options::UsageError>(
            testing::StrEq(usage + "Got unexpected extra argument (-_num_validators)")));
    // Help shows the declared spelling alone.
    EXPECT_THROW(options::invoke(command, {"--help"}, "quelvar"), options::HelpShown);
    EXPECT_THAT(term.output(), HasSubstr("--num_validators TEXT"));
    EXPECT_THAT(term.output(), HasSubstr("--mnemonic-password TEXT"));
    // The other spelling is accepted on the command line, but listing it would make one option
    // look like two.
    EXPECT_THAT(term.output(), testing::Not(HasSubstr("--num-validators")));
    EXPECT_THAT(term.output(), testing::Not(HasSubstr("--mnemonic_password")));
}

// An unknown option or command gets the usage error as before and, when one declared name is
// close (an edit or two, a swap of neighbours counting as one), a line that suggests it in its
// declared spelling. Far names, or two names as close, suggest nothing.
TEST(Options, DidYouMeanTheClosestName) {
    options::Command command;
    command.name = "demo";
    options::jit_option("--num_validators", {.type = options::ValueType::text})(command);
    options::jit_option("--mnemonic-password", {.type = options::ValueType::text})(command);
    options::jit_option("--chain", {.type = options::ValueType::text})(command);
    // "--folder" and "--holder" differ in one letter, and "--older" is one letter short of both.
    // This sets up the tie in which neither may be suggested.
    options::jit_option("--folder", {.type = options::ValueType::text})(command);
    options::jit_option("--holder", {.type = options::ValueType::text})(command);
    std::vector<options::Command> commands(2);
    commands[0].name = "new-mnemonic";
    commands[1].name = "existing-mnemonic";
    options::Command group;
    group.name = "quelvar";
    const std::string usage = "Usage: quelvar demo [OPTIONS]\nTry 'quelvar demo --help' for help.\n\nError: ";
    const std::string group_usage =
        "Usage: quelvar [OPTIONS] COMMAND [ARGS]...\nTry 'quelvar --help' for help.\n\nError: ";
    struct Case {
        std::vector<std::string> args;
        bool to_group;
        std::string message;
    };
    // "--num-validatros" has one swap, "ro" for "or"; its "-" does not stop the match, and its
    // "=3" is left out of the message. "--validators" lacks the four characters "num_", which is
    // too far. "--help" can be suggested although no test declares it. In a group, a word that
    // starts with "--" is reported as an option and not as a command.
    const Case cases[] = {
        {{"--num_validator", "3"}, false, "No such option: --num_validator\nDid you mean --num_validators?"},
        {{"--num-validatros=3"}, false, "No such option: --num-validatros\nDid you mean --num_validators?"},
        {{"--mnemonic_pasword"}, false, "No such option: --mnemonic_pasword\nDid you mean --mnemonic-password?"},
        {{"--chian", "x"}, false, "No such option: --chian\nDid you mean --chain?"},
        {{"--hepl"}, false, "No such option: --hepl\nDid you mean --help?"},
        {{"--older"}, false, "No such option: --older"},  // --folder and --holder are as close
        {{"--validators"}, false, "No such option: --validators"},
        {{"--x"}, false, "No such option: --x"},
        {{"new_mnemonic"}, true, "No such command 'new_mnemonic'.\nDid you mean new-mnemonic?"},
        {{"existing-mnemnoic"}, true, "No such command 'existing-mnemnoic'.\nDid you mean existing-mnemonic?"},
        {{"generate"}, true, "No such command 'generate'."},
        {{"--languge"}, true, "No such option: --languge"},
    };
    ScriptedTerminal term({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.to_group) {
            // The exact comparison also proves that no suggestion follows in the cases that expect
            // none.
            EXPECT_THAT([&] { options::invoke_group(group, commands, c.args, "quelvar"); },
                        testing::ThrowsMessage<options::UsageError>(testing::StrEq(group_usage + c.message)));
        } else {
            EXPECT_THAT([&] { options::invoke(command, c.args, "quelvar"); },
                        testing::ThrowsMessage<options::UsageError>(testing::StrEq(usage + c.message)));
        }
    }
}

// Every byte that a string owns is overwritten, up to its capacity: the characters past its
// length too (the long string cut short keeps 90 of its 'x' there). The buffers stay with the
// strings, so they are read here through pointers taken before the wipe.
TEST(Options, WipeStringsOverwritesEveryByteTheyOwn) {
    // The lengths are mixed on purpose: common string implementations keep a short text inside the
    // string object and a long one in a separate buffer, and both kinds must be overwritten.
    std::vector<std::string> strings = {"short", std::string(100, 'y'), std::string(100, 'x'), ""};
    // Shortens the text but keeps the buffer, so 90 old characters lie beyond the new length,
    // where a wipe that went by size() would miss them.
    strings[2].resize(10);
    struct Buffer {
        const char* data;
        std::size_t capacity;
    };
    std::vector<Buffer> before;
    // Taken after the resize, so that the pointers and capacities describe the buffers as the wipe
    // will find them.
    for (const auto& text : strings) before.push_back({text.data(), text.capacity()});
    // If the resize had given the buffer up, the case of characters beyond the length would no
    // longer be tested.
    ASSERT_GE(before[2].capacity, 100U);

    options::wipe_strings(strings);
    // The strings end up empty, but the vector keeps its four elements.
    EXPECT_THAT(strings, ElementsAre("", "", "", ""));
    for (std::size_t k = 0; k < strings.size(); ++k) {
        SCOPED_TRACE(k);
        // These two checks must stop the test: if a string had moved to another buffer or shrunk,
        // the read below would go through a stale pointer or past the end.
        ASSERT_EQ(strings[k].data(), before[k].data);
        ASSERT_EQ(strings[k].capacity(), before[k].capacity);
        // The view spans the capacity and not the length, which is 0 by now and would leave
        // nothing to check.
        EXPECT_THAT(std::string_view(before[k].data, before[k].capacity), Each('\0'));
    }
}
