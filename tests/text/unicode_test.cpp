#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quelvar/exceptions.hpp"
#include "quelvar/text/unicode.hpp"

namespace unicode = quelvar::text::unicode;

TEST(IntlUnicode, NormalForms) {
    const std::string composed = "caf\xC3\xA9";     // é as one code point
    const std::string decomposed = "cafe\xCC\x81";  // e and a combining acute accent
    EXPECT_EQ(unicode::normalize(composed, unicode::NormalForm::NFKD).view(), decomposed);
    EXPECT_EQ(unicode::normalize(decomposed, unicode::NormalForm::NFKC).view(), composed);
    EXPECT_EQ(unicode::normalize(decomposed, unicode::NormalForm::NFC).view(), composed);
    // Compatibility forms fold the mathematical letters of the keystore standard's password.
    EXPECT_EQ(unicode::normalize("\xF0\x9D\x94\xB1", unicode::NormalForm::NFKD).view(), "t");
    // The ideographic space U+3000 of Japanese mnemonics becomes a plain space.
    EXPECT_EQ(unicode::normalize("a　b", unicode::NormalForm::NFKC).view(), "a b");
}

TEST(IntlUnicode, LowerCaseAndCodePoints) {
    EXPECT_EQ(unicode::lower("ABANDON \xC3\x89T\xC3\x89").view(), "abandon \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(unicode::code_point_count("čeština"), 7U);
    EXPECT_EQ(unicode::first_code_points("čeština", 4).view(), "češt");
    EXPECT_EQ(unicode::first_code_points("zoo", 4).view(), "zoo");
    EXPECT_EQ(unicode::code_points("a\xE7\xAE\x80"), (std::u32string{U'a', U'\u7b80'}));
}

TEST(IntlUnicode, WithoutCodePoints) {
    const auto control = [](char32_t c) { return c <= 31 || (c >= 127 && c <= 159); };
    // Tab, DEL, U+0085 (two bytes) and U+009F go; U+00A0 and the letters around them stay.
    EXPECT_EQ(unicode::without_code_points("a\tb\x7f"
                                           "c\xc2\x85\xc2\x9f\xc2\xa0\xe7\xae\x80",
                                           +control)
                  .view(),
              "abc\xc2\xa0\xe7\xae\x80");
    EXPECT_EQ(unicode::without_code_points("\t\t\t", +control).view(), "");
    EXPECT_THROW(unicode::without_code_points("a\xff", +control), quelvar::exceptions::ArgumentError);
}

TEST(IntlUnicode, InvalidUtf8IsAnArgumentError) {
    for (const std::string& bad : {std::string("\xC3"), std::string("a\xFF!"), std::string("\xED\xA0\x80")}) {
        EXPECT_THROW(unicode::normalize(bad, unicode::NormalForm::NFKD), quelvar::exceptions::ArgumentError);
        EXPECT_THROW(unicode::lower(bad), quelvar::exceptions::ArgumentError);
    }
}

TEST(IntlUnicode, DisplayWidth) {
    struct Case {
        std::string text;
        std::size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"abandon", 7},
        {"caf\xC3\xA9", 4},              // é as one code point
        {"cafe\xCC\x81", 4},             // a combining accent takes no column
        {"日本語", 6},                   // Japanese: two columns each
        {"简体中文", 8},                 // Chinese
        {"あいこくしん　あいさつ", 22},  // kana and the ideographic space, all wide
        {"한국어", 6},                   // Korean syllables
        {"مرحبا بالعالم", 13},           // Arabic letters and a space: one column each
        {"\xD9\x85\xD9\x8E", 1},         // an Arabic letter with its vowel mark
    };
    for (const Case& c : cases) EXPECT_EQ(unicode::display_width(c.text), c.width) << c.text;
    EXPECT_THROW(unicode::display_width("a\xff"), quelvar::exceptions::ArgumentError);
}

TEST(IntlUnicode, WrapLines) {
    using Lines = std::vector<std::string_view>;
    using unicode::LineBreaks;
    struct Case {
        std::string text;
        std::size_t width;
        LineBreaks breaks;
        Lines lines;
    };
    const auto words = LineBreaks::between_words;
    const auto wide = LineBreaks::between_words_and_wide_characters;
    const Case cases[] = {
        // Text that fits stays whole, at the exact width too.
        {"abandon ability able", 20, words, {"abandon ability able"}},
        {"abandon ability able", 80, words, {"abandon ability able"}},
        // Breaks replace the space, never cut a word; a word wider than the line stands alone.
        {"abandon ability able", 19, words, {"abandon ability", "able"}},
        {"abandon ability able", 7, words, {"abandon", "ability", "able"}},
        {"abandon ability able", 3, words, {"abandon", "ability", "able"}},
        // Line ends in the text end lines.
        {"one\ntwo three", 9, words, {"one", "two three"}},
        // Japanese mnemonic words are wide and separated by the ideographic space: between words
        // only, two words of six columns each and a space of two take fourteen.
        {"あいこく　あいさつ　あかちゃん", 14, words, {"あいこく", "あいさつ", "あかちゃん"}},
        {"あいこく　あいさつ　あかちゃん", 18, words, {"あいこく　あいさつ", "あかちゃん"}},
        {"あいこく　あいさつ　あかちゃん", 4, words, {"あいこく", "あいさつ", "あかちゃん"}},
        // Chinese text without spaces breaks between characters, but not before its punctuation.
        {"助记符语言。请选择", 12, wide, {"助记符语言。", "请选择"}},
        {"助记符语言请选择", 6, wide, {"助记符", "语言请", "选择"}},
        // An ASCII quote after a wide comma may start a line.
        {"す。\"network_name\"、\"genesis\"", 16, wide, {"す。", "\"network_name\"、", "\"genesis\""}},
        // Nor before the Japanese mark that lengthens a sound.
        {"バリデーター", 7, wide, {"バリ", "デー", "ター"}},
        {"请输入 TEXT 的值", 10, wide, {"请输入", "TEXT 的值"}},
        // Arabic breaks between words like any text with spaces.
        {"اختر لغة العبارة", 10, wide, {"اختر لغة", "العبارة"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unicode::wrap_lines(c.text, c.width, c.breaks), c.lines) << c.text << " at " << c.width;
    }
    EXPECT_THROW(unicode::wrap_lines("a\xff", 10, words), quelvar::exceptions::ArgumentError);
}

TEST(IntlUnicode, FirstColumns) {
    EXPECT_EQ(unicode::first_columns("abandon", 3), "aba");
    EXPECT_EQ(unicode::first_columns("abandon", 30), "abandon");
    // A wide character that does not fit whole is left out; a combining mark stays with its letter.
    EXPECT_EQ(unicode::first_columns("日本語", 5), "日本");
    EXPECT_EQ(unicode::first_columns("cafe\xCC\x81!", 4), "cafe\xCC\x81");
    EXPECT_EQ(unicode::first_columns("日本語", 0), "");
}
