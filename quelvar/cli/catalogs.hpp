#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The message catalogs: the texts that the program shows, one JSON file per module and language
// below quelvar/intl/<language>/. Only the command layer shows texts, so only it reads them.
namespace quelvar::cli::catalogs {

// The folder of the catalogs below the resource base.
inline const std::filesystem::path INTL_CONTENT_PATH = std::filesystem::path("quelvar") / "intl";

// The text at `params` (a key, or a key and a member) of section `func` in the catalog of
// module `file_path` (such as "cli/generate_keys") for language `lang`, or for
// the language of the run settings bound by config::Binding ("en" when none is) when `lang` is empty. A catalog or key
// missing in another language is taken from English; missing in English it throws LookupError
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

}  // namespace quelvar::cli::catalogs
