#include "quelvar/key_handling/keystore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "quelvar/exceptions.hpp"
#include "quelvar/utils/file_handling.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace crypto = quelvar::utils::crypto;
namespace file_handling = quelvar::utils::file_handling;
namespace keystore = quelvar::key_handling::keystore;
using keystore::Keystore;
using keystore::KeystoreModule;
using keystore::Value;
using nlohmann::ordered_json;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::LookupError;
using quelvar::tests::hex_of;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

const std::filesystem::path VECTORS_PATH =
    std::filesystem::path(QUELVAR_SOURCE_DIR) / "tests/vectors/key_handling/keystore/bls-keystores.json";

// The keystore standard's vectors, members in file order.
const ordered_json& vectors() {
    static const ordered_json parsed = file_handling::read_json_file(VECTORS_PATH);
    return parsed;
}

std::string text_of(const ordered_json& value) { return value.get<std::string>(); }

crypto::Bytes hex_bytes(const ordered_json& value) { return crypto::hex_to_bytes(text_of(value)); }

void expect_written(const std::filesystem::path& file, const std::string& text) {
    EXPECT_EQ(file_handling::read_file(file), text);
    EXPECT_NE(text.back(), '\n');
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
}

// Hostile content: each case changes the standard's scrypt keystore at a JSON pointer.
enum class Kind { Argument, Lookup };
struct Hostile {
    std::string pointer;
    std::string value;  // JSON text put there, or "" to remove the member
    std::string message;
    Kind kind = Kind::Argument;
};

void expect_hostile(std::span<const Hostile> cases, const std::function<void(const ordered_json&)>& action) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer + " = " + c.value);
        ordered_json object = vectors()["keystores"][0];
        const ordered_json::json_pointer ptr(c.pointer);
        if (c.value.empty()) {
            object[ptr.parent_pointer()].erase(ptr.back());
        } else {
            object[ptr] = ordered_json::parse(c.value);
        }
        const std::function<void()> run = [&] { action(object); };
        if (c.kind == Kind::Lookup) {
            EXPECT_THAT(run, ThrowsMessage<LookupError>(StrEq(c.message)));
        } else {
            EXPECT_THAT(run, ThrowsMessage<ArgumentError>(StrEq(c.message)));
        }
    }
}

}  // namespace

// ---- Values, records and the file format

TEST(Keystore, EncodeBytes) {
    const std::pair<Value, Value> cases[] = {
        {"", keystore::bytes_value({})},
        {"0a1b", keystore::bytes_value(crypto::Bytes{0x0a, 0x1b})},
        {"0A1B", "0A1B"},
        {"hmac-sha256", "hmac-sha256"},
        {262144, 262144},
        {-1.5, -1.5},
        {Value::array({"0a"}), Value::array({"0a"})},  // lists are not entered
        {keystore::bytes_value(crypto::Bytes{1}), keystore::bytes_value(crypto::Bytes{1})},
        {{{"salt", "ff00"}, {"n", 8}, {"inner", {{"iv", "10"}, {"prf", "sha512"}}}},
         {{"salt", keystore::bytes_value(crypto::Bytes{0xff, 0x00})},
          {"n", 8},
          {"inner", {{"iv", keystore::bytes_value(crypto::Bytes{0x10})}, {"prf", "sha512"}}}}},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.dump());
        EXPECT_EQ(keystore::encode_bytes(input), expected);
    }
    // Member order survives the conversion.
    const Value converted = keystore::encode_bytes({{"z", "00"}, {"a", 1}});
    EXPECT_EQ(converted.begin().key(), "z");

    EXPECT_THAT(
        [] { keystore::encode_bytes("abc"); },
        ThrowsMessage<ArgumentError>(StrEq("Hexadecimal text should have an even number of digits: \"abc\" has 3.")));
    EXPECT_THAT(
        [] {
            keystore::encode_bytes({{"a", {{"b", "0"}}}});
        },
        ThrowsMessage<ArgumentError>(StrEq("Hexadecimal text should have an even number of digits: \"0\" has 1.")));
}

TEST(Keystore, RecordsAsJson) {
    EXPECT_EQ(Keystore{}.as_json(), R"({"crypto": {"kdf": {"function": "", "params": {}, "message": ""}, )"
                                    R"("checksum": {"function": "", "params": {}, "message": ""}, )"
                                    R"("cipher": {"function": "", "params": {}, "message": ""}}, )"
                                    R"("description": "", "pubkey": "", "path": "", "uuid": "", "version": 4})");
    const KeystoreModule module("f", {{"b", "0a"}, {"a", 1}, {"s", "XY"}}, "ff");
    EXPECT_EQ(module.as_json(), R"({"function": "f", "params": {"b": "0a", "a": 1, "s": "XY"}, "message": "ff"})");
    EXPECT_EQ(module.message, keystore::bytes_value(crypto::Bytes{0xff}));
    Keystore k;
    k.description = "cl\xc3\xa9 \xf0\x9f\x94\x91";
    EXPECT_THAT(k.as_json(), testing::HasSubstr(R"("description": "cl\u00e9 \ud83d\udd11")"));
}

