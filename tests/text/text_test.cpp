/*
 * Table-driven tests of the text helpers: trimming, splitting, and reading whole numbers. Each
 * table pairs an input with its exact result, and one loop runs its rows with the input in
 * SCOPED_TRACE, so a failure names its row. Numbers are tested at two levels: read_whole_number
 * reports sign, magnitude and overflow apart, while read_int64 gives a value that fits or nothing.
 */
#include "quelvar/text/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace text = quelvar::text;
using testing::ElementsAreArray;

TEST(Text, TrimRemovesAsciiWhiteSpaceAtBothEnds) {
    // The last row begins with U+00A0, two bytes in UTF-8: it is a space but not an ASCII one, so
    // it stays.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {" \t\n\r\f\v", ""}, {"  a b  ", "a b"}, {"x", "x"}, {"\tx\n", "x"}, {"\xc2\xa0x", "\xc2\xa0x"},
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given);
        EXPECT_EQ(text::trim(given), expected);
    }
}

TEST(Text, SplitKeepsEmptyPiecesAndTriesSeparatorsInOrder) {
    struct Case {
        std::string given;
        std::vector<std::string_view> separators;
        std::vector<std::string> pieces;
    };
    // N separators found give N + 1 pieces, so even empty text yields one empty piece. A longer
    // separator must be listed before its own first character: with "\r" ahead of "\r\n", a CR LF
    // would count as two line ends.
    const Case cases[] = {
        {"", {","}, {""}},
        {"a,,b", {","}, {"a", "", "b"}},
        {",a,", {","}, {"", "a", ""}},
        {"m/12381/3600", {"/"}, {"m", "12381", "3600"}},
        {" two  spaces ", {" "}, {"", "two", "", "spaces", ""}},
        // "; " is taken before ";" and " ": one separator, not two.
        {"1; 2, 3 4,5;6", {"; ", ", ", " ", ",", ";"}, {"1", "2", "3", "4", "5", "6"}},
        {"a;;b", {"; ", ", ", " ", ",", ";"}, {"a", "", "b"}},
        // CR LF is one line end; a lone CR or LF is one too.
        {"a\r\nb\rc\nd", {"\r\n", "\n", "\r"}, {"a", "b", "c", "d"}},
        {"a\n\r", {"\r\n", "\n", "\r"}, {"a", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const auto pieces = text::split(c.given, c.separators);
        EXPECT_THAT(std::vector<std::string>(pieces.begin(), pieces.end()), ElementsAreArray(c.pieces));
    }
}

TEST(Text, ReadWholeNumber) {
    struct Case {
        std::string given;
        std::optional<text::WholeNumber> expected;
    };
    // Names each field, so that a row cannot mix up the two flags.
    const auto number = [](bool negative, std::uint64_t magnitude, bool too_large = false) {
        return std::optional<text::WholeNumber>(
            text::WholeNumber{.negative = negative, .magnitude = magnitude, .too_large = too_large});
    };
    // The limit is 2^64 - 1. One more sets too_large and leaves the magnitude at 0, but the sign
    // is still reported; "-0" keeps its minus too.
    const Case cases[] = {
        {"0", number(false, 0)},
        {" +7 ", number(false, 7)},
        {"-0", number(true, 0)},
        {"\t-42\n", number(true, 42)},
        {"000123", number(false, 123)},
        {"18446744073709551615", number(false, 18446744073709551615ULL)},
        {"18446744073709551616", number(false, 0, true)},
        {"-99999999999999999999999", number(true, 0, true)},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"- 5", std::nullopt},
        {"2.5", std::nullopt},
        {"1e3", std::nullopt},
        {"0x10", std::nullopt},
        {"7 8", std::nullopt},
        {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is no decimal digit here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const auto read = text::read_whole_number(c.given);
        // Stops the test on a mismatch, since the lines below read through both optionals.
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (!read) continue;
        EXPECT_EQ(read->negative, c.expected->negative);
        EXPECT_EQ(read->magnitude, c.expected->magnitude);
        EXPECT_EQ(read->too_large, c.expected->too_large);
    }
}

TEST(Text, ReadInt64TakesExactlyTheNumbersThatFit) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // The range is lopsided: 2^63 fits with a minus sign and not without one, so the limit depends
    // on the sign.
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"9223372036854775807", max},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", min},
        {"-9223372036854775809", std::nullopt},
        {" -12 ", -12},
        {"+0012", 12},
        {"x", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given);
        EXPECT_EQ(text::read_int64(given), expected);
    }
}
