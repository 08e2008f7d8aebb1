#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quelvar::utils::file_handling {

// One line, ", " and ": " separators, members in insertion order, every non-ASCII
// character as \uXXXX (surrogate pairs above U+FFFF), no newline at the end.
std::string json_text(const nlohmann::ordered_json& value);

// Writes `text` as a new file at `path` with mode 0440, complete and on disk when this
// returns. A file of that name is never replaced: the text goes to a temporary file in the
// same folder, which takes the final name only while that name is free. Throws OSError
// naming the file when the name is taken or any step fails, leaving neither a temporary
// file nor anything partial behind.
void write_read_only(const std::filesystem::path& path, std::string_view text);

// The whole content of a file; throws std::filesystem::filesystem_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Parses the whole file as JSON, members kept in file order. A file that cannot be read
// throws filesystem_error; text that is not JSON throws ArgumentError.
nlohmann::ordered_json read_json_file(const std::filesystem::path& path);

// The member `key` of a JSON object; throws LookupError naming it when it is missing or
// when `object` is not an object.
const nlohmann::ordered_json& required(const nlohmann::ordered_json& object, std::string_view key);

// The kinds of value that a member is read as.
enum class JsonType {
    object,
    text,
    whole_number,  // a JSON number without fraction or exponent, negative ones included
};
// What a JSON value is, for messages: "text", "a whole number", "a negative number", "an object", ...
std::string kind_of(const nlohmann::ordered_json& value);
// The member `key` of `object` when it is of `type`. Throws as `required` when it is missing,
// and ArgumentError "The member "<key>" should be <type>. Got <kind>." when it is of another
// kind; with `owner`, "of "<owner>"" follows the key.
const nlohmann::ordered_json& member(const nlohmann::ordered_json& object, std::string_view key, JsonType type,
                                     std::string_view owner = {});
// The message of member(): "The member "<key>"[ of "<owner>"] should be <what>. Got <kind of value>."
std::string wrong_member(std::string_view key, std::string_view what, const nlohmann::ordered_json& value,
                         std::string_view owner = {});

namespace detail {

// How the finished temporary file takes its final name.
enum class Publish {
    rename_noreplace,  // an atomic rename that refuses a taken name; `link` where unsupported
    link,              // a hard link to the final name, then the temporary name removed
};

// write_read_only with the naming step chosen.
void write_read_only(const std::filesystem::path& path, std::string_view text, Publish method);

// The outcome of giving a file another name: whether the new name now holds it, and the error
// of the first step that failed (0 for none). A hard link that was made but whose old name could
// not be removed is placed, with that error.
struct Placed {
    bool placed;
    int error;
};
// Gives the file `from_name` of the folder `from_folder` the name `to_name` in `to_folder`
// (both open folder descriptors), never replacing a file of that name.
Placed place_without_replacing(int from_folder, const std::string& from_name, int to_folder, const std::string& to_name,
                               Publish method) noexcept;

}  // namespace detail

}  // namespace quelvar::utils::file_handling
