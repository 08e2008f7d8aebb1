// Each language's glossary held over its catalogs: the terms they use and the words they avoid, from the one
// table tests/vectors/cli/glossary.json, and the French spacing before high punctuation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/cli/catalogs.hpp"
#include "quelvar/os/file_handling.hpp"
#include "tests/support/vectors.hpp"

namespace catalogs = quelvar::cli::catalogs;
namespace file_handling = quelvar::os::file_handling;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const fs::path SOURCE_DIR = QUELVAR_SOURCE_DIR;
const fs::path INTL_DIR = SOURCE_DIR / catalogs::INTL_CONTENT_PATH;

// A word a language's catalogs avoid, excused where it lies inside one of the `unless` contexts.
struct Avoided {
    std::string word;
    std::vector<std::string> unless;
};

// One row of a language's glossary: the term for a thing, and the words the catalogs avoid for it, in every
// catalog of the language or in the ones `catalogs` names.
struct Term {
    std::string thing;
    std::string use;
    std::vector<Avoided> avoid;
    std::vector<std::string> catalogs;
};

Avoided avoided_of(const nlohmann::json& row) {
    if (row.is_string()) return {.word = row.get<std::string>(), .unless = {}};
    return {.word = row.at("word").get<std::string>(), .unless = row.value("unless", std::vector<std::string>{})};
}

const nlohmann::json& glossary_table() {
    static const nlohmann::json table = quelvar::tests::load_vectors("cli/glossary.json");
    return table;
}

std::vector<Term> glossary_of(const std::string& lang) {
    std::vector<Term> terms;
    for (const auto& row : glossary_table().at("languages").at(lang)) {
        Term term{.thing = row.at("thing").get<std::string>(),
                  .use = row.at("use").get<std::string>(),
                  .avoid = {},
                  .catalogs = row.value("catalogs", std::vector<std::string>{})};
        for (const auto& a : row.at("avoid")) term.avoid.push_back(avoided_of(a));
        terms.push_back(std::move(term));
    }
    return terms;
}

std::vector<std::string> glossary_languages() {
    std::vector<std::string> langs;
    for (const auto& [lang, rows] : glossary_table().at("languages").items()) {
        langs.push_back(lang);
    }
    std::sort(langs.begin(), langs.end());
    return langs;
}

// One text of a catalog: its module path ("cli/generate_exit"), its key path
// ("generate_exit.arg_keystore.help") and the text.
struct CatalogText {
    std::string module;
    std::string key;
    std::string text;
};

// Every text of every catalog of one language.
std::vector<CatalogText> texts_of(const std::string& lang) {
    std::vector<CatalogText> texts;
    const auto dir = INTL_DIR / lang;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
        const auto relative = entry.path().lexically_relative(dir);
        const std::string module = (relative.parent_path() / relative.stem()).generic_string();
        const auto catalog = nlohmann::ordered_json::parse(file_handling::read_file(entry.path()));
        for (const auto& [section, keys] : catalog.items()) {
            for (const auto& [key, value] : keys.items()) {
                if (value.is_string()) {
                    texts.push_back({module, section + "." + key, value.get<std::string>()});
                    continue;
                }
                for (const auto& [member, text] : value.items()) {
                    texts.push_back({module, section + "." + key + "." + member, text.get<std::string>()});
                }
            }
        }
    }
    std::sort(texts.begin(), texts.end(),
              [](const auto& a, const auto& b) { return a.module + a.key < b.module + b.key; });
    return texts;
}

bool in_scope(const Term& term, const std::string& module) {
    return term.catalogs.empty() ||
           std::find(term.catalogs.begin(), term.catalogs.end(), module) != term.catalogs.end();
}

// True when `text` holds `avoided.word` somewhere outside all of its `unless` contexts.
bool holds(std::string_view text, const Avoided& avoided) {
    const std::string_view word = avoided.word;
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool excused = std::any_of(avoided.unless.begin(), avoided.unless.end(), [&](std::string_view context) {
            for (auto c = text.find(context); c != std::string_view::npos; c = text.find(context, c + 1)) {
                if (c <= at && at + word.size() <= c + context.size()) return true;
            }
            return false;
        });
        if (!excused) return true;
    }
    return false;
}

