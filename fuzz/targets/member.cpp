#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/os/file_handling.hpp"

namespace file_handling = quelvar::os::file_handling;
namespace support = quelvar::fuzz::support;
using file_handling::JsonType;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::LookupError;
using Json = nlohmann::ordered_json;

namespace {

// The members of the object that are read besides the key on the input's first line.
constexpr std::size_t MAX_MEMBERS = 8;

bool is_of(const Json& value, JsonType type) {
    switch (type) {
        case JsonType::object:
            return value.is_object();
        case JsonType::text:
            return value.is_string();
        case JsonType::whole_number:
            return value.is_number_integer();
    }
    return false;
}

std::string_view what_of(JsonType type) {
    switch (type) {
        case JsonType::object:
            return "an object";
        case JsonType::text:
            return "text";
        case JsonType::whole_number:
            return "a whole number";
    }
    return "";
}

std::string expected_kind(const Json& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "a boolean";
    if (value.is_string()) return "text";
    if (value.is_number_unsigned()) return "a whole number";
    if (value.is_number_integer()) return value.get<std::int64_t>() < 0 ? "a negative number" : "a whole number";
    if (value.is_number_float()) return "a number with a fraction or exponent";
    if (value.is_object()) return "an object";
    if (value.is_array()) return "a list";
    return "hexadecimal text";
}

// member() hands back the object's own member when it is of the type asked for, and throws
// LookupError when there is none and ArgumentError naming its kind when it is of another.
void read(const Json& object, const std::string& key, JsonType type, std::string_view owner) {
    const auto found = object.is_object() ? object.find(key) : object.end();
    const bool present = object.is_object() && found != object.end();
    try {
        const Json& value = file_handling::member(object, key, type, owner);
        support::check(present && &value == &*found, "member returned something other than the member");
        support::check(is_of(value, type), "member returned a member of another type");
    } catch (const LookupError&) {
        support::check(!present, "member threw LookupError for a member that is there");
    } catch (const ArgumentError& e) {
        support::check(present && !is_of(*found, type), "member threw ArgumentError for a member of its type");
        const std::string named =
            "The member \"" + key + "\"" + (owner.empty() ? "" : " of \"" + std::string(owner) + "\"");
        const std::string message =
            named + " should be " + std::string(what_of(type)) + ". Got " + expected_kind(*found) + ".";
        support::check(e.what() == message,
                       "member threw the message \"" + std::string(e.what()) + "\" instead of \"" + message + "\"");
    }
}

}  // namespace

// The input's first line is a key and the rest a JSON value; every type is read at that key and
// at the first few members of the value, with and without an owner.
int quelvar::fuzz::fuzz_member(const std::uint8_t* data, std::size_t size) {
    const auto text = support::text_of(data, size);
    const auto line_end = std::min(text.find('\n'), text.size());
    const auto object = support::json_of(text.substr(std::min(line_end + 1, text.size())));
    if (object.is_discarded()) return 0;
    std::vector<std::string> keys = {std::string(text.substr(0, line_end))};
    if (object.is_object()) {
        for (const auto& item : object.items()) {
            if (keys.size() > MAX_MEMBERS) break;
            keys.push_back(item.key());
        }
    }
    for (const auto& key : keys) {
        for (const auto type : {JsonType::object, JsonType::text, JsonType::whole_number}) {
            for (const std::string_view owner : {"", "deposit"}) read(object, key, type, owner);
        }
    }
    return 0;
}
