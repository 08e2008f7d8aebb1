#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/crypto/crypto.hpp"
#include "quelvar/utils/constants.hpp"

namespace quelvar::utils::intl {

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
std::string to_utf8(std::u32string_view code_points);

// Numbers the rows of an option table in place and returns it: each row's aliases become
// "n. <first alias>", "n", then the declared aliases, n counting rows from 1.
constants::OptionTable& add_index_to_options(constants::OptionTable& options);
// The first alias of every row, in row order.
std::vector<std::string> get_first_options(const constants::OptionTable& options);

// The folder below which the data tree "quelvar/..." lies: `../share/quelvar` beside the
// running executable when it holds the data tree, otherwise the working directory at
// start-up. Settled on the first call.
const std::filesystem::path& resource_base();
// Puts `base` in place of the folder found at start-up, for a program that unpacks its data
// tree itself; an empty path goes back to the folder found at start-up.
void set_resource_base(const std::filesystem::path& base);
// resource_base() joined with `relative_path`.
std::filesystem::path resource_path(const std::filesystem::path& relative_path);

// "['a', 'b']": each text in single quotes, separated by a comma and a blank, in square
// brackets; "[]" for none. Texts are written as they are, without escaping.
std::string render_list(std::span<const std::string> texts);

// The candidate most similar to `text` by the Ratcliff/Obershelp ratio over code points,
// counting only candidates whose ratio is at least 0.6; equal ratios go to the candidate
// that is greatest in code-point order. Comparison is exact: case, blanks and
// normalisation all count. Throws ValidationError "<shown_text> is not a valid language option"
// when no candidate qualifies (also when `text` is not valid UTF-8): `shown_text` is `text` as
// the caller lets a message repeat it, since typed text may be a secret put in the wrong place.
std::string closest_match(std::string_view text, std::span<const std::string> options, std::string_view shown_text);

// The key of the row whose alias is closest_match of `text` among all aliases of `options`.
// An alias listed in several rows belongs to the last of them. Throws as closest_match.
std::string fuzzy_reverse_dict_lookup(std::string_view text, const constants::OptionTable& options,
                                      std::string_view shown_text);

// The text at `params` (a key, or a key and a member) of section `func` in the catalog of
// module `file_path` (such as "cli/generate_keys") for language `lang`, or for
// config().language when `lang` is empty. A catalog or key missing in another language is
// taken from English; missing in English it throws LookupError
// "<key path> not in <English catalog path> file". A catalog that cannot be read or parsed
// throws the reading or parse error, in any language. Catalogs are read anew at every call.
// Throws ArgumentError when `file_path` or `func` is empty.
std::string load_text(const std::vector<std::string>& params, std::string_view file_path, std::string_view func,
                      std::string_view lang = {});

namespace detail {

// load_text below the resource base `base` instead of resource_base().
std::string load_text_from(const std::filesystem::path& base, const std::vector<std::string>& params,
                           std::string_view file_path, std::string_view func, std::string_view lang);

// The text at the key path `mapList` in the parsed catalog `dataDict`. Throws LookupError
// "<key path> not in internationalisation json file." when a step meets something other than
// an object, and "The provided params (<key path>) were incomplete." when the path ends at
// something other than a text.
std::string get_from_dict(const nlohmann::ordered_json& dataDict, const std::vector<std::string>& mapList);

}  // namespace detail

}  // namespace quelvar::utils::intl
