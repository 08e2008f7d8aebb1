#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quelvar/crypto/crypto.hpp"

namespace quelvar::text::unicode {

// Unicode text handling. Every function works on code points of UTF-8 text and throws
// ArgumentError for text that is not valid UTF-8. Results are SecretStrings because most
// of the text that passes through here is a mnemonic or a password.
enum class NormalForm { NFC, NFKC, NFKD };
crypto::SecretString normalize(std::string_view text, NormalForm form);
// Each code point replaced by its lower-case mapping.
crypto::SecretString lower(std::string_view text);
// The first `n` code points of `text` (all of it when it has fewer).
crypto::SecretString first_code_points(std::string_view text, std::size_t n);
std::size_t code_point_count(std::string_view text);
// The form in which the keystore standard feeds a password to its key derivation: NFKD, without
// the control code points 0-31 and 127-159.
crypto::SecretString keystore_password_form(std::string_view password);
// `text` without the code points for which `drop` is true.
crypto::SecretString without_code_points(std::string_view text, bool (*drop)(char32_t));
std::u32string code_points(std::string_view text);

// The columns that `text` takes on a terminal: wide characters (Chinese, Japanese, Korean and
// the like) take two, combining marks and other zero-width code points none.
std::size_t display_width(std::string_view text);

// The longest start of `text` in whole code points that takes at most `columns` display
// columns.
std::string_view first_columns(std::string_view text, std::size_t columns);

// Where a line may break when text is wrapped.
enum class LineBreaks {
    // Only at a space (U+0020 or the ideographic space U+3000), which the line end replaces.
    between_words,
    // At a space, and also next to a wide character, as Chinese and Japanese text breaks,
    // but never before closing or after opening punctuation.
    between_words_and_wide_characters,
};
// `text` cut into lines of at most `width` display columns, as views into `text` (nothing is
// copied, so it may wrap secrets). A line end in `text` ends a line; a word wider than `width`
// stands alone on a line of its own. Text that fits is one line, `text` itself.
std::vector<std::string_view> wrap_lines(std::string_view text, std::size_t width, LineBreaks breaks);

// Code points removed from passwords: 0 to 31 and 127 to 159.
inline constexpr bool is_unicode_control_char(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

}  // namespace quelvar::text::unicode
