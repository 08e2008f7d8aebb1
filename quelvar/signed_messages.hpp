#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelvar/exceptions.hpp"

// The signed messages of a file that a user hands in to carry them off the offline machine: a
// voluntary exit file, a change file (a JSON array of signed changes of withdrawal credentials) or
// a deposit-data file, each message as the compact JSON that its receiver takes. The kind of the
// file is recognised by its form; its members and their forms are checked, its signatures are not
// (no key is given).
namespace quelvar::signed_messages {

enum class Kind {
    voluntary_exit,           // the file is one JSON object: {"message": {...}, "signature": ...}
    bls_to_execution_change,  // a JSON array of changes of withdrawal credentials
    deposit,                  // a JSON array of deposit-data entries
};
// The name that starts the files of a kind: "voluntary_exit", "bls_to_execution_change", "deposit".
std::string_view kind_name(Kind kind);

// One message of a file.
struct SignedMessage {
    Kind kind = Kind::voluntary_exit;
    std::size_t position = 0;                      // its place in the file's array, from 0; 0 for an exit
    std::optional<std::uint64_t> validator_index;  // of an exit or a change
    std::string pubkey;                            // of a deposit: 96 lower-case hex digits; empty otherwise
    // The JSON text that the message's receiver takes, compact (no white space) and in UTF-8, its
    // members in file order: the exit object; a change's "message" and "signature" without the
    // members that only this tool reads; the whole deposit-data entry.
    std::string payload;
};

// What is wrong with a file that is not one of the three kinds.
enum class Problem {
    not_json,         // the file is not JSON text
    repeated_member,  // member: a name that an object of the file holds twice
    not_a_message,    // the file holds neither a JSON object nor a JSON array
    not_an_exit,      // a JSON object without "message": no signed voluntary exit
    empty,            // an empty JSON array
    unknown_entries,  // an array whose first entry is neither a change nor a deposit-data entry
    not_an_object,    // position: an entry that is not a JSON object
    member_missing,   // member: missing from the exit, or from the entry at position
    member_form,      // member: not of its form, which `form` (and `digits`) say
};

// The forms that a member must have.
enum class Form {
    none,          // for the other problems
    object,        // a JSON object
    decimal_text,  // text of decimal digits without sign or leading zero, a number below 2^64
    prefixed_hex,  // text: "0x" and `digits` lower-case hexadecimal digits
    hex,           // text: `digits` lower-case hexadecimal digits
    whole_number,  // a JSON number without sign, fraction or exponent
    text,          // JSON text
};

// A file refused; what() is an English sentence, the members say the same for a translated one.
struct Refused : exceptions::ArgumentError {
    explicit Refused(Problem problem, std::optional<Kind> kind = std::nullopt, std::size_t position = 0,
                     std::string member = {}, Form form = Form::none, std::size_t digits = 0);
    Problem problem;
    std::optional<Kind> kind;  // of the file, once it is known
    std::size_t position = 0;  // of the entry, in an array
    std::string member;        // "signature", "message.validator_index", ...: at most 64 bytes of the file
    Form form = Form::none;
    std::size_t digits = 0;
};

// The messages of the file at `path`, read through the file gate (with the cap of a deposit-data
// file, the largest of the three kinds), in file order. Throws file_handling::InputRefused for a
// file that is not read, Refused for one that is not one of the three kinds: the first problem
// found, the file's entries in order and each entry's members in the order of its kind.
std::vector<SignedMessage> read(const std::filesystem::path& path);

// The messages of the JSON text `text`, as read() finds them in a file.
std::vector<SignedMessage> from_text(std::string_view text);

// The first 16 hexadecimal digits of the SHA-256 of `payload`, for the receiving side to compare.
std::string payload_digest(std::string_view payload);

// The names of the SVG files of `messages`, in their order: "<kind name>-<validator index>.svg"
// for exits and changes, "deposit-<first 12 hex digits of the public key>.svg" for deposits; when
// two or more messages would take one name (top-ups of one validator), each of them takes
// "-<position>" before ".svg".
std::vector<std::string> svg_names(std::span<const SignedMessage> messages);

// True when the file at `path`, one that this run wrote, is an SVG document that
// text::qr_code::svg_text writes, whose matrix our own decoder reads, at error correction level M,
// as `payload` byte for byte. Throws std::filesystem::filesystem_error when it cannot be read.
[[nodiscard]] bool svg_file_holds(const std::filesystem::path& path, std::string_view payload);

}  // namespace quelvar::signed_messages
