#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The languages of the program: of its interface and of the word lists, each with the names a
// person may type for it, and the fuzzy match of what was typed.
namespace quelvar::text::languages {

// An option table: rows of a key and its aliases, both in a fixed order. The first alias of
// a row is its display name.
using OptionTable = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The interface languages and the word-list languages, numbered (see add_index_to_options).
const OptionTable& INTL_LANG_OPTIONS();
const OptionTable& MNEMONIC_LANG_OPTIONS();

// Numbers the rows of an option table in place and returns it: each row's aliases become
// "n. <first alias>", "n", then the declared aliases, n counting rows from 1.
OptionTable& add_index_to_options(OptionTable& options);
// The first alias of every row, in row order.
std::vector<std::string> get_first_options(const OptionTable& options);

// The candidate most similar to `text` by the Ratcliff/Obershelp ratio over code points,
// counting only candidates whose ratio is at least 0.6; equal ratios go to the candidate
// that is greatest in code-point order. Comparison is exact: case, blanks and
// normalisation all count. Throws ValidationError "<shown_text> is not a valid language option"
// when no candidate qualifies (also when `text` is not valid UTF-8): `shown_text` is `text` as
// the caller lets a message repeat it, since typed text may be a secret put in the wrong place.
std::string closest_match(std::string_view text, std::span<const std::string> options, std::string_view shown_text);

// The key of the row whose alias is closest_match of `text` among all aliases of `options`.
// An alias listed in several rows belongs to the last of them. Throws as closest_match.
std::string fuzzy_reverse_dict_lookup(std::string_view text, const OptionTable& options, std::string_view shown_text);

}  // namespace quelvar::text::languages
