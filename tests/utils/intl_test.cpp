#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quelvar/exceptions.hpp"
#include "quelvar/utils/constants.hpp"
#include "quelvar/utils/intl.hpp"

namespace constants = quelvar::utils::constants;
namespace intl = quelvar::utils::intl;
using quelvar::exceptions::ValidationError;
using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

// A typed text and the key it selects; an empty key means the text is refused.
struct FuzzyCase {
    std::string text;
    std::string key;
};

void expect_lookups(const constants::OptionTable& table, const std::vector<FuzzyCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("typed: \"" + c.text + "\"");
        if (c.key.empty()) {
            EXPECT_THAT([&] { intl::fuzzy_reverse_dict_lookup(c.text, table); },
                        ThrowsMessage<ValidationError>(StrEq(c.text + " is not a valid language option")));
        } else {
            EXPECT_EQ(intl::fuzzy_reverse_dict_lookup(c.text, table), c.key);
        }
    }
}

}  // namespace

TEST(IntlOptions, TableSizesAndAliases) {
    for (const auto* table : {&constants::INTL_LANG_OPTIONS(), &constants::MNEMONIC_LANG_OPTIONS()}) {
        std::size_t count = 0;
        std::set<std::string> seen;
        std::size_t row = 0;
        for (const auto& [key, aliases] : *table) {
            SCOPED_TRACE(key);
            ++row;
            ASSERT_GE(aliases.size(), 3U);
            EXPECT_EQ(aliases[0], std::to_string(row) + ". " + aliases[2]);
            EXPECT_EQ(aliases[1], std::to_string(row));
            for (const auto& alias : aliases) {
                ++count;
                EXPECT_TRUE(seen.insert(alias).second) << "repeated alias " << alias;
                EXPECT_EQ(intl::normalize(alias, intl::NormalForm::NFC).view(), alias);
            }
        }
        EXPECT_EQ(count, table == &constants::INTL_LANG_OPTIONS() ? 66U : 45U);
    }
}

TEST(IntlOptions, FirstOptionsAndTheLanguagePrompt) {
    const auto languages = intl::get_first_options(constants::INTL_LANG_OPTIONS());
    EXPECT_EQ("Please choose your language " + intl::render_list(languages) + ": ",
              "Please choose your language ['1. العربية', '2. ελληνικά', '3. English', '4. Français', "
              "'5. Bahasa melayu', '6. Italiano', '7. 日本語', '8. 한국어', '9. Português do Brasil', '10. român', "
              "'11. Türkçe', '12. 简体中文']: ");
    EXPECT_THAT(intl::get_first_options(constants::MNEMONIC_LANG_OPTIONS()),
                ElementsAre("1. 简体中文", "2. 繁體中文", "3. čeština", "4. English", "5. Italiano", "6. 한국어",
                            "7. Português", "8. Español"));
}

TEST(IntlOptions, RenderList) {
    EXPECT_EQ(intl::render_list(std::vector<std::string>{"mainnet", "goerli", "sepolia", "zhejiang"}),
              "['mainnet', 'goerli', 'sepolia', 'zhejiang']");
    EXPECT_EQ(intl::render_list(std::vector<std::string>{"validate_int_range", "err_not_positive_integer"}),
              "['validate_int_range', 'err_not_positive_integer']");
    EXPECT_EQ(intl::render_list(std::vector<std::string>{"en"}), "['en']");
    EXPECT_EQ(intl::render_list(std::vector<std::string>{}), "[]");
}

TEST(IntlFuzzy, InterfaceLanguages) {
    expect_lookups(constants::INTL_LANG_OPTIONS(), {
                                                       {"3", "en"},
                                                       {"English", "en"},
                                                       {"english", "en"},
                                                       {"3. English", "en"},
                                                       {"Engl", "en"},
                                                       {"en ", "en"},
                                                       {" en", "en"},
                                                       {"zh", "zh-CN"},
                                                       {"Chinese", "zh-CN"},
                                                       {"Romanian", "ro"},
                                                       {"Brazil", "pt-BR"},
                                                       {"Portuguese", "pt-BR"},
                                                       {"Francais", "fr"},
                                                       {"francais", "fr"},
                                                       {"13", "en"},  // "1" and "3" tie at 2/3
                                                       {"e", "en"},   // "en" and "el" tie
                                                       {"0", "ro"},
                                                       {"100", "ro"},
                                                       {"zh-cn", "zh-CN"},  // exactly 0.6
                                                       {"EN", ""},
                                                       {"ZH", ""},
                                                       {"pt", ""},
                                                       {"jp", ""},
                                                       {"Deutsch", ""},
                                                       {"FRENCH", ""},
                                                       {"", ""},
                                                   });
}

