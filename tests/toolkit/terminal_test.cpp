/*
 * Checks that the alternate-screen guard switches a terminal to its second screen on construction
 * and back on destruction, with a scripted terminal recording what is written.
 */
#include "quelvar/toolkit/terminal.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quelvar/toolkit/prompts.hpp"
#include "tests/support/scripted_terminal.hpp"

namespace prompts = quelvar::toolkit::prompts;
namespace terminal = quelvar::toolkit::terminal;
using quelvar::tests::ScriptedTerminal;

TEST(TerminalState, AlternateScreenOnlyOnATerminalAndLeftOnEveryPath) {
    const std::string enter = "\033[?1049h", leave = "\033[?1049l";
    {
        ScriptedTerminal tty({}, true);
        {
            const terminal::AlternateScreen screen;
            prompts::echo("private");
            // Already shown: a second guard neither enters nor leaves.
            const terminal::AlternateScreen nested;
        }
        prompts::echo("public");
        EXPECT_EQ(tty.output(), enter + "private\n" + leave + "public\n");
    }
    {
        ScriptedTerminal tty({}, true);
        // The script holds no answer, so the prompt throws Abort; unwinding destroys the guard,
        // which is why the leave sequence is still written, after the line break that ends the
        // prompt.
        EXPECT_THROW(
            {
                const terminal::AlternateScreen screen;
                prompts::prompt("Type it back");
            },
            terminal::Abort);
        EXPECT_EQ(tty.output(), enter + "Type it back: \n" + leave);
    }
    {
        // Piped output must carry no escape sequences.
        ScriptedTerminal pipe({});
        {
            const terminal::AlternateScreen screen;
            prompts::echo("private");
        }
        EXPECT_EQ(pipe.output(), "private\n");
    }
}
