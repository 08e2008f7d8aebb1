/*
 * Transforms, measures and wraps UTF-8 text by code point, with utf8proc supplying the Unicode
 * data. Functions that change text decode it whole into a wiping buffer, edit the code points
 * there and encode the result as a SecretString. Cutting to columns and wrapping instead step
 * through the bytes and return views, so the caller's text must outlive the result. Malformed
 * UTF-8 that is met on either path ends in an ArgumentError.
 */
#include "quelvar/text/unicode.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "quelvar/exceptions.hpp"

namespace quelvar::text::unicode {

namespace {

using CodePoints = std::vector<utf8proc_int32_t, crypto::wiping_allocator<utf8proc_int32_t>>;

[[noreturn]] void invalid_utf8() { throw exceptions::ArgumentError("The text is not valid UTF-8."); }

// Decodes (and, with `options`, decomposes) into a wiped buffer.
CodePoints decompose(std::string_view text, int options) {
    // Bounds the length before it is cast to the signed utf8proc_ssize_t; longer text gets the
    // same error as malformed bytes.
    if (text.size() > static_cast<std::size_t>(LONG_MAX / 4)) invalid_utf8();
    // A code point takes at least one byte, so plain decoding fits at the first attempt. Only
    // decomposition can need more room: U+FDFA is 3 bytes long but becomes 18 code points under
    // NFKD.
    CodePoints buffer(text.size() + 1);
    const auto flags = static_cast<utf8proc_option_t>(options);
    for (;;) {
        const auto n = utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                          static_cast<utf8proc_ssize_t>(text.size()), buffer.data(),
                                          static_cast<utf8proc_ssize_t>(buffer.size()), flags);
        if (n < 0) invalid_utf8();
        // utf8proc_decompose returns the count it needs even when the buffer is too small, so a
        // second pass with exactly that size succeeds.
        if (static_cast<std::size_t>(n) <= buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.assign(static_cast<std::size_t>(n), 0);
    }
}

crypto::SecretString encode(const CodePoints& cps) {
    crypto::SecretString out;
    // UTF-8 needs at most four bytes per code point, so the string need not grow while it is
    // filled.
    out.reserve(cps.size() * 4);
    for (auto cp : cps) {
        utf8proc_uint8_t bytes[4];
        const auto len = utf8proc_encode_char(cp, bytes);
        for (utf8proc_ssize_t i = 0; i < len; ++i) out.push_back(static_cast<char>(bytes[i]));
    }
    return out;
}

}  // namespace

crypto::SecretString normalize(std::string_view text, NormalForm form) {
    int options = UTF8PROC_STABLE;
    switch (form) {
        case NormalForm::NFC:
            options |= UTF8PROC_COMPOSE;
            break;
        case NormalForm::NFKC:
            options |= UTF8PROC_COMPOSE | UTF8PROC_COMPAT;
            break;
        case NormalForm::NFKD:
            options |= UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT;
            break;
    }
    auto cps = decompose(text, options);
    // Composes in place for NFC and NFKC and returns the new length: `e` followed by U+0301
    // shrinks from two code points to one, and the resize drops the leftover. For NFKD the length
    // stays as it is.
    const auto n = utf8proc_normalize_utf32(cps.data(), static_cast<utf8proc_ssize_t>(cps.size()),
                                            static_cast<utf8proc_option_t>(options));
    if (n < 0) invalid_utf8();
    cps.resize(static_cast<std::size_t>(n));
    return encode(cps);
}

crypto::SecretString lower(std::string_view text) {
    auto cps = decompose(text, 0);
    // Maps one code point to one, without regard to locale or context: a capital sigma at the end
    // of a word becomes "σ", not "ς".
    for (auto& cp : cps) cp = utf8proc_tolower(cp);
    return encode(cps);
}

crypto::SecretString first_code_points(std::string_view text, std::size_t n) {
    auto cps = decompose(text, 0);
    // Cutting between code points cannot split a UTF-8 sequence, but it can part a letter from its
    // combining mark. The whole text has been decoded by now, so bad bytes after the cut are still
    // refused.
    if (cps.size() > n) cps.resize(n);
    return encode(cps);
}

std::size_t code_point_count(std::string_view text) { return decompose(text, 0).size(); }

crypto::SecretString keystore_password_form(std::string_view password) {
    // Normalisation comes first, and the filter then works on its output. The named SecretString
    // must live until the second call returns, because that call reads through a view of it.
    const crypto::SecretString normalized = normalize(password, NormalForm::NFKD);
    return without_code_points(normalized.view(), is_unicode_control_char);
}

crypto::SecretString without_code_points(std::string_view text, bool (*drop)(char32_t)) {
    auto cps = decompose(text, 0);
    std::erase_if(cps, [drop](utf8proc_int32_t cp) { return drop(static_cast<char32_t>(cp)); });
    return encode(cps);
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    // Wide characters count 2 and combining marks 0: "日本" is 4 columns, `e` with U+0301 is 1.
    for (const auto cp : decompose(text, 0)) width += static_cast<std::size_t>(std::max(0, utf8proc_charwidth(cp)));
    return width;
}

std::string_view first_columns(std::string_view text, std::size_t columns) {
    std::size_t at = 0, used = 0;
    while (at < text.size()) {
        utf8proc_int32_t cp = 0;
        const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                             static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
        if (length <= 0) invalid_utf8();
        used += static_cast<std::size_t>(std::max(0, utf8proc_charwidth(cp)));
        // Stops before a character that would cross the limit: "a日" cut to 2 columns gives "a".
        // Zero-width marks after the last character that fits are still taken, and bytes past the
        // stop are not decoded.
        if (used > columns) break;
        at += static_cast<std::size_t>(length);
    }
    return text.substr(0, at);
}

namespace {

// The ideographic space U+3000 counts as a blank; a no-break space does not, so it holds its
// neighbours together.
bool is_space(utf8proc_int32_t cp) { return cp == U' ' || cp == U'\u3000'; }

// Closing punctuation ("。", "、", "）"; not the ASCII marks, such as the quote that opens as
// well as it closes) and the marks that lengthen the sound before them (the Japanese "ー"): no
// line starts with one.
bool is_closing(utf8proc_int32_t cp) {
    const auto category = utf8proc_category(cp);
    if (category == UTF8PROC_CATEGORY_PO) return cp >= 0x80;
    return category == UTF8PROC_CATEGORY_PE || category == UTF8PROC_CATEGORY_PF || category == UTF8PROC_CATEGORY_LM;
}

// Opening punctuation such as "（" or "「": wrap_lines sets no break directly after it.
bool is_opening(utf8proc_int32_t cp) {
    const auto category = utf8proc_category(cp);
    return category == UTF8PROC_CATEGORY_PS || category == UTF8PROC_CATEGORY_PI;
}

}  // namespace

// Fills lines greedily in one pass, remembering the latest possible break and going back to it
// when a character does not fit. With width 4, "ab cd" reaches `d` at column 4, ends the line
// before the space and carries `c` over as 1 column, giving "ab" and "cd".
std::vector<std::string_view> wrap_lines(std::string_view text, std::size_t width, LineBreaks breaks) {
    // The last place where the current line may end: the line ends at `end` and the next one
    // starts at `next`, `columns` in from here.
    struct Break {
        std::size_t end, next, columns;
    };
    std::vector<std::string_view> lines;
    std::optional<Break> last_break;
    std::size_t line_start = 0, columns = 0, at = 0;
    utf8proc_int32_t previous = 0;
    int previous_width = 0;
    const auto end_line = [&](std::size_t end, std::size_t next) {
        lines.push_back(text.substr(line_start, end - line_start));
        line_start = next;
        // The old break lies at or before the new line's start, so keeping it would end a line
        // there again. `columns` is left to the callers, which either clear it or subtract.
        last_break.reset();
    };
    while (at < text.size()) {
        utf8proc_int32_t cp = 0;
        const auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                             static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
        if (length <= 0) invalid_utf8();
        const auto size = static_cast<std::size_t>(length);
        const int cp_width = std::max(0, utf8proc_charwidth(cp));
        const auto w = static_cast<std::size_t>(cp_width);
        if (cp == U'\n') {
            end_line(at, at + size);
            columns = 0;
        } else if (is_space(cp)) {
            // A blank that does not fit becomes the break itself and is left out of both lines.
            // Only this one is dropped; further blanks beside it count as text.
            if (columns + w > width) {
                end_line(at, at + size);
                columns = 0;
            } else {
                columns += w;
                last_break = Break{.end = at, .next = at + size, .columns = columns};
            }
        } else {
            // Allows a break without a blank where either neighbour is wide. With width 4, "日本。"
            // gets no break before "。", so it wraps as "日" and "本。". The test against `line_start`
            // prevents an empty line.
            if (breaks == LineBreaks::between_words_and_wide_characters && at > line_start && !is_space(previous) &&
                (cp_width == 2 || previous_width == 2) && !is_closing(cp) && !is_opening(previous)) {
                last_break = Break{.end = at, .next = at, .columns = columns};
            }
            // Without a remembered break the word runs past `width` rather than being cut.
            if (columns + w > width && last_break) {
                // The subtraction must precede end_line, which clears `last_break`; what remains
                // is the width already placed after the break.
                columns -= last_break->columns;
                end_line(last_break->end, last_break->next);
            }
            columns += w;
        }
        previous = cp;
        previous_width = cp_width;
        at += size;
    }
    // The last line is pushed even when empty: empty text gives one empty line, and a final
    // newline adds one.
    lines.push_back(text.substr(line_start));
    return lines;
}

std::u32string code_points(std::string_view text) {
    const auto cps = decompose(text, 0);
    return std::u32string(cps.begin(), cps.end());
}

}  // namespace quelvar::text::unicode
