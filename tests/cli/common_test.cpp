// What the commands share: the progress display of the work and the withdrawal note.
#include "quelvar/cli/common.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "quelvar/cli/catalogs.hpp"
#include "quelvar/cli/config.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/text/languages.hpp"
#include "tests/support/scripted_terminal.hpp"

namespace common = quelvar::cli::common;
namespace languages = quelvar::text::languages;
namespace catalogs = quelvar::cli::catalogs;
namespace progress = quelvar::os::progress;
using quelvar::exceptions::ValidationError;
using quelvar::tests::ScriptedTerminal;
using testing::EndsWith;
using testing::StartsWith;

namespace {

// Run settings of the test's own, bound while it lives: catalog texts follow its language.
struct LanguageGuard {
    quelvar::cli::config::Config settings;
    const quelvar::cli::config::Binding binding{settings};
};

}  // namespace

// Behind a pipe a step is one line, its label; on a terminal the label stands before a bar that
// ends with the count. The label follows the interface language.
TEST(CliCommon, ProgressIsALineBehindAPipeAndABarOnATerminal) {
    LanguageGuard guard;
    for (const std::string language : {"en", "fr"}) {
        guard.settings.language = language;
        const std::string label = catalogs::load_text({"msg_key_creation"}, "credentials", "from_mnemonic");
        SCOPED_TRACE(label);
        {
            ScriptedTerminal pipe({});
            common::ProgressDisplay display;
            display.begin(progress::Step::key_creation, 3);
            display.advance(2);
            display.end();
            EXPECT_EQ(pipe.output(), label + "\n");
        }
        ScriptedTerminal tty({}, true);
        common::ProgressDisplay display;
        display.begin(progress::Step::key_creation, 4);
        display.advance(1);
        display.advance(3);
        display.end();
        EXPECT_THAT(tty.output(), StartsWith("\r" + label + "  ["));
        EXPECT_THAT(tty.output(), EndsWith("]  4/4\n"));
    }
}

// What a run cleared of interrupted runs is one line in the interface language, its counts in
// their places; nothing cleared, nothing shown.
TEST(CliCommon, ReportClearedSaysWhatWasRemovedInEveryLanguage) {
    LanguageGuard guard;
    const std::string english = catalogs::load_text({"msg_cleared"}, "utils/staging", "clear_stale_folders", "en");
    for (const auto& [language, names] : languages::INTL_LANG_OPTIONS()) {
        SCOPED_TRACE(language);
        guard.settings.language = language;
        std::string expected = catalogs::load_text({"msg_cleared"}, "utils/staging", "clear_stale_folders");
        if (language != "en") {
            EXPECT_NE(expected, english);
        }
        for (const auto& [placeholder, count] :
             {std::pair<std::string, std::string>{"{folders}", "2"}, {"{files}", "99"}}) {
            const auto at = expected.find(placeholder);
            ASSERT_NE(at, std::string::npos) << placeholder;
            EXPECT_EQ(expected.find(placeholder, at + 1), std::string::npos) << placeholder;
            expected.replace(at, placeholder.size(), count);
        }
        {
            ScriptedTerminal pipe({});
            common::report_cleared({.folders = 2, .files = 99});
            EXPECT_EQ(pipe.output(), expected + "\n");
        }
        ScriptedTerminal pipe({});
        common::report_cleared({});
        EXPECT_EQ(pipe.output(), "");
    }
}

TEST(CliCommon, WithdrawalAddressShowsTheNoteOnlyForAnAddressThatPasses) {
    const std::string note =
        "\n" +
        catalogs::load_text({"msg_ECDSA_hex_addr_withdrawal"}, "utils/validation", "validate_zel1_withdrawal_address") +
        "\n\n";
    {
        ScriptedTerminal terminal({});
        EXPECT_EQ(common::withdrawal_address("0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"),
                  "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed");
        EXPECT_EQ(terminal.output(), note);
    }
    ScriptedTerminal terminal({});
    EXPECT_EQ(common::withdrawal_address(std::nullopt), std::nullopt);
    EXPECT_THROW(common::withdrawal_address("0x5aaeb6053F3E94C9b9A09f33669435E7Ef1BeAed"), ValidationError);
    EXPECT_EQ(terminal.output(), "");
}
