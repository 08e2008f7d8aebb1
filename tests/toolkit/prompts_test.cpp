#include "quelvar/toolkit/prompts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "quelvar/text/text.hpp"
#include "quelvar/text/unicode.hpp"
#include "tests/support/scripted_terminal.hpp"

namespace prompts = quelvar::toolkit::prompts;
namespace unicode = quelvar::text::unicode;
using quelvar::tests::ScriptedTerminal;
using quelvar::toolkit::terminal::Channel;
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

// A step of thousands of items does not draw its line thousands of times: a redraw comes when
// the bar moves, or after a twentieth of a second, and the finished line always.
TEST(Prompts, ProgressOfThousandsIsDrawnWhenItMoves) {
    ScriptedTerminal tty({}, true);
    {
        prompts::ProgressBar bar("Working:", 10000);
        for (int k = 0; k < 10000; ++k) bar.update();
    }
    const std::string out = tty.output();
    const auto redraws = std::count(out.begin(), out.end(), '\r');
    EXPECT_GE(redraws, 36);
    EXPECT_LT(redraws, 1000);
    EXPECT_THAT(out, testing::EndsWith("\rWorking:  [####################################]  10000/10000\n"));
}

// The widest piece of a progress display: the lines between carriage returns and line ends.
std::size_t widest_piece(const std::string& out) {
    std::size_t widest = 0;
    for (const std::string_view piece : quelvar::text::split(out, {"\r", "\n"})) {
        widest = std::max(widest, unicode::display_width(piece));
    }
    return widest;
}

// A progress line never runs wider than the terminal, with the times shown or not; the bar
// shrinks first, and a label that fits keeps its place whole.
TEST(Prompts, ProgressLinesFitTheTerminal) {
    struct Case {
        std::string label;
        std::size_t columns;
        std::string drawn;  // the line once one step of four is done
    };
    const std::string english = "Verifying your BLS to execution change(s):";  // 42 columns
    const std::string japanese = "バリデーターの鍵を作成しています:";          // 33 columns
    const std::string arabic = "جارٍ إنشاء مفاتيح المدقق الخاصة بك:";           // 34 columns
    const std::string long_label = std::string(50, 'x') + ":";
    const auto with_bar = [](std::size_t filled, std::size_t empty) {
        return "  [" + std::string(filled, '#') + std::string(empty, '-') + "]  1/4  [00:00<";
    };
    const Case cases[] = {
        // On 80 columns a short label keeps the whole bar, as on any wide terminal.
        {"Working:", 80, "\rWorking:" + with_bar(9, 27)},
        {"Working:", 40, "\rWorking:" + with_bar(2, 6)},
        {english, 80, "\r" + english + with_bar(3, 11)},
        {japanese, 80, "\r" + japanese + with_bar(5, 18)},
        {arabic, 80, "\r" + arabic + with_bar(5, 17)},
        // No room for a bar: the times go too, and the label is cut when the count has no room.
        {english, 40, "\r" + english.substr(0, 35) + "  1/4\r"},
        {japanese, 40, "\r" + japanese + "  1/4\r"},
        {arabic, 40, "\r" + arabic + "  1/4\r"},
        {long_label, 40, "\r" + std::string(35, 'x') + "  1/4\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + " at " + std::to_string(c.columns));
        ScriptedTerminal tty({}, true);
        tty.set_columns(c.columns);
        {
            prompts::ProgressBar bar(c.label, 4);
            bar.update(1);
            bar.set_partial(1.5);
            bar.update(3);
        }
        EXPECT_THAT(tty.output(), HasSubstr(c.drawn));
        EXPECT_LE(widest_piece(tty.output()), c.columns) << tty.output();
    }
}

TEST(Prompts, WrappedTextFitsTheTerminal) {
    const std::string words = "abandon ability able about above absent";
    {
        ScriptedTerminal tty({}, true);
        tty.set_columns(20);
        prompts::write_wrapped(Channel::screen, words, unicode::LineBreaks::between_words);
        EXPECT_EQ(tty.output(), "abandon ability able\nabout above absent");
    }
    // A terminal wide enough, or one whose width is unknown, takes the text as it is.
    for (const std::optional<std::size_t> columns : {std::optional<std::size_t>(39), std::optional<std::size_t>()}) {
        ScriptedTerminal tty({}, true);
        tty.set_columns(columns);
        prompts::write_wrapped(Channel::screen, words, unicode::LineBreaks::between_words);
        EXPECT_EQ(tty.output(), words);
    }
}
