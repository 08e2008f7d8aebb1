/*
 * Splits the input into a typed first line and one option per further line, then asks
 * closest_match for the nearest option. An answer must be one of the options. ValidationError is
 * always accepted, ArgumentError only when some option is not UTF-8.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/text/languages.hpp"
#include "quelvar/text/unicode.hpp"

namespace languages = quelvar::text::languages;
namespace unicode = quelvar::text::unicode;
namespace support = quelvar::fuzz::support;
using quelvar::exceptions::ArgumentError;

namespace {

bool is_utf8(std::string_view text) {
    // Counting the code points decodes the whole text, so its ArgumentError serves as the answer
    // no.
    try {
        (void)unicode::code_point_count(text);
        return true;
    } catch (const ArgumentError&) {
        return false;
    }
}

}  // namespace

int quelvar::fuzz::fuzz_closest_match(const std::uint8_t* data, std::size_t size) {
    const auto text = support::text_of(data, size);
    // find gives npos when there is no newline, and min turns that into the text's size.
    const auto line_end = std::min(text.find('\n'), text.size());
    const auto typed = text.substr(0, line_end);
    std::vector<std::string> options;
    // The <= keeps an empty last option: "a\nb\n" gives "b" and "". Without a newline, start is
    // already past the size and the list stays empty.
    for (std::size_t start = line_end + 1; start <= text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        options.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    try {
        const auto match = languages::closest_match(typed, options, typed);
        support::check(std::find(options.begin(), options.end(), match) != options.end(),
                       "closest_match answered a text that is not an option");
    } catch (const exceptions::ValidationError&) {
    } catch (const ArgumentError&) {
        // The options are the program's own texts: one that is not UTF-8 is refused as any such
        // text is, while typed text that is not UTF-8 must give the ValidationError.
        support::check(!std::all_of(options.begin(), options.end(), is_utf8),
                       "closest_match threw ArgumentError although every option is UTF-8");
    }
    return 0;
}
