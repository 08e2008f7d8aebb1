#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Reading typed text: white space, pieces between separators, decimal whole numbers. Every
// function returns views into its argument and never copies it, so it serves secrets too.
namespace quelvar::text {

// `text` without the ASCII white space " \t\n\r\f\v" at either end.
std::string_view trim(std::string_view text);

// The pieces of `text` between separators, empty pieces kept: "a,,b" gives "a", "", "b" and ""
// gives one empty piece. At each position the separators are tried in the order given and the
// first that matches is taken.
std::vector<std::string_view> split(std::string_view text, std::span<const std::string_view> separators);
inline std::vector<std::string_view> split(std::string_view text, std::initializer_list<std::string_view> separators) {
    return split(text, std::span(separators.begin(), separators.size()));
}

// A decimal whole number as it was written.
struct WholeNumber {
    bool negative = false;
    std::uint64_t magnitude = 0;  // 0 when too_large
    bool too_large = false;       // the digits spell a number beyond 64 bits
};
// `text` read as white space, one optional sign, one or more decimal digits (leading zeros
// allowed) and white space; absent for any other text.
std::optional<WholeNumber> read_whole_number(std::string_view text);
// The number that read_whole_number finds, when it fits a std::int64_t; absent otherwise.
std::optional<std::int64_t> read_int64(std::string_view text);

// `amount` base units (1,000,000,000 to the coin) written in coins, always with a fractional
// part and without trailing zeros after its first digit: 32.000000001, 33.5, 32.0, 0.0.
std::string coins_text(std::uint64_t amount);

// "['a', 'b']": each text in single quotes, separated by a comma and a blank, in square
// brackets; "[]" for none. Texts are written as they are, without escaping.
std::string render_list(std::span<const std::string> texts);

}  // namespace quelvar::text
