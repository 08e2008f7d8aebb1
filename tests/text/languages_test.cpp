#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "quelvar/exceptions.hpp"
#include "quelvar/text/languages.hpp"
#include "quelvar/text/text.hpp"
#include "quelvar/text/unicode.hpp"

namespace languages = quelvar::text::languages;
namespace text = quelvar::text;
namespace unicode = quelvar::text::unicode;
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

void expect_lookups(const languages::OptionTable& table, const std::vector<FuzzyCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("typed: \"" + c.text + "\"");
        if (c.key.empty()) {
            EXPECT_THAT([&] { languages::fuzzy_reverse_dict_lookup(c.text, table, c.text); },
                        ThrowsMessage<ValidationError>(StrEq(c.text + " is not a valid language option")));
        } else {
            EXPECT_EQ(languages::fuzzy_reverse_dict_lookup(c.text, table, c.text), c.key);
        }
    }
}

}  // namespace

// What a user may type at a language prompt: the row's number, its entry as the prompt shows it,
// or any of its names, composed as a keyboard types them; each leads to that row and no other.
TEST(LanguageTables, EveryNumberAndNameChoosesItsOwnRow) {
    for (const auto* table : {&languages::INTL_LANG_OPTIONS(), &languages::MNEMONIC_LANG_OPTIONS()}) {
        const auto shown = languages::get_first_options(*table);
        std::size_t row = 0;
        for (const auto& [key, aliases] : *table) {
            SCOPED_TRACE(key);
            std::vector<std::string> typed = {std::to_string(row + 1), shown[row]};
            for (const auto& alias : aliases)
                typed.emplace_back(unicode::normalize(alias, unicode::NormalForm::NFC).view());
            for (const auto& text : typed) {
                SCOPED_TRACE(text);
                EXPECT_EQ(languages::fuzzy_reverse_dict_lookup(text, *table, text), key);
            }
            ++row;
        }
    }
}

TEST(LanguageTables, FirstOptionsAndTheLanguagePrompt) {
    const auto languages = languages::get_first_options(languages::INTL_LANG_OPTIONS());
    EXPECT_EQ("Please choose your language " + text::render_list(languages) + ": ",
              "Please choose your language ['1. العربية', '2. ελληνικά', '3. English', '4. Français', "
              "'5. Bahasa melayu', '6. Italiano', '7. 日本語', '8. 한국어', '9. Português do Brasil', '10. român', "
              "'11. Türkçe', '12. 简体中文']: ");
    EXPECT_THAT(languages::get_first_options(languages::MNEMONIC_LANG_OPTIONS()),
                ElementsAre("1. 简体中文", "2. 繁體中文", "3. čeština", "4. English", "5. Italiano", "6. 한국어",
                            "7. Português", "8. Español"));
}

TEST(LanguageTables, RenderList) {
    EXPECT_EQ(text::render_list(std::vector<std::string>{"mainnet", "goerli", "sepolia", "zhejiang"}),
              "['mainnet', 'goerli', 'sepolia', 'zhejiang']");
    EXPECT_EQ(text::render_list(std::vector<std::string>{"validate_int_range", "err_not_positive_integer"}),
              "['validate_int_range', 'err_not_positive_integer']");
    EXPECT_EQ(text::render_list(std::vector<std::string>{"en"}), "['en']");
    EXPECT_EQ(text::render_list(std::vector<std::string>{}), "[]");
}

TEST(LanguageMatch, InterfaceLanguages) {
    expect_lookups(languages::INTL_LANG_OPTIONS(), {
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

TEST(LanguageMatch, WordListLanguages) {
    expect_lookups(languages::MNEMONIC_LANG_OPTIONS(), {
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

TEST(LanguageMatch, ChainNames) {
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
            EXPECT_THAT([&] { languages::closest_match(text, chains, text); },
                        ThrowsMessage<ValidationError>(StrEq(text + " is not a valid language option")));
        } else {
            EXPECT_EQ(languages::closest_match(text, chains, text), chain);
        }
    }
    // The message names the typed text as the caller lets it be shown.
    EXPECT_THAT([&] { languages::closest_match("testchain", chains, "(hidden)"); },
                ThrowsMessage<ValidationError>(StrEq("(hidden) is not a valid language option")));
}

// Cases that tell the matching-block rule apart from near variants of it.
TEST(LanguageMatch, RatioRules) {
    using Options = std::vector<std::string>;
    // Candidate "ab", typed "bacb": the run "a" (earliest in the candidate) leaves "b" to pair
    // with "cb", M = 2 of T = 6. Taking the earliest run in the typed text ("b") would give
    // M = 1, and so would swapping the roles of candidate and typed text.
    EXPECT_EQ(languages::closest_match("bacb", Options{"ab"}, "bacb"), "ab");
    // Candidate "aaa": the longest run "aa" is taken at the start of both, M = 3 of 7 for
    // "aaba" but only 2 of 7 for "abaa".
    EXPECT_EQ(languages::closest_match("aaba", Options{"aaa"}, "aaba"), "aaa");
    EXPECT_THAT([] { languages::closest_match("abaa", Options{"aaa"}, "abaa"); },
                ThrowsMessage<ValidationError>(StrEq("abaa is not a valid language option")));
    // No character is junk, however often it occurs in a long text.
    EXPECT_EQ(languages::closest_match(std::string(200, 'a') + "b", Options{std::string(200, 'a'), "b"},
                                       std::string(200, 'a') + "b"),
              std::string(200, 'a'));
    // Code points, not bytes: "é" and "è" share their first UTF-8 byte but no code point,
    // and "aé" is as long as "ab". Ties go to the greatest code point (U+1F511 sorts after
    // U+FF21, unlike in UTF-16).
    EXPECT_THAT([] { languages::closest_match("èa", Options{"éa"}, "èa"); },
                ThrowsMessage<ValidationError>(StrEq("èa is not a valid language option")));
    EXPECT_EQ(languages::closest_match("a", Options{"ab", "aé"}, "a"), "aé");
    EXPECT_EQ(languages::closest_match("a", Options{"a\U0001F511", "a\uFF21"}, "a"), "a\U0001F511");
    // Text that is not UTF-8 matches nothing and is refused, not rejected as malformed.
    EXPECT_THAT([] { languages::closest_match("en\xFF", Options{"en"}, "en\xFF"); },
                ThrowsMessage<ValidationError>(StrEq("en\xFF is not a valid language option")));
    EXPECT_THAT([] { languages::closest_match("en", Options{}, "en"); },
                ThrowsMessage<ValidationError>(StrEq("en is not a valid language option")));
}

// A later row that repeats an alias takes it over.
TEST(LanguageMatch, LaterRowsWinRepeatedAliases) {
    const languages::OptionTable table = {{"first", {"shared", "one"}}, {"second", {"shared", "two"}}};
    EXPECT_EQ(languages::fuzzy_reverse_dict_lookup("shared", table, "shared"), "second");
    EXPECT_EQ(languages::fuzzy_reverse_dict_lookup("one", table, "one"), "first");
}
