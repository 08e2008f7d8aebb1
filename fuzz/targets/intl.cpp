/*
 * Puts one input text through code point removal, the keystore password form and the password
 * strength check, and compares each result with one worked out here. A strict decoder first turns
 * the text into code points, and that one result, absent for malformed UTF-8, is the reference
 * that the three checks share. Absent code points mean the routine must throw; present ones let
 * the expected outcome be computed. Each check tests its expectation both after a normal return
 * and in the exception handler, so a wrong acceptance and a wrong refusal are both caught.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/cli/validation.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/text/unicode.hpp"

namespace unicode = quelvar::text::unicode;
namespace validation = quelvar::cli::validation;
namespace support = quelvar::fuzz::support;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::ValidationError;

namespace {

// The code points of `text` when it is UTF-8 as RFC 3629 defines it: shortest forms only, no
// surrogates, nothing above U+10FFFF. Absent otherwise.
std::optional<std::u32string> decode(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        // `least` is the smallest code point that needs this many bytes; it stays 0 for one byte,
        // where no shorter form exists.
        char32_t cp = 0, least = 0;
        if (lead < 0x80) {
            length = 1, cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1Fu, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0Fu, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07u, least = 0x10000;
        } else {
            return std::nullopt;
        }
        // Keeps text[i + k] in bounds; `i` is below the size here, so the subtraction cannot wrap.
        if (text.size() - i < length) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            // Each continuation byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29
            // = 0xE9.
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // Bit patterns alone let these through: C0 80 gives 0, below its least of 0x80; F4 90 80
        // 80 gives 0x110000; ED A0 80 gives the surrogate 0xD800.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += length;
    }
    return out;
}

// The inverse of decode. It does not test its input, so it must get code points that decode
// accepted. U+20AC takes three bytes, 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, which is E2 82 AC.
std::string encode(std::u32string_view code_points) {
    std::string out;
    for (const char32_t cp : code_points) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

using Drop = bool (*)(char32_t);
// Plain function pointers, so the lambdas must capture nothing. The last two are the extremes:
// everything goes, leaving empty text, or nothing does, leaving the input unchanged.
constexpr Drop PREDICATES[] = {
    unicode::is_unicode_control_char,
    [](char32_t c) { return c >= 0x80; },
    [](char32_t c) { return c == U' ' || c == U'\u00a0' || c == U'\u3000'; },
    [](char32_t c) { return (c & 1) == 1; },
    [](char32_t) { return true; },
    [](char32_t) { return false; },
};

// The text without the dropped code points, in their order, or ArgumentError for text that is
// not UTF-8.
void without_code_points(std::string_view text, const std::optional<std::u32string>& code_points) {
    for (const Drop drop : PREDICATES) {
        try {
            const auto kept = unicode::without_code_points(text, drop);
            support::check(code_points.has_value(), "without_code_points read text that is not UTF-8");
            // A copy, since the code points are still needed for the next predicate and the later
            // checks.
            std::u32string expected = *code_points;
            std::erase_if(expected, drop);
            support::check(kept.view() == encode(expected), "without_code_points did not keep exactly the rest");
            const auto decoded = decode(kept.view());
            support::check(decoded && std::none_of(decoded->begin(), decoded->end(), drop),
                           "without_code_points left a code point it should drop");
        } catch (const ArgumentError&) {
            support::check(!code_points.has_value(), "without_code_points refused UTF-8 text");
        }
    }
}

// UTF-8 without control code points; for ASCII text, whose NFKD form is itself, the text
// without its control characters.
void keystore_password_form(std::string_view text, const std::optional<std::u32string>& code_points) {
    try {
        const auto form = unicode::keystore_password_form(text);
        support::check(code_points.has_value(), "keystore_password_form read text that is not UTF-8");
        const auto decoded = decode(form.view());
        support::check(decoded.has_value(), "keystore_password_form wrote text that is not UTF-8");
        support::check(std::none_of(decoded->begin(), decoded->end(), unicode::is_unicode_control_char),
                       "keystore_password_form left a control code point");
        // Only for ASCII is the exact result known here; other text is held to the properties
        // above. Empty text counts as ASCII and must give an empty form.
        if (std::all_of(code_points->begin(), code_points->end(), [](char32_t c) { return c < 0x80; })) {
            std::u32string expected = *code_points;
            std::erase_if(expected, unicode::is_unicode_control_char);
            support::check(form.view() == encode(expected), "keystore_password_form changed ASCII text");
        }
    } catch (const ArgumentError&) {
        support::check(!code_points.has_value(), "keystore_password_form refused UTF-8 text");
    }
}

// The password itself when it is UTF-8 with at least 8 code points that are not control
// characters; ValidationError and nothing else otherwise.
void password_strength(std::string_view text, const std::optional<std::u32string>& code_points) {
    // Counts code points, not bytes: four two-byte letters fill 8 bytes but count as 4. Malformed
    // text is not strong, and the && keeps the count from reading absent code points.
    const bool strong = code_points && std::count_if(code_points->begin(), code_points->end(), [](char32_t c) {
                                           return !unicode::is_unicode_control_char(c);
                                       }) >= 8;
    try {
        const auto password = validation::validate_password_strength(text);
        support::check(strong, "validate_password_strength passed a weak or malformed password");
        // Compares the address too, so an equal copy would fail.
        support::check(password.data() == text.data() && password.size() == text.size(),
                       "validate_password_strength did not return the password itself");
    } catch (const ValidationError&) {
        support::check(!strong, "validate_password_strength refused a strong password");
    }
}

}  // namespace

int quelvar::fuzz::fuzz_intl(const std::uint8_t* data, std::size_t size) {
    const auto text = support::text_of(data, size);
    const auto code_points = decode(text);
    without_code_points(text, code_points);
    keystore_password_form(text, code_points);
    password_strength(text, code_points);
    return 0;
}
