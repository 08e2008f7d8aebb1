#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quelvar/exceptions.hpp"

namespace quelvar::os::file_handling {

// One line, ", " and ": " separators, members in insertion order, every non-ASCII
// character as \uXXXX (surrogate pairs above U+FFFF), no newline at the end.
std::string json_text(const nlohmann::ordered_json& value);

// Writes `text` as a new file at `path` with mode 0440, complete and on disk when this
// returns. A file of that name is never replaced: the text goes to a temporary file in the
// same folder, which takes the final name only while that name is free. Throws OSError
// naming the file when the name is taken or any step fails, leaving neither a temporary
// file nor anything partial behind.
void write_read_only(const std::filesystem::path& path, std::string_view text);

// A file to write: its name in the folder and its whole text.
struct NamedText {
    std::string name;
    std::string text;
};
// write_read_only of every file into `folder`, with one sync of the file system for them all
// instead of one per file: every text goes to a temporary file, the file system is synced, then
// every file takes its name, each only while it is free, and the folder is synced; all are on
// disk when this returns. Throws OSError as write_read_only, naming the file of the step that
// failed (the first file for a failed sync); then nothing is left under any of the names, nor
// any temporary file.
void write_read_only_files(const std::filesystem::path& folder, std::span<const NamedText> files);

// The whole content of a file; throws std::filesystem::filesystem_error when it cannot be read.
// For the tool's own data files; a file that a user names is read through read_input.
std::string read_file(const std::filesystem::path& path);

// The kinds of file that the tool reads from its user, each read only up to its size cap.
enum class InputKind {
    keystore,      // one key: a few hundred bytes, a few KiB with a long description
    deposit_data,  // about 730 bytes per entry
    exit,          // one signed voluntary exit: about 260 bytes
    change_data,   // about 450 bytes per signed change
};
// The largest file of `kind` that is read, in bytes.
std::uint64_t input_size_cap(InputKind kind);

// Why a file named by the user was not read.
enum class InputRefusal {
    missing,        // nothing has that name
    dangling_link,  // a symbolic link whose target does not exist
    not_a_folder,   // a part of the path before the last is not a folder
    name_too_long,  // the path, or one of its names, is longer than the system allows
    denied,         // the system does not let this user read it
    directory,      // a folder
    fifo,           // a named pipe
    socket,         // a socket
    device,         // a character or block device
    too_large,      // larger than the cap of its kind
    unreadable,     // any other failure of the system while opening or reading it
};
// A file the user named that was not read; what() is an English sentence naming the path,
// the members say the same for a translated one.
struct InputRefused : exceptions::OSError {
    InputRefused(std::filesystem::path path, InputRefusal reason, std::uint64_t size = 0, std::uint64_t cap = 0,
                 int error = 0);
    std::filesystem::path path;
    InputRefusal reason;
    std::uint64_t size = 0, cap = 0;  // for too_large
    int error = 0;                    // errno, for unreadable
};

// The whole content of the regular file at `path`, read once. The file is opened without
// blocking, so that a named pipe or a device never holds the run, and its type and size are
// checked on the open file before a byte is read; a file that grows past the cap while it is
// read is refused too. Throws InputRefused.
std::string read_input(const std::filesystem::path& path, InputKind kind);

// read_input parsed as JSON, members kept in file order. Text that is not JSON throws
// ArgumentError naming the file.
nlohmann::ordered_json read_json_file(const std::filesystem::path& path, InputKind kind);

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

}  // namespace quelvar::os::file_handling
