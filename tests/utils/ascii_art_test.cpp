/*
 * Pins the exact shape of the rhino drawing, so an edit that drops or adds a character is caught.
 */
#include "quelvar/cli/ascii_art.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

TEST(AsciiArt, RhinoShape) {
    const std::string_view rhino = quelvar::cli::ascii_art::RHINO_0;
    // One leading newline, 22 lines of 66 characters and 21 newlines between them: 1 + 1452 + 21 =
    // 1474.
    EXPECT_EQ(rhino.size(), 1474U);
    ASSERT_TRUE(rhino.starts_with("\n"));
    EXPECT_FALSE(rhino.ends_with("\n"));
    std::vector<std::string> lines;
    std::string_view rest = rhino.substr(1);
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
        lines.emplace_back(rest.substr(0, end));
    }
    // The last line ends without a newline, so the loop leaves it over.
    lines.emplace_back(rest);
    ASSERT_EQ(lines.size(), 22U);
    for (const auto& line : lines) {
        EXPECT_EQ(line.size(), 66U);
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '#'; }));
    }
    EXPECT_EQ(lines.front(), std::string(66, ' '));
    EXPECT_EQ(lines.back(), std::string(66, ' '));
}
