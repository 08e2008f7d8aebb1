#include "quelvar/toolkit/prompts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/scripted_terminal.hpp"

namespace prompts = quelvar::toolkit::prompts;
using quelvar::tests::ScriptedTerminal;
using testing::HasSubstr;

TEST(Prompts, PromptDefaultsAndDecoration) {
    ScriptedTerminal term({"", "", "given"});
    EXPECT_EQ(prompts::prompt("Chain", std::string("mainnet")).view(), "mainnet");
    // Without a default an empty answer asks again.
    EXPECT_EQ(prompts::prompt("Name").view(), "given");
    EXPECT_EQ(term.output(), "Chain [mainnet]: Name: Name: ");
    ScriptedTerminal choice({"x", "y"});
    prompts::prompt("Pick ['a', 'b']: ", std::string("a"));
    prompts::prompt("Retype\n\n");
    EXPECT_EQ(choice.output(), "Pick ['a', 'b'] [a]: Retype\n\n");
}

// A text that ends in a no-break space keeps it right before the colon, after the default and a
// choice list, as French typography asks; a hidden answer shows no default.
TEST(Prompts, NoBreakSpaceStaysBeforeTheColon) {
    const std::string nbsp = "\u00a0";
    ScriptedTerminal term({"", "x", "y", "z"});
    prompts::prompt("Cha\u00eene" + nbsp, std::string("mainnet"));
    prompts::prompt("Nom" + nbsp);
    prompts::prompt("Choix ['a', 'b']" + nbsp + ": ", std::string("a"));
    prompts::prompt("Mot de passe" + nbsp, std::string("secret"), true);
    EXPECT_EQ(term.output(), "Cha\u00eene [mainnet]" + nbsp + ": Nom" + nbsp + ": Choix ['a', 'b'] [a]" + nbsp +
                                 ": Mot de passe" + nbsp + ": ");
    EXPECT_EQ(prompts::split_colon_space("Nom" + nbsp), (std::pair<std::string_view, std::string_view>("Nom", nbsp)));
    EXPECT_EQ(prompts::split_colon_space("Nom "), (std::pair<std::string_view, std::string_view>("Nom ", "")));
}

TEST(Prompts, ProgressBar) {
    {
        ScriptedTerminal term({});
        prompts::ProgressBar bar("Working:", 3);
        bar.update();
        bar.update();
        EXPECT_EQ(term.output(), "Working:\n");
    }
    ScriptedTerminal tty({}, true);
    {
        prompts::ProgressBar bar("Working:", 2);
        bar.update();
    }
    EXPECT_THAT(tty.output(), HasSubstr("\rWorking:  [##################------------------]  1/2"));
    EXPECT_THAT(tty.output(), testing::Not(HasSubstr("%")));
}

TEST(Prompts, PauseAndClearOnlyOnATerminal) {
    ScriptedTerminal pipe({"unread"});
    prompts::pause("Press a key");
    prompts::clear_screen();
    EXPECT_EQ(pipe.output(), "");
    EXPECT_EQ(pipe.keys_read(), 0);
    EXPECT_EQ(pipe.lines_left(), 1U);
    {
        // Typed at a terminal, written to a file: nobody would see the prompt, so nothing waits.
        ScriptedTerminal to_a_file({}, true, false);
        prompts::pause("Press a key");
        EXPECT_EQ(to_a_file.keys_read(), 0);
        EXPECT_EQ(to_a_file.output(), "");
    }
    ScriptedTerminal tty({}, true);
    prompts::pause("Press a key");
    prompts::clear_screen();
    EXPECT_EQ(tty.keys_read(), 1);
    EXPECT_THAT(tty.output(), HasSubstr("Press a key"));
    EXPECT_THAT(tty.output(), HasSubstr("\033[2J"));
}

// While steps are in progress the bar follows the partial figure and shows the time; the count
// and the finished line are those of the whole steps alone.
TEST(Prompts, ProgressBarShowsPartialWorkAndTheTime) {
    ScriptedTerminal tty({}, true);
    {
        prompts::ProgressBar bar("Working:", 4);
        bar.set_partial(1.5);
        EXPECT_THAT(tty.output(),
                    testing::MatchesRegex(".*\rWorking:  \\[#############-----------------------\\]  0/4  "
                                          "\\[00:00<[0-9][0-9]:[0-9][0-9]\\]"));
        bar.update(4);
    }
    EXPECT_THAT(tty.output(), testing::EndsWith("\rWorking:  [####################################]  4/4\n"));
    ScriptedTerminal pipe({});
    {
        prompts::ProgressBar bar("Working:", 4);
        bar.set_partial(2.5);
        bar.update(4);
    }
    EXPECT_EQ(pipe.output(), "Working:\n");
}