// The ordinary spaces of a French text where a no-break space belongs: before ":", ";", "!", "?" and "»",
// after "«". Placeholders ("{path}") and text in ASCII double quotes (code and format samples) are skipped.
std::vector<std::string> french_spacing(std::string_view text) {
    std::vector<std::string> found;
    bool quoted = false;
    bool placeholder = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') quoted = !quoted;
        if (c == '{') placeholder = true;
        if (c == '}') placeholder = false;
        if (quoted || placeholder) continue;
        const std::string_view rest = text.substr(i + 1);
        if (c == ' ' && !rest.empty() && std::string_view(":;!?").find(rest.front()) != std::string_view::npos) {
            found.push_back(std::string("an ordinary space before \"") + rest.front() + "\"");
        }
        if (c == ' ' && rest.starts_with("\u00bb")) found.push_back("an ordinary space before \"\u00bb\"");
        if (text.substr(i).starts_with("\u00ab ")) found.push_back("an ordinary space after \"\u00ab\"");
    }
    return found;
}

std::string where(const std::string& lang, const CatalogText& t) {
    return "quelvar/intl/" + lang + "/" + t.module + ".json, key " + t.key;
}

}  // namespace

TEST(Glossary, EveryLanguageHasAGlossary) {
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(INTL_DIR)) {
        if (entry.is_directory() && entry.path().filename() != "en")
            folders.push_back(entry.path().filename().string());
    }
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(glossary_languages(), folders);
}

// No catalog text of a language holds a word its glossary avoids.
TEST(Glossary, NoCatalogUsesAnAvoidedWord) {
    for (const auto& lang : glossary_languages()) {
        const auto terms = glossary_of(lang);
        for (const auto& t : texts_of(lang)) {
            for (const auto& term : terms) {
                if (!in_scope(term, t.module)) continue;
                for (const auto& avoided : term.avoid) {
                    EXPECT_FALSE(holds(t.text, avoided))
                        << where(lang, t) << ": avoid \"" << avoided.word << "\" (" << term.thing << ": use \""
                        << term.use << "\") in: " << t.text;
                }
            }
        }
    }
}

// Each term to use is the one the catalogs use: the table names no term that nothing says.
TEST(Glossary, EveryTermToUseAppears) {
    for (const auto& lang : glossary_languages()) {
        const auto texts = texts_of(lang);
        for (const auto& term : glossary_of(lang)) {
            if (term.use.empty()) continue;
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                    [&](const CatalogText& t) {
                                        return in_scope(term, t.module) && t.text.find(term.use) != std::string::npos;
                                    }))
                << lang << ": no catalog says \"" << term.use << "\" (" << term.thing << ")";
        }
    }
}

TEST(Glossary, FrenchHighPunctuationTakesANoBreakSpace) {
    for (const auto& t : texts_of("fr")) {
        for (const auto& finding : french_spacing(t.text)) {
            ADD_FAILURE() << where("fr", t) << ": " << finding << " (use U+00A0) in: " << t.text;
        }
    }
}

// A French prompt ends in a no-break space, which the prompt keeps right before its colon.
TEST(Glossary, FrenchPromptsEndInANoBreakSpace) {
    for (const auto& t : texts_of("fr")) {
        if (!t.key.ends_with(".prompt") && !t.key.ends_with(".confirm")) continue;
        EXPECT_TRUE(t.text.ends_with("\u00a0")) << where("fr", t) << ": a prompt ends in U+00A0: " << t.text;
    }
}

// The checks find what they should and excuse only what they should.
TEST(Glossary, ChecksFindTheAvoidedForms) {
    const Avoided key{.word = "キー", .unless = {"キーストア", "任意のキー"}};
    EXPECT_TRUE(holds("署名キー", key));
    EXPECT_TRUE(holds("キーストアの署名キー", key));
    EXPECT_FALSE(holds("キーストアの署名鍵。任意のキーを押してください。", key));
    EXPECT_FALSE(holds("", key));
    EXPECT_TRUE(holds("votre mnémonique", {.word = "mnémonique", .unless = {}}));

    EXPECT_THAT(french_spacing("Keystore : {path}"), ElementsAre("an ordinary space before \":\""));
    EXPECT_THAT(french_spacing("Succès !"), ElementsAre("an ordinary space before \"!\""));
    EXPECT_THAT(french_spacing("« 0x »"),
                ElementsAre("an ordinary space after \"\u00ab\"", "an ordinary space before \"\u00bb\""));
    EXPECT_THAT(french_spacing("Keystore\u00a0: {path} ; \"a : b\" {x :y}"),
                ElementsAre("an ordinary space before \";\""));
    EXPECT_THAT(french_spacing("«\u00a00x\u00a0» ; fin\u00a0!"), ElementsAre("an ordinary space before \";\""));
    EXPECT_THAT(french_spacing("Succès\u00a0!\nVos clés\u00a0: "), IsEmpty());
}
