/*
 * Tests how a typed language or chain name is matched to an option and how interface texts are
 * read from JSON catalogs. Matching scores a candidate as 2M/T, where M counts the characters in
 * matching runs and T the characters of both texts; the best score wins if it reaches 0.6, and a
 * tie goes to the greater text by code point. Text loading tries the requested language, then
 * English, and fails when English lacks the text too. The loading tests write small catalogs into
 * a temporary directory, so they do not depend on the real translations.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/cli/catalogs.hpp"
#include "quelvar/cli/config.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/text/languages.hpp"
#include "quelvar/text/text.hpp"
#include "quelvar/text/unicode.hpp"
#include "tests/support/temp_dir.hpp"

namespace config = quelvar::cli::config;
namespace languages = quelvar::text::languages;
namespace catalogs = quelvar::cli::catalogs;
namespace text = quelvar::text;
namespace unicode = quelvar::text::unicode;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::LookupError;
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

// The typed text is passed to the lookup twice: first to be matched, then as the wording that a
// refusal message shows.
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
TEST(IntlOptions, EveryNumberAndNameChoosesItsOwnRow) {
    for (const auto* table : {&languages::INTL_LANG_OPTIONS(), &languages::MNEMONIC_LANG_OPTIONS()}) {
        // The entries come back in table order, so shown[row] belongs to the row being walked; row
        // must advance once per table row, at the end of the loop body.
        const auto shown = languages::get_first_options(*table);
        std::size_t row = 0;
        for (const auto& [key, aliases] : *table) {
            SCOPED_TRACE(key);
            // Rows are numbered from 1 for the user: index 2 of the interface table is typed as
            // "3" or "3. English".
            std::vector<std::string> typed = {std::to_string(row + 1), shown[row]};
            for (const auto& alias : aliases)
                typed.emplace_back(unicode::normalize(alias, unicode::NormalForm::NFC).view());
            for (const auto& text : typed) {
                SCOPED_TRACE(text);
                // A later row takes over a repeated alias, so an alias listed under two rows would
                // fail here for the earlier one.
                EXPECT_EQ(languages::fuzzy_reverse_dict_lookup(text, *table, text), key);
            }
            ++row;
        }
    }
}

TEST(IntlOptions, FirstOptionsAndTheLanguagePrompt) {
    // This local variable has the same name as the namespace alias, yet languages:: still reaches
    // the namespace, because lookup of a name before :: ignores variables.
    const auto languages = languages::get_first_options(languages::INTL_LANG_OPTIONS());
    // The number is part of each entry, so moving a row renumbers the menu and changes what a
    // typed number selects; "3" means English here but čeština in the word-list table below.
    EXPECT_EQ("Please choose your language " + text::render_list(languages) + ": ",
              "Please choose your language ['1. العربية', '2. ελληνικά', '3. English', '4. Français', "
              "'5. Bahasa melayu', '6. Italiano', '7. 日本語', '8. 한국어', '9. Português do Brasil', '10. român', "
              "'11. Türkçe', '12. 简体中文']: ");
    EXPECT_THAT(languages::get_first_options(languages::MNEMONIC_LANG_OPTIONS()),
                ElementsAre("1. 简体中文", "2. 繁體中文", "3. čeština", "4. English", "5. Italiano", "6. 한국어",
                            "7. Português", "8. Español"));
}

TEST(IntlOptions, RenderList) {
    EXPECT_EQ(text::render_list(std::vector<std::string>{"mainnet", "goerli", "sepolia", "zhejiang"}),
              "['mainnet', 'goerli', 'sepolia', 'zhejiang']");
    EXPECT_EQ(text::render_list(std::vector<std::string>{"validate_int_range", "err_not_positive_integer"}),
              "['validate_int_range', 'err_not_positive_integer']");
    EXPECT_EQ(text::render_list(std::vector<std::string>{"en"}), "['en']");
    EXPECT_EQ(text::render_list(std::vector<std::string>{}), "[]");
}

TEST(IntlFuzzy, InterfaceLanguages) {
    // A typed number is matched as text like anything else. "Engl" against "English" has M = 4 and
    // T = 11 and scores 8/11, about 0.73. "100" against "10" scores 4/5, which picks row 10, and
    // "0" reaches the same row with 2/3. "pt" against "pt-BR" scores 4/7, about 0.57, too little
    // to be accepted. Case counts: "EN" shares no character with "en".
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

TEST(IntlFuzzy, WordListLanguages) {
    // "10" goes to row 1 because this table has eight rows: it shares one digit with "1" and
    // scores 2/3. "9" shares none with the numbers 1 to 8. A table grown to ten rows would change
    // both results.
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

TEST(IntlFuzzy, ChainNames) {
    const std::vector<std::string> chains = {"mainnet", "goerli", "prater", "sepolia", "zhejiang"};
    // One wrong letter of six leaves "goerly" at 10/12 against "goerli", and "main" has 8/11
    // against "mainnet". "Mainnet" loses just its first letter and scores 12/14, while "MAINNET"
    // has no lower-case letter to match and is refused.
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
TEST(IntlFuzzy, RatioRules) {
    using Options = std::vector<std::string>;
    // Candidate "ab", typed "bacb": the run "a" (earliest in the candidate) leaves "b" to pair
    // with "cb", M = 2 of T = 6. Taking the earliest run in the typed text ("b") would give
    // M = 1, and so would swapping the roles of candidate and typed text.
    EXPECT_EQ(languages::closest_match("bacb", Options{"ab"}, "bacb"), "ab");
    // Candidate "aaa": the longest run "aa" is taken at the start of both, M = 3 of 7 for
    // "aaba" but only 2 of 7 for "abaa".
    EXPECT_EQ(languages::closest_match("aaba", Options{"aaa"}, "aaba"), "aaa");
    // M = 2 gives 4/7, about 0.57, just under the limit of 0.6; "aaba" above passes with 6/7.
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
    // Both options score 2/3 when é counts as one character, and U+00E9 sorts after b. Counted in
    // UTF-8 bytes, "aé" would score 2/4 and lose to "ab".
    EXPECT_EQ(languages::closest_match("a", Options{"ab", "aé"}, "a"), "aé");
    EXPECT_EQ(languages::closest_match("a", Options{"a\U0001F511", "a\uFF21"}, "a"), "a\U0001F511");
    // Text that is not UTF-8 matches nothing and is refused, not rejected as malformed.
    EXPECT_THAT([] { languages::closest_match("en\xFF", Options{"en"}, "en\xFF"); },
                ThrowsMessage<ValidationError>(StrEq("en\xFF is not a valid language option")));
    EXPECT_THAT([] { languages::closest_match("en", Options{}, "en"); },
                ThrowsMessage<ValidationError>(StrEq("en is not a valid language option")));
}

// A later row that repeats an alias takes it over.
TEST(IntlFuzzy, LaterRowsWinRepeatedAliases) {
    const languages::OptionTable table = {{"first", {"shared", "one"}}, {"second", {"shared", "two"}}};
    EXPECT_EQ(languages::fuzzy_reverse_dict_lookup("shared", table, "shared"), "second");
    EXPECT_EQ(languages::fuzzy_reverse_dict_lookup("one", table, "one"), "first");
}

namespace {

// A catalog tree below a temporary resource base.
class CatalogTree {
public:
    const std::filesystem::path& base() const { return dir_.path(); }
    std::filesystem::path catalog(const std::string& lang, const std::string& module) const {
        // The module name may contain a slash: "cli/keys" in French becomes
        // quelvar/intl/fr/cli/keys.json below the base.
        return base() / "quelvar" / "intl" / lang / (module + ".json");
    }
    // Creates the folders on demand and replaces an existing catalog, which lets a test change a
    // text between two loads. The stream is a temporary, so the file is flushed and closed before
    // this method returns and a following load sees the whole text.
    void write(const std::string& lang, const std::string& module, const std::string& text) const {
        const auto path = catalog(lang, module);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // Points the loader at the temporary base. Module, section and language are three neighbouring
    // strings, so the compiler would not notice if a caller swapped them.
    std::string load(const std::vector<std::string>& params, const std::string& module, const std::string& func,
                     const std::string& lang) const {
        return catalogs::detail::load_text_from(base(), params, module, func, lang);
    }

private:
    quelvar::tests::TempDir dir_;
};

const char* const EN_KEYS = R"({"keys": {"msg_a": "A in English", "msg_b": "B in English",
    "arg_x": {"help": "X help", "prompt": "X prompt"}}})";
// msg_b and the prompt of arg_x are absent here; the fallback tests rely on both gaps, so filling
// one in would break them.
const char* const FR_KEYS = R"({"keys": {"msg_a": "A en français", "arg_x": {"help": "Aide de X"}}})";

// Run settings of the test's own, bound while it lives.
struct ConfigGuard {
    config::Config settings;
    // Declared after settings because members are initialised in order and the binding refers to
    // settings; on destruction the binding goes first, while settings still exists. Later changes
    // to settings take effect without binding again.
    const config::Binding binding{settings};
};

}  // namespace

// Fallback is decided for the single text requested, not for the catalog as a whole: a French file
// that has the help of arg_x but not its prompt yields French for one and English for the other.
TEST(IntlLoadText, EnglishFallbackPerKeyAndPerCatalog) {
    CatalogTree tree;
    tree.write("en", "cli/keys", EN_KEYS);
    tree.write("fr", "cli/keys", FR_KEYS);
    tree.write("en", "english_only", R"({"sec": {"msg_only": "Only in English"}})");
    struct Case {
        std::vector<std::string> params;
        std::string module, func, lang, text;
    };
    for (const auto& c : std::vector<Case>{
             {{"msg_a"}, "cli/keys", "keys", "fr", "A en français"},
             {{"msg_b"}, "cli/keys", "keys", "fr", "B in English"},  // key missing in French
             {{"arg_x", "help"}, "cli/keys", "keys", "fr", "Aide de X"},
             {{"arg_x", "prompt"}, "cli/keys", "keys", "fr", "X prompt"},  // member missing in French
             {{"msg_a"}, "cli/keys", "keys", "en", "A in English"},
             {{"msg_a"}, "cli/keys", "keys", "ja", "A in English"},  // no Japanese catalogs at all
             {{"msg_only"}, "english_only", "sec", "fr", "Only in English"},
         }) {
        SCOPED_TRACE(c.lang + " " + text::render_list(c.params));
        EXPECT_EQ(tree.load(c.params, c.module, c.func, c.lang), c.text);
    }
}

TEST(IntlLoadText, LanguageFromRunSettings) {
    CatalogTree tree;
    tree.write("en", "cli/keys", EN_KEYS);
    tree.write("fr", "cli/keys", FR_KEYS);
    // Without bound settings, and with new ones, texts are English.
    EXPECT_EQ(config::current().language, "en");
    ConfigGuard guard;
    EXPECT_EQ(config::current().language, "en");
    guard.settings.language = "fr";
    // The call names no language, so the one in the bound settings decides; it was changed after
    // binding, which shows that the settings are read at call time.
    EXPECT_EQ(tree.load({"msg_a"}, "cli/keys", "keys", ""), "A en français");
    guard.settings.language = "en";
    EXPECT_EQ(tree.load({"msg_a"}, "cli/keys", "keys", ""), "A in English");
}

TEST(IntlLoadText, ReadsTheCatalogAtEveryCall) {
    CatalogTree tree;
    tree.write("en", "m", R"({"s": {"msg": "first"}})");
    EXPECT_EQ(tree.load({"msg"}, "m", "s", "en"), "first");
    // This replaces the file at the same path; a loader that kept parsed catalogs in memory would
    // still answer "first" below.
    tree.write("en", "m", R"({"s": {"msg": "second"}})");
    EXPECT_EQ(tree.load({"msg"}, "m", "s", "en"), "second");
}

TEST(IntlLoadText, MissingInEnglish) {
    CatalogTree tree;
    tree.write("en", "cli/keys", EN_KEYS);
    tree.write("fr", "cli/keys", FR_KEYS);
    tree.write("fr", "french_only", R"({"sec": {"msg": "Seulement en français"}})");
    // The expected errors name the English file even when French was asked for, because English is
    // the last place searched. They also put the section in front of the requested names, so
    // msg_zz in section keys is reported as ['keys', 'msg_zz'].
    const std::string en_keys = tree.catalog("en", "cli/keys").string();
    struct Case {
        std::vector<std::string> params;
        std::string module, func, lang, message;
    };
    for (const auto& c : std::vector<Case>{
             {{"msg_zz"}, "cli/keys", "keys", "en", "['keys', 'msg_zz'] not in " + en_keys + " file"},
             {{"msg_zz"}, "cli/keys", "keys", "fr", "['keys', 'msg_zz'] not in " + en_keys + " file"},
             // The path stops at an option; the walk reports it incomplete, load_text its own error.
             {{"arg_x"}, "cli/keys", "keys", "fr", "['keys', 'arg_x'] not in " + en_keys + " file"},
             {{"msg_a"}, "cli/keys", "no_section", "en", "['no_section', 'msg_a'] not in " + en_keys + " file"},
             // Missing in French, and no English catalog at all.
             {{"msg_other"},
              "french_only",
              "sec",
              "fr",
              "['sec', 'msg_other'] not in " + tree.catalog("en", "french_only").string() + " file"},
         }) {
        SCOPED_TRACE(c.lang + " " + c.func + " " + text::render_list(c.params));
        EXPECT_THAT([&] { tree.load(c.params, c.module, c.func, c.lang); },
                    ThrowsMessage<LookupError>(StrEq(c.message)));
    }
    // A missing catalog or section name is a mistake in the call, so it raises ArgumentError
    // rather than the LookupError used for absent texts.
    EXPECT_THAT([&] { tree.load({"msg_a"}, "", "keys", "en"); },
                ThrowsMessage<ArgumentError>(StrEq("load_text needs the catalog and the section of the text.")));
    EXPECT_THAT([&] { tree.load({"msg_a"}, "cli/keys", "", "en"); },
                ThrowsMessage<ArgumentError>(StrEq("load_text needs the catalog and the section of the text.")));
}

// An absent file or key leads on to English, but a file that does not parse stops the lookup with
// the parser's own error, even though a usable English text exists.
TEST(IntlLoadText, MalformedCatalogIsNotSkipped) {
    CatalogTree tree;
    tree.write("en", "cli/keys", EN_KEYS);
    const std::string broken = R"({"keys": {"msg_a": "A en fran)";
    tree.write("fr", "cli/keys", broken);
    std::string parse_message;
    // The expected message is taken from the library itself by parsing the same text, so the test
    // does not depend on its wording.
    try {
        const auto parsed = nlohmann::ordered_json::parse(broken);
        ADD_FAILURE() << "the broken catalog parsed: " << parsed.dump();
    } catch (const nlohmann::json::parse_error& e) {
        parse_message = e.what();
    }
    // Stops the test here if nothing was caught, instead of comparing against an empty message
    // below.
    ASSERT_FALSE(parse_message.empty());
    EXPECT_THAT([&] { tree.load({"msg_a"}, "cli/keys", "keys", "fr"); },
                ThrowsMessage<nlohmann::json::parse_error>(StrEq(parse_message)));
    tree.write("en", "cli/keys", broken);
    EXPECT_THAT([&] { tree.load({"msg_a"}, "cli/keys", "keys", "en"); },
                ThrowsMessage<nlohmann::json::parse_error>(StrEq(parse_message)));
}

// Two failures are told apart. The path is incomplete when its last name is missing or leads to an
// object; it is "not in" the file when an earlier step fails, either because the section is absent
// or because msg_a is a string and has no members to enter.
TEST(IntlLoadText, GetFromDict) {
    const auto catalog = nlohmann::ordered_json::parse(EN_KEYS);
    EXPECT_EQ(catalogs::detail::get_from_dict(catalog, {"keys", "arg_x", "prompt"}), "X prompt");
    struct Case {
        std::vector<std::string> path;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {{"keys", "arg_x"}, "The provided params (['keys', 'arg_x']) were incomplete."},    // ends at an object
             {{"keys", "msg_zz"}, "The provided params (['keys', 'msg_zz']) were incomplete."},  // last name missing
             {{"keys"}, "The provided params (['keys']) were incomplete."},
             {{"nope", "msg_a"}, "['nope', 'msg_a'] not in internationalisation json file."},  // missing section
             {{"keys", "msg_a", "help"}, "['keys', 'msg_a', 'help'] not in internationalisation json file."},
         }) {
        SCOPED_TRACE(text::render_list(c.path));
        EXPECT_THAT([&] { catalogs::detail::get_from_dict(catalog, c.path); },
                    ThrowsMessage<LookupError>(StrEq(c.message)));
    }
    // A root that is an array has no named members, so the first name already fails and gives the
    // same error as a missing section.
    EXPECT_THAT(
        [] {
            catalogs::detail::get_from_dict(nlohmann::ordered_json::array({"x"}), {"keys", "x"});
        },
        ThrowsMessage<LookupError>(StrEq("['keys', 'x'] not in internationalisation json file.")));
}
