/*
 * Checks how a text is found in JSON catalogs, using small catalogs that the tests write below a
 * temporary base, so the results do not depend on the shipped ones. A lookup names a catalog, a
 * section, the keys inside it and a language; the requested language wins, English fills what is
 * missing, and a LookupError follows when English lacks the text too. CatalogTree writes the files
 * and passes its base to load_text_from, while ConfigGuard supplies the language when the call
 * gives none. The last test walks a parsed catalog with get_from_dict and needs no files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/cli/catalogs.hpp"
#include "quelvar/cli/config.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/text/text.hpp"
#include "tests/support/temp_dir.hpp"

namespace config = quelvar::cli::config;
namespace catalogs = quelvar::cli::catalogs;
namespace text = quelvar::text;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::LookupError;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {

// A catalog tree below a temporary resource base.
class CatalogTree {
public:
    const std::filesystem::path& base() const { return dir_.path(); }
    // The module may hold a slash, which becomes a subdirectory: "fr" and "cli/keys" give
    // quelvar/intl/fr/cli/keys.json below the base. This layout has to match the one
    // load_text_from reads.
    std::filesystem::path catalog(const std::string& lang, const std::string& module) const {
        return base() / "quelvar" / "intl" / lang / (module + ".json");
    }
    void write(const std::string& lang, const std::string& module, const std::string& text) const {
        const auto path = catalog(lang, module);
        std::filesystem::create_directories(path.parent_path());
        // Truncation lets a second write replace a catalog completely. The stream is a temporary,
        // so it is flushed and closed at the end of this statement and a load right after it reads
        // the full text.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // An empty lang is passed on as it is; the loader then takes the language from the bound run
    // settings.
    std::string load(const std::vector<std::string>& params, const std::string& module, const std::string& func,
                     const std::string& lang) const {
        return catalogs::detail::load_text_from(base(), params, module, func, lang);
    }

private:
    quelvar::tests::TempDir dir_;
};

// The French catalog below lacks msg_b and the prompt of arg_x on purpose: these two gaps drive
// the fallback cases, so filling them would empty those cases of meaning.
const char* const EN_KEYS = R"({"keys": {"msg_a": "A in English", "msg_b": "B in English",
    "arg_x": {"help": "X help", "prompt": "X prompt"}}})";
const char* const FR_KEYS = R"({"keys": {"msg_a": "A en français", "arg_x": {"help": "Aide de X"}}})";

// Run settings of the test's own, bound while it lives.
struct ConfigGuard {
    // Declared before the binding because members are initialised in order and the binding is
    // built from the settings; it is also destroyed after the binding.
    config::Config settings;
    const config::Binding binding{settings};
};

}  // namespace

// Fallback works for one text at a time: with "fr", the help of arg_x is French while its prompt,
// from the same option, is English.
TEST(CatalogText, EnglishFallbackPerKeyAndPerCatalog) {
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

TEST(CatalogText, LanguageFromRunSettings) {
    CatalogTree tree;
    tree.write("en", "cli/keys", EN_KEYS);
    tree.write("fr", "cli/keys", FR_KEYS);
    // Without bound settings, and with new ones, texts are English.
    EXPECT_EQ(config::current().language, "en");
    ConfigGuard guard;
    EXPECT_EQ(config::current().language, "en");
    // Changed after the binding was made, so the lookup below passes only if the binding follows
    // this object instead of a snapshot of it.
    guard.settings.language = "fr";
    EXPECT_EQ(tree.load({"msg_a"}, "cli/keys", "keys", ""), "A en français");
    guard.settings.language = "en";
    EXPECT_EQ(tree.load({"msg_a"}, "cli/keys", "keys", ""), "A in English");
}

// The same path is loaded twice with a rewrite in between; a loader that cached parsed catalogs
// would return "first" again.
TEST(CatalogText, ReadsTheCatalogAtEveryCall) {
    CatalogTree tree;
    tree.write("en", "m", R"({"s": {"msg": "first"}})");
    EXPECT_EQ(tree.load({"msg"}, "m", "s", "en"), "first");
    tree.write("en", "m", R"({"s": {"msg": "second"}})");
    EXPECT_EQ(tree.load({"msg"}, "m", "s", "en"), "second");
}

TEST(CatalogText, MissingInEnglish) {
    CatalogTree tree;
    tree.write("en", "cli/keys", EN_KEYS);
    tree.write("fr", "cli/keys", FR_KEYS);
    tree.write("fr", "french_only", R"({"sec": {"msg": "Seulement en français"}})");
    // Errors name the English file even when French was asked for, because English is the last
    // place searched.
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
        // The lambda delays the call so that the matcher can run it and check both the exception
        // type and the complete message.
        EXPECT_THAT([&] { tree.load(c.params, c.module, c.func, c.lang); },
                    ThrowsMessage<LookupError>(StrEq(c.message)));
    }
    // An empty catalog or section name is a wrong call, not a missing text, hence another
    // exception type.
    EXPECT_THAT([&] { tree.load({"msg_a"}, "", "keys", "en"); },
                ThrowsMessage<ArgumentError>(StrEq("load_text needs the catalog and the section of the text.")));
    EXPECT_THAT([&] { tree.load({"msg_a"}, "cli/keys", "", "en"); },
                ThrowsMessage<ArgumentError>(StrEq("load_text needs the catalog and the section of the text.")));
}

TEST(CatalogText, MalformedCatalogIsNotSkipped) {
    CatalogTree tree;
    tree.write("en", "cli/keys", EN_KEYS);
    // Cut off inside a string, so the JSON cannot parse.
    const std::string broken = R"({"keys": {"msg_a": "A en fran)";
    tree.write("fr", "cli/keys", broken);
    std::string parse_message;
    // The expected message comes from parsing the same broken text here, which keeps the test
    // independent of the library's wording.
    try {
        const auto parsed = nlohmann::ordered_json::parse(broken);
        ADD_FAILURE() << "the broken catalog parsed: " << parsed.dump();
    } catch (const nlohmann::json::parse_error& e) {
        parse_message = e.what();
    }
    // Stops here if no message was captured, since the comparisons below would have nothing to
    // compare with.
    ASSERT_FALSE(parse_message.empty());
    // English holds a good msg_a at this point, so falling back would succeed and hide the damage;
    // the parse error must come through instead.
    EXPECT_THAT([&] { tree.load({"msg_a"}, "cli/keys", "keys", "fr"); },
                ThrowsMessage<nlohmann::json::parse_error>(StrEq(parse_message)));
    tree.write("en", "cli/keys", broken);
    EXPECT_THAT([&] { tree.load({"msg_a"}, "cli/keys", "keys", "en"); },
                ThrowsMessage<nlohmann::json::parse_error>(StrEq(parse_message)));
}

TEST(CatalogText, GetFromDict) {
    const auto catalog = nlohmann::ordered_json::parse(EN_KEYS);
    EXPECT_EQ(catalogs::detail::get_from_dict(catalog, {"keys", "arg_x", "prompt"}), "X prompt");
    struct Case {
        std::vector<std::string> path;
        std::string message;
    };
    // The message depends on where the walk stops. If only the last name fails, or the path ends
    // at an object, the params are "incomplete"; if a name before the end cannot be entered, they
    // are "not in" the file. In {"keys", "msg_a", "help"}, msg_a is a string, so there is no
    // stepping on to help.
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
    // A top level that is an array has no names to follow and must give the same LookupError, not
    // a JSON type error.
    EXPECT_THAT(
        [] {
            catalogs::detail::get_from_dict(nlohmann::ordered_json::array({"x"}), {"keys", "x"});
        },
        ThrowsMessage<LookupError>(StrEq("['keys', 'x'] not in internationalisation json file.")));
}