TEST(Keystore, FromJsonReadsWhatIsThere) {
    // The standard's keystores read back member for member, params in their own order.
    for (const auto& v : vectors()["keystores"]) {
        EXPECT_EQ(Keystore::from_json(v).as_json(), file_handling::json_text(v));
    }
    ordered_json object = vectors()["keystores"][0];
    object.erase("description");
    object.erase("pubkey");
    object["extra"] = {{"anything", "0a"}};
    object["crypto"]["extra"] = 1;
    object["version"] = 3;                               // not compared with 4
    object["crypto"]["checksum"] = {{"message", "00"}};  // missing members take their defaults
    const Keystore k = Keystore::from_json(object);
    EXPECT_EQ(k.description, "");
    EXPECT_EQ(k.pubkey, "");
    EXPECT_EQ(k.version, 3);
    EXPECT_EQ(k.path, "m/12381/60/3141592653/589793238");
    EXPECT_EQ(k.uuid, "1d85ae20-35c5-4611-98e8-aa14a633906f");
    EXPECT_EQ(k.crypto.kdf.params.at("salt"),
              keystore::bytes_value(hex_bytes(object["crypto"]["kdf"]["params"]["salt"])));
    EXPECT_EQ(k.crypto.kdf.params.at("n"), 262144);
    EXPECT_EQ(k.crypto.checksum.as_json(), R"({"function": "", "params": {}, "message": "00"})");
}

TEST(Keystore, SaveWritesTheWholeTextReadOnly) {
    const ordered_json& v = vectors()["keystores"][1];
    quelvar::tests::TempDir dir;
    const auto file = dir.path() / "keystore.json";
    Keystore::from_json(v).save(file);
    expect_written(file, file_handling::json_text(v));
    EXPECT_EQ(Keystore::from_file(file).as_json(), file_handling::json_text(v));
    EXPECT_THROW(Keystore::from_file(dir.path() / "missing.json"), std::filesystem::filesystem_error);
}

TEST(Keystore, HostileContentOnReading) {
    const Hostile cases[] = {
        {"/crypto", "", "Missing member \"crypto\"", Kind::Lookup},
        {"/crypto/kdf", "", "Missing member \"kdf\"", Kind::Lookup},
        {"/crypto/checksum", "", "Missing member \"checksum\"", Kind::Lookup},
        {"/crypto/cipher", "", "Missing member \"cipher\"", Kind::Lookup},
        {"/path", "", "Missing member \"path\"", Kind::Lookup},
        {"/uuid", "", "Missing member \"uuid\"", Kind::Lookup},
        {"/version", "", "Missing member \"version\"", Kind::Lookup},
        {"", "[]", "A keystore should be a JSON object. Got a list."},
        {"", "null", "A keystore should be a JSON object. Got null."},
        {"/crypto", "5", "The member \"crypto\" should be an object. Got a whole number."},
        {"/crypto/kdf", "\"scrypt\"", "The member \"kdf\" should be an object. Got text."},
        {"/crypto/cipher/extra", "1",
         R"(Unexpected member "extra" in "cipher": a section holds only "function", "params" and "message".)"},
        {"/crypto/kdf/params", "[]", "The member \"params\" of \"kdf\" should be an object. Got a list."},
        {"/crypto/kdf/function", "1", "The member \"function\" of \"kdf\" should be text. Got a whole number."},
        {"/crypto/checksum/message", "null", "The member \"message\" of \"checksum\" should be text. Got null."},
        {"/crypto/cipher/message", "\"abc\"", "Hexadecimal text should have an even number of digits: \"abc\" has 3."},
        {"/crypto/kdf/params/salt", "\"d4e\"", "Hexadecimal text should have an even number of digits: \"d4e\" has 3."},
        {"/path", "7", "The member \"path\" should be text. Got a whole number."},
        {"/description", "null", "The member \"description\" should be text. Got null."},
        {"/version", "\"4\"", "The member \"version\" should be a whole number. Got text."},
        {"/version", "4.0",
         "The member \"version\" should be a whole number. Got a number with a fraction or exponent."},
        {"/version", "18446744073709551615", "The member \"version\" is too large."},
    };
    expect_hostile(cases, [](const ordered_json& object) { (void)Keystore::from_json(object); });
}

TEST(Keystore, DeeplyNestedParamsAreRefused) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += R"({"a": )";
    deep += "1";
    deep += std::string(100000, '}');
    ordered_json object = vectors()["keystores"][0];
    object["crypto"]["kdf"]["params"]["x"] = ordered_json::parse(deep);
    EXPECT_THAT(
        [&] { Keystore::from_json(object); },
        ThrowsMessage<ArgumentError>(StrEq("The member \"params\" of \"kdf\" is nested more than 32 levels deep.")));
    // encode_bytes itself walks any depth without recursion.
    EXPECT_NO_THROW(keystore::encode_bytes(ordered_json::parse(deep)));
}
