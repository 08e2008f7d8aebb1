/*
 * Reads typed text and formats values for display. Trimming and splitting return views into the
 * caller's text, which must outlive them; the formatting functions build new strings. Numbers are
 * read in two stages: read_whole_number keeps sign and magnitude apart, and read_int64 narrows
 * that result to the signed range.
 */
#include "quelvar/text/text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

namespace quelvar::text {

namespace {

constexpr std::string_view WHITE_SPACE = " \t\n\r\f\v";

}  // namespace

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(WHITE_SPACE);
    // Blank text gives an empty view placed at the end of `text`, not a null one.
    if (first == std::string_view::npos) return text.substr(text.size());
    return text.substr(first, text.find_last_not_of(WHITE_SPACE) - first + 1);
}

std::vector<std::string_view> split(std::string_view text, std::span<const std::string_view> separators) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto separator = std::find_if(separators.begin(), separators.end(), [&](std::string_view s) {
            // An empty separator would match everywhere without moving `i` forward, and the loop
            // would not end.
            return !s.empty() && text.substr(i).starts_with(s);
        });
        if (separator == separators.end()) {
            ++i;
            continue;
        }
        pieces.push_back(text.substr(start, i - start));
        i += separator->size();
        start = i;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::optional<WholeNumber> read_whole_number(std::string_view text) {
    std::string_view digits = trim(text);
    WholeNumber number;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        number.negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // std::from_chars would stop at the `x` of "12x" and report success, so the characters are
    // checked first. This also rejects a second sign, as in "+-5".
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number.magnitude, 10);
    // Too many digits still spell a number, so the caller gets a flagged result that it can tell
    // from malformed text.
    if (error == std::errc::result_out_of_range) {
        number.magnitude = 0;
        number.too_large = true;
    } else if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::int64_t> read_int64(std::string_view text) {
    const auto number = read_whole_number(text);
    if (!number || number->too_large) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!number->negative) {
        if (number->magnitude > max) return std::nullopt;
        return static_cast<std::int64_t>(number->magnitude);
    }
    // The negative range reaches one further: 9223372036854775808 fits only with a minus. It is
    // returned separately, since negating its signed form would overflow.
    if (number->magnitude > max + 1) return std::nullopt;
    if (number->magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(number->magnitude);
}

std::string coins_text(std::uint64_t amount) {
    constexpr std::uint64_t UNITS_PER_COIN = 1'000'000'000;
    std::string fraction = std::to_string(amount % UNITS_PER_COIN);
    // Padding to nine digits keeps the place value: for 32000000001 the remainder "1" becomes
    // "000000001". For 33500000000, "500000000" is then cut to "5"; all zeros leave a single "0".
    fraction.insert(0, 9 - fraction.size(), '0');
    const auto last = fraction.find_last_not_of('0');
    fraction.resize(last == std::string::npos ? 1 : last + 1);
    return std::to_string(amount / UNITS_PER_COIN) + "." + fraction;
}

std::string render_list(std::span<const std::string> texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ", ";
        out += "'" + texts[i] + "'";
    }
    return out + "]";
}

}  // namespace quelvar::text
