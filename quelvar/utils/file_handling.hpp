#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quelvar::utils::file_handling {

// One line, ", " and ": " separators, members in insertion order, every non-ASCII
// character as \uXXXX (surrogate pairs above U+FFFF), no newline at the end.
std::string json_text(const nlohmann::ordered_json& value);

// Writes `text` as the whole file, closes it, then sets mode 0440.
void write_read_only(const std::filesystem::path& path, std::string_view text);

// The whole content of a file; throws std::filesystem::filesystem_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Parses the whole file as JSON, members kept in file order. A file that cannot be read
// throws filesystem_error; text that is not JSON throws ArgumentError.
nlohmann::ordered_json read_json_file(const std::filesystem::path& path);

// The member `key` of a JSON object; throws LookupError naming it when it is missing or
// when `object` is not an object.
const nlohmann::ordered_json& required(const nlohmann::ordered_json& object, std::string_view key);

}  // namespace quelvar::utils::file_handling
