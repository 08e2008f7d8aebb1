#include "quelvar/key_handling/keystore.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "quelvar/exceptions.hpp"
#include "quelvar/utils/file_handling.hpp"

namespace quelvar::key_handling::keystore {

namespace crypto = quelvar::utils::crypto;
namespace file_handling = quelvar::utils::file_handling;
using exceptions::ArgumentError;
using nlohmann::ordered_json;

namespace {

// Valid keystores nest nothing inside "params"; the bound keeps recursive copies of hostile
// input off the end of the stack.
constexpr std::size_t MAX_PARAMS_DEPTH = 32;

bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A name taken from the input, quoted for a message: at most 40 bytes, ASCII only.
std::string quote(std::string_view text) {
    const bool cut = text.size() > 40;
    const std::string shown(text.substr(0, 40));
    return ordered_json(shown).dump(-1, ' ', true, ordered_json::error_handler_t::replace) + (cut ? "..." : "");
}

// What a value is, for messages: "text", "a whole number", "an object", ...
std::string kind_of(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return "a boolean";
        case Value::value_t::string:
            return "text";
        case Value::value_t::binary:
            return "hexadecimal text";
        case Value::value_t::number_unsigned:
            return "a whole number";
        case Value::value_t::number_integer:
            return value.get<std::int64_t>() < 0 ? "a negative number" : "a whole number";
        case Value::value_t::number_float:
            return "a number with a fraction or exponent";
        case Value::value_t::object:
            return "an object";
        case Value::value_t::array:
            return "a list";
        case Value::value_t::discarded:
            break;
    }
    return "an invalid value";
}

std::size_t nesting_depth(const Value& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Value*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) continue;
        deepest = std::max(deepest, depth);
        if (depth > MAX_PARAMS_DEPTH) break;
        for (const auto& member : *current) pending.emplace_back(&member, depth + 1);
    }
    return deepest;
}

// The value with every byte string written as lower-case hex.
ordered_json plain_json(const Value& value) {
    if (value.is_binary()) return crypto::to_hex(value.get_binary());
    if (value.is_object()) {
        ordered_json out = ordered_json::object();
        for (const auto& [key, member] : value.items()) out[key] = plain_json(member);
        return out;
    }
    if (value.is_array()) {
        ordered_json out = ordered_json::array();
        for (const auto& element : value) out.push_back(plain_json(element));
        return out;
    }
    return value;
}

ordered_json module_json(const KeystoreModule& module) {
    return {
        {"function", module.function}, {"params", plain_json(module.params)}, {"message", plain_json(module.message)}};
}

ordered_json crypto_json(const KeystoreCrypto& sections) {
    return {{"kdf", module_json(sections.kdf)},
            {"checksum", module_json(sections.checksum)},
            {"cipher", module_json(sections.cipher)}};
}

// ---- Reading ----------------------------------------------------------------------------

KeystoreModule module_from_json(const ordered_json& crypto_object, const std::string& name) {
    const auto& section = file_handling::required(crypto_object, name);
    if (!section.is_object()) {
        throw ArgumentError("The member \"" + name + "\" should be an object. Got " + kind_of(section) + ".");
    }
    std::string function;
    Value params = Value::object();
    Value message = bytes_value({});
    for (const auto& [key, member] : section.items()) {
        if (key == "function") {
            if (!member.is_string()) {
                throw ArgumentError("The member \"function\" of \"" + name + "\" should be text. Got " +
                                    kind_of(member) + ".");
            }
            function = member.get<std::string>();
        } else if (key == "params") {
            if (!member.is_object()) {
                throw ArgumentError("The member \"params\" of \"" + name + "\" should be an object. Got " +
                                    kind_of(member) + ".");
            }
            if (nesting_depth(member) > MAX_PARAMS_DEPTH) {
                throw ArgumentError("The member \"params\" of \"" + name + "\" is nested more than " +
                                    std::to_string(MAX_PARAMS_DEPTH) + " levels deep.");
            }
            params = member;
        } else if (key == "message") {
            if (!member.is_string()) {
                throw ArgumentError("The member \"message\" of \"" + name + "\" should be text. Got " +
                                    kind_of(member) + ".");
            }
            message = member;
        } else {
            throw ArgumentError("Unexpected member " + quote(key) + " in \"" + name +
                                "\": a section holds only \"function\", \"params\" and \"message\".");
        }
    }
    return KeystoreModule(std::move(function), std::move(params), std::move(message));
}

