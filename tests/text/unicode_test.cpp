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
