#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quelvar/exceptions.hpp"
#include "quelvar/utils/intl.hpp"

namespace intl = quelvar::utils::intl;

TEST(IntlUnicode, NormalForms) {
    const std::string composed = "caf\xC3\xA9";     // é as one code point
    const std::string decomposed = "cafe\xCC\x81";  // e and a combining acute accent
    EXPECT_EQ(intl::normalize(composed, intl::NormalForm::NFKD).view(), decomposed);
    EXPECT_EQ(intl::normalize(decomposed, intl::NormalForm::NFKC).view(), composed);
    EXPECT_EQ(intl::normalize(decomposed, intl::NormalForm::NFC).view(), composed);
    // Compatibility forms fold the mathematical letters of the keystore standard's password.
    EXPECT_EQ(intl::normalize("\xF0\x9D\x94\xB1", intl::NormalForm::NFKD).view(), "t");
    // The ideographic space U+3000 of Japanese mnemonics becomes a plain space.
    EXPECT_EQ(intl::normalize("a　b", intl::NormalForm::NFKC).view(), "a b");
}

TEST(IntlUnicode, LowerCaseAndCodePoints) {
    EXPECT_EQ(intl::lower("ABANDON \xC3\x89T\xC3\x89").view(), "abandon \xC3\xA9t\xC3\xA9");
    EXPECT_EQ(intl::code_point_count("čeština"), 7U);
    EXPECT_EQ(intl::first_code_points("čeština", 4).view(), "češt");
    EXPECT_EQ(intl::first_code_points("zoo", 4).view(), "zoo");
    EXPECT_EQ(intl::code_points("a\xE7\xAE\x80"), (std::u32string{U'a', U'\u7b80'}));
    EXPECT_EQ(intl::to_utf8(U"a\u7b80\U0001F511"), "a\xE7\xAE\x80\xF0\x9F\x94\x91");
}

TEST(IntlUnicode, WithoutCodePoints) {
    const auto control = [](char32_t c) { return c <= 31 || (c >= 127 && c <= 159); };
    // Tab, DEL, U+0085 (two bytes) and U+009F go; U+00A0 and the letters around them stay.
    EXPECT_EQ(intl::without_code_points("a\tb\x7f"
                                        "c\xc2\x85\xc2\x9f\xc2\xa0\xe7\xae\x80",
                                        +control)
                  .view(),
              "abc\xc2\xa0\xe7\xae\x80");
    EXPECT_EQ(intl::without_code_points("\t\t\t", +control).view(), "");
    EXPECT_THROW(intl::without_code_points("a\xff", +control), quelvar::exceptions::ArgumentError);
}

TEST(IntlUnicode, InvalidUtf8IsAnArgumentError) {
    for (const std::string& bad : {std::string("\xC3"), std::string("a\xFF!"), std::string("\xED\xA0\x80")}) {
        EXPECT_THROW(intl::normalize(bad, intl::NormalForm::NFKD), quelvar::exceptions::ArgumentError);
        EXPECT_THROW(intl::lower(bad), quelvar::exceptions::ArgumentError);
    }
}