TEST(IntlFuzzy, WordListLanguages) {
    expect_lookups(constants::MNEMONIC_LANG_OPTIONS(), {
                                                           {"zh-TW", "chinese_traditional"},  // ties "zh-CN" at 0.6
                                                           {"e", "spanish"},                  // "en" and "es" tie
                                                           {"Chinese", ""},  // 0.56 against "Chinese Simplified"
                                                           {"traditional", "chinese_traditional"},
                                                           {"9", ""},
                                                           {"10", "chinese_simplified"},
                                                           {"Português do Brasil", "portuguese"},
                                                           {"4", "english"},
                                                       });
}

TEST(IntlFuzzy, ChainNames) {
    const std::vector<std::string> chains = {"mainnet", "goerli", "prater", "sepolia", "zhejiang"};
    for (const auto& [text, chain] : std::vector<std::pair<std::string, std::string>>{
             {"main", "mainnet"},
             {"mainet", "mainnet"},
             {"Mainnet", "mainnet"},
             {"goerly", "goerli"},
             {"prat", "prater"},
             {"MAINNET", ""},
             {"testchain", ""},
         }) {
        SCOPED_TRACE(text);
        if (chain.empty()) {
            EXPECT_THAT([&] { intl::closest_match(text, chains); },
                        ThrowsMessage<ValidationError>(StrEq(text + " is not a valid language option")));
        } else {
            EXPECT_EQ(intl::closest_match(text, chains), chain);
        }
    }
}

// Cases that tell the matching-block rule apart from near variants of it.
TEST(IntlFuzzy, RatioRules) {
    using Options = std::vector<std::string>;
    // Candidate "ab", typed "bacb": the run "a" (earliest in the candidate) leaves "b" to pair
    // with "cb", M = 2 of T = 6. Taking the earliest run in the typed text ("b") would give
    // M = 1, and so would swapping the roles of candidate and typed text.
    EXPECT_EQ(intl::closest_match("bacb", Options{"ab"}), "ab");
    // Candidate "aaa": the longest run "aa" is taken at the start of both, M = 3 of 7 for
    // "aaba" but only 2 of 7 for "abaa".
    EXPECT_EQ(intl::closest_match("aaba", Options{"aaa"}), "aaa");
    EXPECT_THAT([] { intl::closest_match("abaa", Options{"aaa"}); },
                ThrowsMessage<ValidationError>(StrEq("abaa is not a valid language option")));
    // No character is junk, however often it occurs in a long text.
    EXPECT_EQ(intl::closest_match(std::string(200, 'a') + "b", Options{std::string(200, 'a'), "b"}),
              std::string(200, 'a'));
    // Code points, not bytes: "é" and "è" share their first UTF-8 byte but no code point,
    // and "aé" is as long as "ab". Ties go to the greatest code point (U+1F511 sorts after
    // U+FF21, unlike in UTF-16).
    EXPECT_THAT([] { intl::closest_match("èa", Options{"éa"}); },
                ThrowsMessage<ValidationError>(StrEq("èa is not a valid language option")));
    EXPECT_EQ(intl::closest_match("a", Options{"ab", "aé"}), "aé");
    EXPECT_EQ(intl::closest_match("a", Options{"a\U0001F511", "a\uFF21"}), "a\U0001F511");
    // Text that is not UTF-8 matches nothing and is refused, not rejected as malformed.
    EXPECT_THAT([] { intl::closest_match("en\xFF", Options{"en"}); },
                ThrowsMessage<ValidationError>(StrEq("en\xFF is not a valid language option")));
    EXPECT_THAT([] { intl::closest_match("en", Options{}); },
                ThrowsMessage<ValidationError>(StrEq("en is not a valid language option")));
}

// A later row that repeats an alias takes it over.
TEST(IntlFuzzy, LaterRowsWinRepeatedAliases) {
    const constants::OptionTable table = {{"first", {"shared", "one"}}, {"second", {"shared", "two"}}};
    EXPECT_EQ(intl::fuzzy_reverse_dict_lookup("shared", table), "second");
    EXPECT_EQ(intl::fuzzy_reverse_dict_lookup("one", table), "first");
}
