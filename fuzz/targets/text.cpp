/*
 * Trims, splits and reads numbers from one input twice, as a whole and without its first line, and
 * tests the results against rules written here or against std::from_chars. The first line supplies
 * separators and stays part of the whole input, so they also occur in the text being split.
 * Returned pieces must be views into the input, because their positions are worked out from their
 * addresses. The number checks start from text::trim, so trimming is tested first in each round.
 */
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/text/text.hpp"

namespace text = quelvar::text;
namespace support = quelvar::fuzz::support;

namespace {

// Six ASCII characters, whatever the locale; a non-breaking space counts as text and must survive
// a trim.
constexpr std::string_view WHITE_SPACE = " \t\n\r\f\v";
// Separates the separators on the input's first line, of which the first few are taken.
constexpr char SEPARATOR_MARK = '\x1f';
constexpr std::size_t MAX_SEPARATORS = 8;

bool is_white(char c) { return WHITE_SPACE.find(c) != std::string_view::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when `part` lies inside `whole`, as a view returned from it does.
bool is_view_into(std::string_view part, std::string_view whole) {
    // Addresses are compared as integers, since the order of pointers into unrelated arrays is
    // unspecified. An empty part at the very end still counts as inside.
    const auto begin = reinterpret_cast<std::uintptr_t>(whole.data());
    const auto at = reinterpret_cast<std::uintptr_t>(part.data());
    return begin <= at && at + part.size() <= begin + whole.size();
}

void trim(std::string_view input) {
    const auto trimmed = text::trim(input);
    support::check(is_view_into(trimmed, input), "trim returned text that is not a view into its argument");
    if (trimmed.empty()) {
        support::check(std::all_of(input.begin(), input.end(), is_white), "trim dropped more than white space");
        return;
    }
    const auto first = static_cast<std::size_t>(trimmed.data() - input.data());
    const auto before = input.substr(0, first);
    const auto after = input.substr(first + trimmed.size());
    support::check(
        std::all_of(before.begin(), before.end(), is_white) && std::all_of(after.begin(), after.end(), is_white),
        "trim dropped more than white space");
    support::check(!is_white(trimmed.front()) && !is_white(trimmed.back()), "trim left white space at an end");
}

// The pieces lie in `input` in order, each gap between two of them is the first separator in
// the given order that matches there, and no separator starts inside a piece.
void split(std::string_view input, const std::vector<std::string_view>& separators) {
    const auto pieces = text::split(input, separators);
    support::check(!pieces.empty(), "split returned no piece");
    // The first separator in list order wins, not the longest. Empty ones are passed over: they
    // match everywhere and would never move `at` forward.
    const auto first_match = [&](std::size_t at) -> std::optional<std::string_view> {
        for (const auto separator : separators) {
            if (!separator.empty() && input.substr(at).starts_with(separator)) return separator;
        }
        return std::nullopt;
    };
    // Where the next piece must start. For "a,,b" and a comma the pieces start at 0, 2 and 3, the
    // middle one empty.
    std::size_t at = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto piece = pieces[i];
        support::check(is_view_into(piece, input), "split returned a piece that is not a view into its argument");
        const auto start = static_cast<std::size_t>(piece.data() - input.data());
        support::check(start == at, "split skipped or repeated text before a piece");
        // Matches against the whole input, so a separator that starts in the piece and runs past
        // its end is found too.
        for (std::size_t j = start; j < start + piece.size(); ++j) {
            support::check(!first_match(j), "a split piece holds a separator");
        }
        at = start + piece.size();
        if (i + 1 == pieces.size()) break;
        const auto separator = first_match(at);
        support::check(separator.has_value(), "two split pieces are not parted by a separator");
        at += separator->size();
    }
    // Text ending in a separator needs a last empty piece: "a," with only the piece "a" stops at
    // 1, not 2.
    support::check(at == input.size(), "the split pieces end before the text does");

    std::vector<std::string_view> used;
    std::copy_if(separators.begin(), separators.end(), std::back_inserter(used),
                 [](std::string_view s) { return !s.empty(); });
    // With several separators the pieces do not tell which one stood in a gap, so only a single
    // one allows rebuilding the text.
    if (used.size() == 1) {
        std::string joined(pieces.front());
        for (std::size_t i = 1; i < pieces.size(); ++i) joined.append(used.front()).append(pieces[i]);
        support::check(joined == input, "the pieces joined with their separator do not give the text back");
    }
    if (used.empty()) support::check(pieces.size() == 1, "split without a separator cut the text");
}

// The form read_whole_number accepts: white space, one optional sign, decimal digits, white space.
void whole_number(std::string_view input) {
    const auto number = text::read_whole_number(input);
    auto digits = text::trim(input);
    const bool signed_text = !digits.empty() && (digits.front() == '+' || digits.front() == '-');
    const bool negative = signed_text && digits.front() == '-';
    if (signed_text) digits.remove_prefix(1);
    // all_of holds for an empty range, so a lone sign or blank text needs the separate test.
    const bool well_formed = !digits.empty() && std::all_of(digits.begin(), digits.end(), is_digit);
    support::check(number.has_value() == well_formed,
                   well_formed ? "read_whole_number refused a whole number" : "read_whole_number accepted a non-digit");
    if (!number) return;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // From 18446744073709551616 (2^64) upwards the value does not fit, and the magnitude must then
    // be 0.
    const bool too_large = error == std::errc::result_out_of_range;
    support::check(number->negative == negative, "read_whole_number read the wrong sign");
    support::check(number->too_large == too_large, "read_whole_number misjudged a number beyond 64 bits");
    support::check(number->magnitude == (too_large ? 0 : magnitude), "read_whole_number read the wrong magnitude");
}

// read_int64 agrees with std::from_chars on the trimmed text, a '+' before a digit removed.
void int64(std::string_view input) {
    const auto value = text::read_int64(input);
    auto digits = text::trim(input);
    // from_chars takes no '+'. Removing it only before a digit keeps "+-5" refused instead of read
    // as -5.
    if (digits.size() > 1 && digits.front() == '+' && is_digit(digits[1])) digits.remove_prefix(1);
    std::int64_t expected = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
    // from_chars stops at the first non-digit without an error, so "12a" is ruled out by where the
    // reading ended.
    const bool read = !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
    support::check(value.has_value() == read,
                   read ? "read_int64 refused a number that fits" : "read_int64 accepted what from_chars refuses");
    if (value) support::check(*value == expected, "read_int64 disagrees with from_chars");
}

}  // namespace

// The input's first line holds separators parted by the byte 0x1f. The whole input and the text
// after that line are each trimmed, split with those separators and with fixed sets, and read as
// numbers.
int quelvar::fuzz::fuzz_text(const std::uint8_t* data, std::size_t size) {
    const auto input = support::text_of(data, size);
    const auto line_end = std::min(input.find('\n'), input.size());
    const auto rest = input.substr(std::min(line_end + 1, input.size()));
    std::vector<std::string_view> separators;
    // An empty first line still gives one empty separator. Marks beyond the line are ignored, as
    // `end` is capped at line_end.
    for (std::size_t start = 0; start <= line_end && separators.size() < MAX_SEPARATORS;) {
        const auto end = std::min(input.find(SEPARATOR_MARK, start), line_end);
        separators.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    for (const auto part : {input, rest}) {
        trim(part);
        split(part, separators);
        split(part, {","});
        // Longer separators stand before their own prefixes: with ";" first, "; " would never
        // match.
        split(part, {"; ", ", ", " ", ",", ";"});
        whole_number(part);
        int64(part);
    }
    return 0;
}