// A text member; a missing optional one is empty, a missing required one a LookupError.
std::string text_member(const ordered_json& object, const std::string& key, bool needed) {
    if (!needed && !object.contains(key)) return {};
    const auto& member = file_handling::required(object, key);
    if (!member.is_string()) {
        throw ArgumentError("The member \"" + key + "\" should be text. Got " + kind_of(member) + ".");
    }
    return member.get<std::string>();
}

}  // namespace

// ---- Values -------------------------------------------------------------------------------

Value bytes_value(std::span<const std::uint8_t> data) { return Value::binary(crypto::Bytes(data.begin(), data.end())); }

Value encode_bytes(Value value) {
    // Iterative, so that no nesting depth can exhaust the stack. Replacing a member's value
    // leaves its object's storage in place, so the pointers stay valid.
    std::vector<Value*> pending{&value};
    while (!pending.empty()) {
        Value* current = pending.back();
        pending.pop_back();
        if (current->is_object()) {
            for (auto& member : *current) pending.push_back(&member);
        } else if (current->is_string()) {
            const auto& text = current->get_ref<const std::string&>();
            if (!is_lower_hex(text)) continue;
            if (text.size() % 2 != 0) {
                throw ArgumentError("Hexadecimal text should have an even number of digits: " + quote(text) + " has " +
                                    std::to_string(text.size()) + ".");
            }
            *current = bytes_value(crypto::hex_to_bytes(text));
        }
    }
    return value;
}

// ---- Records ------------------------------------------------------------------------------

KeystoreModule::KeystoreModule(std::string function_, Value params_, Value message_)
    : function(std::move(function_)),
      params(encode_bytes(std::move(params_))),
      message(encode_bytes(std::move(message_))) {}

std::string KeystoreModule::as_json() const { return file_handling::json_text(module_json(*this)); }

KeystoreCrypto KeystoreCrypto::from_json(const nlohmann::ordered_json& object) {
    if (!object.is_object()) {
        throw ArgumentError("The member \"crypto\" should be an object. Got " + kind_of(object) + ".");
    }
    KeystoreCrypto result;
    result.kdf = module_from_json(object, "kdf");
    result.checksum = module_from_json(object, "checksum");
    result.cipher = module_from_json(object, "cipher");
    return result;
}

std::string KeystoreCrypto::as_json() const { return file_handling::json_text(crypto_json(*this)); }

Keystore Keystore::from_json(const nlohmann::ordered_json& object) {
    if (!object.is_object()) throw ArgumentError("A keystore should be a JSON object. Got " + kind_of(object) + ".");
    Keystore result;
    result.crypto = KeystoreCrypto::from_json(file_handling::required(object, "crypto"));
    result.path = text_member(object, "path", true);
    result.uuid = text_member(object, "uuid", true);
    const auto& version = file_handling::required(object, "version");
    if (version.is_number_unsigned() &&
        version.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw ArgumentError("The member \"version\" is too large.");
    }
    if (!version.is_number_integer()) {
        throw ArgumentError("The member \"version\" should be a whole number. Got " + kind_of(version) + ".");
    }
    result.version = version.get<std::int64_t>();
    result.description = text_member(object, "description", false);
    result.pubkey = text_member(object, "pubkey", false);
    return result;
}

Keystore Keystore::from_file(const std::filesystem::path& path) {
    return from_json(file_handling::read_json_file(path));
}

std::string Keystore::as_json() const {
    return file_handling::json_text({{"crypto", crypto_json(crypto)},
                                     {"description", description},
                                     {"pubkey", pubkey},
                                     {"path", path},
                                     {"uuid", uuid},
                                     {"version", version}});
}

void Keystore::save(const std::filesystem::path& filefolder) const {
    file_handling::write_read_only(filefolder, as_json());
}

}  // namespace quelvar::key_handling::keystore
