/*
 * Tests the keystore record from end to end: reading and writing its JSON text, preparing
 * passwords, deriving keys, encrypting and decrypting. Most tests use a two-round PBKDF2 preset
 * with a fixed salt and IV, so results are reproducible and cheap, and expected checksums and
 * ciphertexts are recomputed from the primitives or taken from the standard's vectors. Malformed
 * input is driven through expect_hostile, which alters one place of a standard keystore and
 * demands an exact error message. Encryption and decryption are also run in two halves, with the
 * key derivation as a separate job between them. Tests that pay for full-strength derivations sit
 * in suites whose names end in Slow.
 */
#include "quelvar/key_handling/keystore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <regex>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/os/file_handling.hpp"
#include "tests/support/keystores.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace crypto = quelvar::crypto;
namespace file_handling = quelvar::os::file_handling;
namespace keystore = quelvar::key_handling::keystore;
using keystore::Keystore;
using keystore::KeystoreCrypto;
using keystore::KeystoreModule;
using keystore::Value;
using nlohmann::ordered_json;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::LookupError;
using quelvar::tests::hex_of;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The source directory comes from a macro set at build time, so the vectors are found whatever
// directory the tests are started from.
const std::filesystem::path VECTORS_PATH =
    std::filesystem::path(QUELVAR_SOURCE_DIR) / "tests/vectors/key_handling/keystore/bls-keystores.json";

// The keystore standard's vectors, members in file order.
const ordered_json& vectors() {
    // ordered_json keeps members in the order of the file. A plain json object would sort them by
    // name, and the comparisons with the written text, which depend on that order, would fail.
    static const ordered_json parsed = ordered_json::parse(file_handling::read_file(VECTORS_PATH));
    return parsed;
}

std::string text_of(const ordered_json& value) { return value.get<std::string>(); }

crypto::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

crypto::Bytes hex_bytes(const ordered_json& value) { return crypto::hex_to_bytes(text_of(value)); }

// A preset whose key derivation is cheap but still passes the guards: PBKDF2 over SHA-512
// has no minimum count. Only tests use it; the tool has no way to ask for it.
KeystoreCrypto cheap_preset() {
    // Neither a salt nor an IV appears here; encryption adds them to the params, from the caller's
    // values or freshly drawn ones.
    return {.kdf = KeystoreModule("pbkdf2", {{"c", 2}, {"dklen", 32}, {"prf", "sha512"}}),
            .checksum = KeystoreModule("sha256"),
            .cipher = KeystoreModule("aes-128-ctr")};
}

const crypto::Bytes& secret() {
    static const crypto::Bytes bytes = hex_bytes(vectors()["secret"]);
    return bytes;
}
const crypto::Bytes SALT(32, 0x5a);
// The last byte is 0xff so that the counter has to carry. A 32-byte secret takes two AES blocks,
// and the second uses the IV plus one: ... 0e ff becomes ... 0f 00.
const crypto::Bytes IV = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xff};

Keystore cheap_keystore() {
    // Salt and IV are fixed but the UUID is drawn anew on each call, so two of these keystores
    // have equal text only after their UUIDs are made equal.
    return Keystore::encrypt(
        cheap_preset(),
        {.secret = secret(), .password = "testpassword", .path = "m/12381/3600/0/0/0", .kdf_salt = SALT, .aes_iv = IV});
}

// The checksum and ciphertext that a keystore must hold, recomputed from the primitives.
struct Expected {
    std::string checksum, ciphertext;
};
Expected recompute(const crypto::SecretBytes& key) {
    // The first 16 bytes of the derived key are the AES key. The next 16 are hashed in front of
    // the ciphertext, so the checksum depends on both the password and the encrypted bytes.
    auto cipher = crypto::AES_128_CTR({.key = std::span(key).first(16), .iv = IV});
    const auto ciphertext = cipher.encrypt(secret());
    crypto::Bytes data(key.begin() + 16, key.begin() + 32);
    data.insert(data.end(), ciphertext.begin(), ciphertext.end());
    return {hex_of(crypto::SHA256(data)), hex_of(ciphertext)};
}

std::string pubkey_hex() {
    crypto::SecretKey sk;
    std::copy(secret().begin(), secret().end(), sk.value.begin());
    return hex_of(quelvar::crypto::bls::SkToPk(sk));
}

bool is_uuid4(const std::string& text) {
    // The third group must start with the version digit 4 and the fourth with 8, 9, a or b, which
    // carry the variant bits. regex_match covers the whole text, so extra characters at either end
    // fail, and so do uppercase digits.
    static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, pattern);
}

void expect_written(const std::filesystem::path& file, const std::string& text) {
    EXPECT_EQ(file_handling::read_file(file), text);
    // back() needs a text that is not empty, which holds for a keystore, as its text has at least
    // the braces.
    EXPECT_NE(text.back(), '\n');
    // char may be signed, in which case a byte such as 0xc3 would be negative and pass the
    // comparison with 0x80 without the cast.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
}

// A keystore written with a fixed salt and IV under key 0's path, and what its file must hold.
struct WrittenCase {
    std::string name;
    // A callable rather than a preset, so that the same round trip can run through
    // Keystore::encrypt with a chosen preset and through the encrypt function of ScryptKeystore.
    std::function<Keystore(const keystore::EncryptParams&)> encrypt;
    std::string password;
    crypto::Bytes salt, iv;
    std::string kdf;                           // the kdf section up to the salt, as written
    std::string checksum, ciphertext, pubkey;  // hex
};

void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.name; }
std::string written_case_name(const testing::TestParamInfo<WrittenCase>& param_info) { return param_info.param.name; }

// The whole keystore text of `c` with `uuid`.
std::string keystore_text(const WrittenCase& c, const std::string& uuid) {
    // The text is joined by hand and not produced by a JSON library, so the comparison also fixes
    // the spacing, the member order and the place of the salt as the last kdf parameter. Values
    // are inserted without escaping, which works because they are hex digits, a UUID or ready-made
    // JSON.
    return R"({"crypto": {"kdf": {)" + c.kdf + R"(, "salt": ")" + hex_of(c.salt) +
           R"("}, "message": ""}, "checksum": {"function": "sha256", "params": {}, "message": ")" + c.checksum +
           R"("}, "cipher": {"function": "aes-128-ctr", "params": {"iv": ")" + hex_of(c.iv) + R"("}, "message": ")" +
           c.ciphertext + R"("}}, "description": "", "pubkey": ")" + c.pubkey +
           R"(", "path": "m/12381/3600/0/0/0", "uuid": ")" + uuid + R"(", "version": 4})";
}

// The cheap preset, whose checksum and ciphertext are recomputed from the primitives; or the
// scrypt preset with the standard's salt, IV, password and secret, which must give the
// standard's checksum, ciphertext and public key.
std::vector<WrittenCase> written_cases(bool full_cost) {
    // This runs while the suites are registered, even if a filter then skips their tests. The
    // cheap branch costs two PBKDF2 rounds, and the full-cost branch only reads vectors; its
    // scrypt derivation happens inside the test.
    if (!full_cost) {
        const auto password = keystore::detail::process_password("testpassword");
        const auto expected =
            recompute(crypto::PBKDF2({.password = password, .salt = SALT, .dklen = 32, .c = 2, .prf = "sha512"}));
        return {{"Pbkdf2Sha512",
                 [](const keystore::EncryptParams& params) { return Keystore::encrypt(cheap_preset(), params); },
                 "testpassword", SALT, IV, R"("function": "pbkdf2", "params": {"c": 2, "dklen": 32, "prf": "sha512")",
                 expected.checksum, expected.ciphertext, pubkey_hex()}};
    }
    // The first keystore in the file is the scrypt one and the second the PBKDF2 one; other tests
    // rely on these positions too.
    const ordered_json& v = vectors()["keystores"][0];
    return {{"ScryptStandardVector", keystore::ScryptKeystore::encrypt, text_of(vectors()["password"]),
             hex_bytes(v["crypto"]["kdf"]["params"]["salt"]), hex_bytes(v["crypto"]["cipher"]["params"]["iv"]),
             R"("function": "scrypt", "params": {"dklen": 32, "n": 262144, "r": 8, "p": 1)",
             text_of(v["crypto"]["checksum"]["message"]), text_of(v["crypto"]["cipher"]["message"]),
             text_of(v["pubkey"])}};
}

// Encrypts, writes and reads back the keystore of `c`; its UUID is fresh, the rest is fixed.
void expect_round_trip(const WrittenCase& c) {
    const Keystore written = c.encrypt(
        {.secret = secret(), .password = c.password, .path = "m/12381/3600/0/0/0", .kdf_salt = c.salt, .aes_iv = c.iv});
    EXPECT_TRUE(is_uuid4(written.uuid)) << written.uuid;
    // The UUID is taken from the result because it cannot be known in advance. Its form was
    // checked just above, and the rest of the expected text is independent of the keystore under
    // test.
    const std::string golden = keystore_text(c, written.uuid);
    EXPECT_EQ(written.as_json(), golden);

    quelvar::tests::TempDir dir;
    const auto file = dir.path() / "keystore-m_12381_3600_0_0_0-1700000000.json";
    written.save(file);
    expect_written(file, golden);
    const Keystore read = Keystore::from_file(file);
    EXPECT_EQ(read.as_json(), golden);
    // Decrypting the copy read from the file, not the one in memory, shows that salt, IV, checksum
    // and ciphertext all survived the way through the text.
    EXPECT_EQ(hex_of(read.decrypt(c.password)), hex_of(secret()));
}

// Hostile content: each case changes the standard's scrypt keystore at a JSON pointer.
enum class Kind { Argument, Lookup };
struct Hostile {
    // An empty pointer addresses the whole document, so such a case replaces the keystore itself,
    // for example with a list.
    std::string pointer;
    std::string value;  // JSON text put there, or "" to remove the member
    std::string message;
    Kind kind = Kind::Argument;
};

void expect_hostile(std::span<const Hostile> cases, const std::function<void(const ordered_json&)>& action) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer + " = " + c.value);
        // Each case starts from a new copy, so an alteration never carries over into the next one.
        ordered_json object = vectors()["keystores"][0];
        const ordered_json::json_pointer ptr(c.pointer);
        if (c.value.empty()) {
            // For "/crypto/kdf" the parent pointer is "/crypto" and the last part "kdf". For a
            // top-level member the parent is the empty pointer, which is the document itself.
            object[ptr.parent_pointer()].erase(ptr.back());
        } else {
            // Assigning through a pointer creates the member if it is absent; the cases that add
            // an unexpected "extra", "mode" or "x" depend on this.
            object[ptr] = ordered_json::parse(c.value);
        }
        const std::function<void()> run = [&] { action(object); };
        // The exception type is a template argument of the matcher and cannot be picked at run
        // time, so each kind needs its own branch.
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
    // Text made only of the digits 0-9 and a-f is read as bytes, and that includes the empty text,
    // which becomes zero bytes. One other character, an uppercase digit included, leaves it as
    // text. Objects are searched at every level, and values that are already bytes stay as they
    // are, so converting twice does no harm.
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

    // "abc" consists of hex digits only and so counts as hex, but three digits do not make whole
    // bytes. It is refused rather than kept as text, also when it sits deep inside an object.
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
    // The constructor converts hex text in both the params and the message, and as_json turns the
    // bytes back into the same digits. "XY" is not hex and passes through as text.
    const KeystoreModule module("f", {{"b", "0a"}, {"a", 1}, {"s", "XY"}}, "ff");
    EXPECT_EQ(module.as_json(), R"({"function": "f", "params": {"b": "0a", "a": 1, "s": "XY"}, "message": "ff"})");
    EXPECT_EQ(module.message, keystore::bytes_value(crypto::Bytes{0xff}));
    Keystore k;
    // The bytes c3 a9 are U+00E9 and f0 9f 94 91 are U+1F511. The second lies above U+FFFF, so in
    // ASCII-only JSON it takes a surrogate pair: 0x1F511 - 0x10000 = 0xF511, whose upper bits 0x3d
    // give d83d and whose lower ten bits 0x111 give dd11.
    k.description = "cl\xc3\xa9 \xf0\x9f\x94\x91";
    EXPECT_THAT(k.as_json(), testing::HasSubstr(R"("description": "cl\u00e9 \ud83d\udd11")"));
}

TEST(Keystore, FromJsonReadsWhatIsThere) {
    // The standard's keystores read back member for member, params in their own order.
    for (const auto& v : vectors()["keystores"]) {
        // The comparison is made on text, so a lost member, a changed order or a number written in
        // another form would show.
        EXPECT_EQ(Keystore::from_json(v).as_json(), file_handling::json_text(v));
    }
    ordered_json object = vectors()["keystores"][0];
    object.erase("description");
    object.erase("pubkey");
    // Unknown members are ignored at the top level and directly under "crypto". Inside a section
    // such as "cipher" they are refused, as HostileContentOnReading shows.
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
    // Hex parameters are held as bytes after reading, so the expected salt has to be converted
    // before it is compared.
    EXPECT_EQ(k.crypto.kdf.params.at("salt"),
              keystore::bytes_value(hex_bytes(object["crypto"]["kdf"]["params"]["salt"])));
    EXPECT_EQ(k.crypto.kdf.params.at("n"), 262144);
    EXPECT_EQ(k.crypto.checksum.as_json(), R"({"function": "", "params": {}, "message": "00"})");
}

// What other tools write reads and opens: "path" empty or left out, no "description", any
// "uuid" text, version 4. Each case changes the cheap keystore at a JSON pointer ("" value:
// the member is removed) and must read back as `read` says and give the secret.
TEST(Keystore, KeystoresOfOtherToolsAreRead) {
    struct Case {
        std::string pointer, value;
        std::string path, description, uuid;
    };
    const ordered_json written = ordered_json::parse(cheap_keystore().as_json());
    // Taken from the written keystore, because each one gets a random UUID that the cases must
    // expect back unchanged.
    const std::string uuid = written["uuid"];
    // An empty value removes the member, whereas the two quote characters in R"("")" are the JSON
    // for an empty text. The cases for "/path" need both, since a missing path and an empty one
    // must read back alike.
    const Case cases[] = {
        {"/path", "", "", "", uuid},
        {"/path", R"("")", "", "", uuid},
        {"/description", "", "m/12381/3600/0/0/0", "", uuid},
        {"/description", R"("imported")", "m/12381/3600/0/0/0", "imported", uuid},
        {"/uuid", R"("not-a-uuid")", "m/12381/3600/0/0/0", "", "not-a-uuid"},
        {"/uuid", R"("")", "m/12381/3600/0/0/0", "", ""},
        {"/version", "4", "m/12381/3600/0/0/0", "", uuid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer + " = " + c.value);
        ordered_json object = written;
        const ordered_json::json_pointer ptr(c.pointer);
        if (c.value.empty()) {
            // Erasing by the last part of the pointer is enough here because all these pointers
            // name top-level members.
            object.erase(ptr.back());
        } else {
            object[ptr] = ordered_json::parse(c.value);
        }
        const Keystore k = Keystore::from_json(object);
        EXPECT_EQ(k.path, c.path);
        EXPECT_EQ(k.description, c.description);
        EXPECT_EQ(k.uuid, c.uuid);
        EXPECT_EQ(k.version, 4);
        EXPECT_EQ(k.pubkey, pubkey_hex());
        // None of the altered members enters the key derivation or the checksum, so the secret
        // must still come out.
        EXPECT_EQ(hex_of(k.decrypt("testpassword")), hex_of(secret()));
    }
    // Written back, a keystore read without "path" names an empty one: the written form keeps
    // every member.
    ordered_json object = written;
    object.erase("path");
    EXPECT_THAT(Keystore::from_json(object).as_json(),
                testing::HasSubstr(R"("pubkey": ")" + pubkey_hex() + R"(", "path": "", "uuid": ")"));
}

TEST(Keystore, SaveWritesTheWholeTextReadOnly) {
    const ordered_json& v = vectors()["keystores"][1];
    quelvar::tests::TempDir dir;
    const auto file = dir.path() / "keystore.json";
    Keystore::from_json(v).save(file);
    expect_written(file, file_handling::json_text(v));
    EXPECT_EQ(Keystore::from_file(file).as_json(), file_handling::json_text(v));
    // A file that does not exist is reported as refused input by the file layer, not as a fault in
    // the JSON content.
    EXPECT_THROW(Keystore::from_file(dir.path() / "missing.json"), file_handling::InputRefused);
}

TEST(Keystore, HostileContentOnReading) {
    // Missing members raise a LookupError, while members of the wrong type or form raise an
    // ArgumentError that names the member and what was found. Among the versions, "4.0" is refused
    // although its value is whole, and 18446744073709551615 is 2**64 - 1, too large for a signed
    // 64-bit number.
    const Hostile cases[] = {
        {"/crypto", "", "Missing member \"crypto\"", Kind::Lookup},
        {"/crypto/kdf", "", "Missing member \"kdf\"", Kind::Lookup},
        {"/crypto/checksum", "", "Missing member \"checksum\"", Kind::Lookup},
        {"/crypto/cipher", "", "Missing member \"cipher\"", Kind::Lookup},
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
    // The parsed value is a temporary and is moved into place. Copying it would recurse once per
    // level, which 100000 levels could turn into a stack overflow.
    object["crypto"]["kdf"]["params"]["x"] = ordered_json::parse(deep);
    EXPECT_THAT(
        [&] { Keystore::from_json(object); },
        ThrowsMessage<ArgumentError>(StrEq("The member \"params\" of \"kdf\" is nested more than 32 levels deep.")));
    // encode_bytes itself walks any depth without recursion.
    EXPECT_NO_THROW(keystore::encode_bytes(ordered_json::parse(deep)));
}

// ---- Passwords, key derivation, encryption and decryption

TEST(Keystore, ProcessPassword) {
    // Passwords are brought to NFKD form and lose their control characters: 0x00 to 0x1f, 0x7f,
    // and U+0080 to U+009f, which are the bytes c2 80 to c2 9f. Two spellings that look alike
    // therefore give the same bytes, which the key derivation needs, since one differing byte
    // yields an unrelated key.
    const std::pair<std::string, std::string> cases[] = {
        {"pass\tword", "password"},                // a tab is removed
        {"caf\u00e9", "cafe\xcc\x81"},             // precomposed é decomposes
        {"cafe\xcc\x81", "cafe\xcc\x81"},          // ... and equals base letter plus accent
        {"\x01\t\n\x1f\x7f\xc2\x80\xc2\x9f", ""},  // control characters only: empty
        {"a\u00a0b", "a b"},                       // U+00A0 is not removed; NFKD makes it a space
        {"\uff21", "A"},                           // fullwidth A
        {"", ""},
    };
    for (const auto& [password, expected] : cases) {
        // The trace shows hex because several of these passwords hold control characters that
        // would not be visible in a failure message.
        SCOPED_TRACE(hex_of(bytes_of(password)));
        const auto processed = keystore::detail::process_password(password);
        EXPECT_EQ(hex_of(processed), hex_of(bytes_of(expected)));
    }
    // The standard's password, in mathematical Fraktur letters, becomes plain ASCII letters.
    EXPECT_EQ(hex_of(keystore::detail::process_password(text_of(vectors()["password"]))),
              text_of(vectors()["encoded_password"]));
    // The byte 0xff occurs nowhere in valid UTF-8, so the text is refused before it can be
    // normalized.
    EXPECT_THAT([] { keystore::detail::process_password("pass\xff"); },
                ThrowsMessage<ArgumentError>(StrEq("The text is not valid UTF-8.")));
}

TEST(Keystore, PresetsHoldTheStandardParameters) {
    // The preset holds no salt and no IV, as these belong to a single keystore. The order of the
    // params matters too, because it is the order in which they are written.
    EXPECT_EQ(keystore::ScryptKeystore::preset().as_json(),
              R"({"kdf": {"function": "scrypt", "params": {"dklen": 32, "n": 262144, "r": 8, "p": 1}, "message": ""}, )"
              R"("checksum": {"function": "sha256", "params": {}, "message": ""}, )"
              R"("cipher": {"function": "aes-128-ctr", "params": {}, "message": ""}})");
}

// The same password with a tab and in decomposed form opens a keystore: both are processed
// before the key derivation.
TEST(Keystore, PasswordIsProcessedBeforeTheKeyDerivation) {
    // Both spellings end up as the bytes 63 61 66 65 cc 81: the precomposed letter is split into
    // "e" and its accent, and the trailing tab is dropped. No IV is passed, so a random one is
    // used and read back from the keystore.
    EXPECT_EQ(hex_of(Keystore::encrypt(cheap_preset(), {.secret = secret(), .password = "caf\u00e9", .kdf_salt = SALT})
                         .decrypt("cafe\xcc\x81\t")),
              hex_of(secret()));
}

class KeystoreFile : public testing::TestWithParam<WrittenCase> {};

TEST_P(KeystoreFile, EncryptSaveAndReadBack) { expect_round_trip(GetParam()); }

// The generator returns only the cheap case here; the scrypt case is registered with
// KeystoreFileSlow further down.
INSTANTIATE_TEST_SUITE_P(Presets, KeystoreFile, testing::ValuesIn(written_cases(false)), written_case_name);

TEST(Keystore, WrongPasswordOrAlteredKeystore) {
    const Keystore good = cheap_keystore();
    auto flip = [&](const char* section) {
        // Going through the JSON text gives a separate copy, so the flipped bit does not reach
        // `good`, which must still decrypt at the end.
        Keystore k = Keystore::from_json(ordered_json::parse(good.as_json()));
        auto& module = std::string_view(section) == "cipher" ? k.crypto.cipher : k.crypto.checksum;
        // One bit of the sixth byte is changed. The length and the format stay valid, so the
        // checksum comparison is the step that must notice it.
        module.message.get_binary()[5] ^= 0x10;
        return k;
    };
    // Near misses of the password (a trailing space, another letter case, nothing at all) and
    // altered bytes give the same message. The checksum mixes key and ciphertext, so a mismatch
    // cannot tell which of the two was wrong.
    const std::pair<Keystore, std::string> cases[] = {
        {good, "testpassword "},
        {good, "Testpassword"},
        {good, ""},
        {flip("cipher"), "testpassword"},
        {flip("checksum"), "testpassword"},
    };
    for (const auto& [k, password] : cases) {
        SCOPED_TRACE(password);
        EXPECT_THAT([&] { (void)k.decrypt(password); }, ThrowsMessage<ArgumentError>(StrEq("Checksum message error")));
    }
    EXPECT_EQ(hex_of(good.decrypt("testpassword")), hex_of(secret()));
}

TEST(Keystore, FreshSaltIvAndUuidForEveryKeystore) {
    const Keystore a = Keystore::encrypt(cheap_preset(), {.secret = secret(), .password = "testpassword"});
    const Keystore b = Keystore::encrypt(cheap_preset(), {.secret = secret(), .password = "testpassword"});
    const auto& salt_a = a.crypto.kdf.params.at("salt").get_binary();
    const auto& iv_a = a.crypto.cipher.params.at("iv").get_binary();
    // The salt has 32 bytes and the IV 16, one AES block. Two random values of these sizes are
    // equal with negligible probability, so the inequality checks below do not fail by chance.
    EXPECT_EQ(salt_a.size(), 32u);
    EXPECT_EQ(iv_a.size(), 16u);
    EXPECT_NE(salt_a, b.crypto.kdf.params.at("salt").get_binary());
    EXPECT_NE(iv_a, b.crypto.cipher.params.at("iv").get_binary());
    EXPECT_NE(a.uuid, b.uuid);
    EXPECT_TRUE(is_uuid4(a.uuid) && is_uuid4(b.uuid));
    // Different salts give different keys and ciphertexts, yet both keystores must return the same
    // secret.
    EXPECT_EQ(hex_of(a.decrypt("testpassword")), hex_of(b.decrypt("testpassword")));
}

// A given UUID is written as it is; nothing else of the keystore depends on it.
TEST(Keystore, GivenUuidIsKept) {
    const std::string uuid = "4a6f1c2e-9b3d-4e5f-8a7b-0c1d2e3f4a5b";
    const keystore::EncryptParams params{
        .secret = secret(), .password = "testpassword", .kdf_salt = SALT, .aes_iv = IV, .uuid = uuid};
    // The UUID is set by the first half of encryption already, so prepare and encrypt are both
    // checked.
    EXPECT_EQ(Keystore::prepare(cheap_preset(), params).uuid, uuid);
    const Keystore given = Keystore::encrypt(cheap_preset(), params);
    EXPECT_EQ(given.uuid, uuid);
    Keystore drawn = Keystore::encrypt(
        cheap_preset(), {.secret = secret(), .password = "testpassword", .kdf_salt = SALT, .aes_iv = IV});
    EXPECT_TRUE(is_uuid4(drawn.uuid)) << drawn.uuid;
    EXPECT_NE(drawn.uuid, uuid);
    // With the UUIDs made equal, the full texts must match, which shows that the UUID influences
    // no other member.
    drawn.uuid = uuid;
    EXPECT_EQ(given.as_json(), drawn.as_json());
}

TEST(Keystore, EncryptRefusesSecretsOfOtherLengths) {
    const crypto::Bytes short_secret(31, 1);
    EXPECT_THAT([&] { Keystore::encrypt(cheap_preset(), {.secret = short_secret, .password = "p", .kdf_salt = SALT}); },
                ThrowsMessage<ArgumentError>(StrEq("The secret key should be 32 bytes long. Got 31.")));
}

TEST(Keystore, IvOfWrongLengthIsRefusedByTheCipher) {
    Keystore k = cheap_keystore();
    // The checksum covers the key and the ciphertext but not the IV, so the altered keystore still
    // passes the checksum comparison and the length is refused by the cipher itself.
    k.crypto.cipher.params["iv"] = keystore::bytes_value(crypto::Bytes(15, 0));
    EXPECT_THAT([&] { (void)k.decrypt("testpassword"); },
                ThrowsMessage<ArgumentError>(StrEq("AES-128-CTR: the IV length should be 16. Got 15.")));
}

TEST(Keystore, ReadKeystoreWithoutOptionalMembersDecrypts) {
    ordered_json object = ordered_json::parse(cheap_keystore().as_json());
    object.erase("description");
    object.erase("pubkey");
    object["extra"] = 1;
    // Decryption works without the checksum's function name and params. Its "message" is still
    // there, and that is the value that gets compared.
    object["crypto"]["checksum"].erase("function");
    object["crypto"]["checksum"].erase("params");
    EXPECT_EQ(hex_of(Keystore::from_json(object).decrypt("testpassword")), hex_of(secret()));
}

TEST(Keystore, AnyFunctionWithoutScryptSelectsPbkdf2) {
    // kdf() is called directly with the password's bytes; "pw" is plain ASCII, so processing it
    // would change nothing.
    const auto password = bytes_of("pw");
    // encode_bytes turns the salt text "0102" into the two bytes 1 and 2, the same salt that the
    // direct PBKDF2 call uses.
    const Value params = keystore::encode_bytes({{"c", 3}, {"dklen", 32}, {"prf", "sha512"}, {"salt", "0102"}});
    const auto pbkdf2 =
        crypto::PBKDF2({.password = password, .salt = crypto::Bytes{1, 2}, .dklen = 32, .c = 3, .prf = "sha512"});
    for (const char* function : {"pbkdf2", "my-kdf", ""}) {
        Keystore k;
        k.crypto.kdf.function = function;
        EXPECT_EQ(k.kdf(password, params), pbkdf2) << function;
    }
    // "scrypt" anywhere in the name selects scrypt, whose guard refuses these parameters
    // before any memory is spent.
    Keystore k;
    k.crypto.kdf.function = "my-scrypt-v2";
    const Value weak = keystore::encode_bytes({{"dklen", 32}, {"n", 1024}, {"r", 8}, {"p", 1}, {"salt", "00"}});
    EXPECT_THAT([&] { k.kdf(password, weak); },
                ThrowsMessage<ArgumentError>(StrEq("The Scrypt parameters chosen are not secure.")));
    // The parameter names are checked against the chosen function, so PBKDF2's "c" is rejected as
    // soon as the name selects scrypt.
    EXPECT_THAT([&] { k.kdf(password, params); },
                ThrowsMessage<ArgumentError>(
                    StrEq(R"(Unexpected scrypt parameter "c": scrypt takes "dklen", "n", "r", "p" and "salt".)")));
}

// Every case fails before any costly key derivation.
TEST(Keystore, HostileContentOnDecrypting) {
    // Both arguments are pasted in as JSON text. A prf that should be a text must bring its own
    // quotes, which lets one case pass the number 5 instead.
    auto with_prf = [](const std::string& prf, const std::string& c) {
        return R"({"function": "pbkdf2", "params": {"c": )" + c + R"(, "dklen": 32, "prf": )" + prf +
               R"(, "salt": "00"}})";
    };
    // Reading has already converted hex text, so the quoted "262144", six hex digits, is reported
    // as hexadecimal text, while "fast" is plain text. n = 4611686018427387904 is 2**62: scrypt
    // needs 128 * n * r bytes, here 2**72, more than 64 bits can count, and the memory limit must
    // still catch it. An unknown parameter name is cut to its first 40 characters in the message.
    const Hostile cases[] = {
        {"/crypto/kdf/params/n", "\"262144\"",
         "The scrypt parameter \"n\" should be a whole number of at least 0. Got hexadecimal text."},
        {"/crypto/kdf/params/n", "\"fast\"",
         "The scrypt parameter \"n\" should be a whole number of at least 0. Got text."},
        {"/crypto/kdf/params/r", "-8",
         "The scrypt parameter \"r\" should be a whole number of at least 0. Got a negative number."},
        {"/crypto/kdf/params/p", "1.5",
         "The scrypt parameter \"p\" should be a whole number of at least 0. Got a number with a fraction or "
         "exponent."},
        {"/crypto/kdf/params/dklen", "true",
         "The scrypt parameter \"dklen\" should be a whole number of at least 0. Got a boolean."},
        {"/crypto/kdf/params/x", "1",
         R"(Unexpected scrypt parameter "x": scrypt takes "dklen", "n", "r", "p" and "salt".)"},
        {"/crypto/kdf/params/r", "", "Missing scrypt parameter \"r\"."},
        {"/crypto/kdf/params/salt", "\"D4E5\"",
         "The scrypt parameter \"salt\" should be lowercase hexadecimal text. Got text with characters other than 0-9 "
         "and a-f."},
        {"/crypto/kdf/params/salt", "{}",
         "The scrypt parameter \"salt\" should be lowercase hexadecimal text. Got an object."},
        {"/crypto/kdf/params/n", "65536", "The Scrypt parameters chosen are not secure."},
        {"/crypto/kdf/params/n", "4611686018427387904",
         "scrypt: the parameters n=4611686018427387904, r=8, p=1 need more than 2 GiB of memory."},
        {"/crypto/kdf/params/dklen", "16",
         "The derived key should be at least 32 bytes long: 16 for the cipher and 16 for the checksum. Got dklen=16."},
        {"/crypto/kdf/params/dklen", "8", "The key length should be 16. Got 8."},
        {"/crypto/cipher/params/mode", "\"ctr\"",
         R"(Unexpected AES-128-CTR parameter "mode": AES-128-CTR takes "iv".)"},
        {"/crypto/cipher/params/iv", "", "Missing AES-128-CTR parameter \"iv\"."},
        {"/crypto/cipher/message", "\"06AE\"",
         "The member \"message\" of \"cipher\" should be lowercase hexadecimal text. Got text with characters other "
         "than 0-9 and a-f."},
        {"/crypto/checksum/message", "\"D2\"",
         "The member \"message\" of \"checksum\" should be lowercase hexadecimal text. Got text with characters other "
         "than 0-9 and a-f."},
        {"/crypto/kdf", with_prf("5", "262144"), "The PBKDF2 parameter \"prf\" should be text. Got a whole number."},
        {"/crypto/kdf", with_prf("\"hmac-md5\"", "262144"), "String 'sha' is not in `prf`(hmac-md5)"},
        {"/crypto/kdf", with_prf("\"hmac-sha256\"", "1000"), "The PBKDF2 parameters chosen are not secure."},
        {"/crypto/kdf", with_prf("\"sha512\"", "0"),
         "PBKDF2: the iteration count `c` should be between 1 and 2147483647. Got c=0."},
        {"/crypto/kdf/params", R"({"dklen": 32, "n": 262144, "r": 8, "p": 1, "salt": "00", "c": 1})",
         R"(Unexpected scrypt parameter "c": scrypt takes "dklen", "n", "r", "p" and "salt".)"},
        {"/crypto/kdf/function", "\"pbkdf2\"",
         R"(Unexpected PBKDF2 parameter "n": PBKDF2 takes "c", "dklen", "prf" and "salt".)"},
        {"/crypto/kdf",
         R"({"function": "pbkdf2", "params": {"c": 262144, "dklen": 32, "prf": "hmac-sha256", "salt": "00", "extra_long_name_that_goes_on_and_on_beyond_forty": 1}})",
         R"(Unexpected PBKDF2 parameter "extra_long_name_that_goes_on_and_on_beyo"...: PBKDF2 takes "c", "dklen", "prf" and "salt".)"},
        {"/crypto/kdf", "{}", "Missing PBKDF2 parameter \"c\"."},  // no function: PBKDF2, no params
    };
    expect_hostile(cases,
                   [](const ordered_json& object) { (void)Keystore::from_json(object).decrypt("testpassword"); });
}

// ---- Keystores in two halves, for keys derived elsewhere (many at once)

TEST(Keystore, EncryptInTwoHalvesGivesWhatEncryptGives) {
    const keystore::EncryptParams params{
        .secret = secret(), .password = "testpassword", .path = "m/12381/3600/0/0/0", .kdf_salt = SALT, .aes_iv = IV};
    // The first half fixes all that the key derivation and the cipher need, the salt, the IV and
    // the UUID, and leaves ciphertext, checksum and public key empty until seal.
    Keystore prepared = Keystore::prepare(cheap_preset(), params);
    EXPECT_EQ(prepared.crypto.kdf.params.at("salt"), keystore::bytes_value(SALT));
    EXPECT_EQ(prepared.crypto.cipher.params.at("iv"), keystore::bytes_value(IV));
    EXPECT_EQ(prepared.crypto.cipher.message, keystore::bytes_value({}));
    EXPECT_EQ(prepared.crypto.checksum.message, keystore::bytes_value({}));
    EXPECT_EQ(prepared.pubkey, "");
    EXPECT_EQ(prepared.path, "m/12381/3600/0/0/0");
    EXPECT_TRUE(is_uuid4(prepared.uuid)) << prepared.uuid;

    // The job carries its own inputs: the processed password, the salt as bytes and the numbers
    // taken from the params. It can therefore be derived apart from the keystore and its key
    // handed back later.
    const keystore::KdfJob job = keystore::kdf_job(prepared.crypto.kdf, "testpassword");
    EXPECT_FALSE(job.use_scrypt);
    EXPECT_EQ(job.password, keystore::detail::process_password("testpassword"));
    EXPECT_EQ(job.salt, SALT);
    EXPECT_EQ(job.c, 2u);
    EXPECT_EQ(job.dklen, 32u);
    EXPECT_EQ(job.prf, "sha512");
    // seal encrypts the secret with the derived key and fills in the ciphertext, the checksum and
    // the public key. The key must come from this keystore's own salt and password, or decrypt
    // would later derive a different one.
    prepared.seal(secret(), job.derive());

    Keystore whole = cheap_keystore();
    // The two keystores drew different UUIDs; once these agree, the texts must be identical.
    whole.uuid = prepared.uuid;
    EXPECT_EQ(prepared.as_json(), whole.as_json());

    // Fresh salt and IV when none are given, drawn by the first half.
    const Keystore fresh = Keystore::prepare(cheap_preset(), {.secret = secret(), .password = "testpassword"});
    EXPECT_EQ(fresh.crypto.kdf.params.at("salt").get_binary().size(), 32u);
    EXPECT_EQ(fresh.crypto.cipher.params.at("iv").get_binary().size(), 16u);
    EXPECT_NE(fresh.crypto.kdf.params.at("salt"), keystore::bytes_value(SALT));

    const crypto::Bytes short_secret(31, 1);
    const std::string length_error = "The secret key should be 32 bytes long. Got 31.";
    EXPECT_THAT([&] { (void)Keystore::prepare(cheap_preset(), {.secret = short_secret, .password = "p"}); },
                ThrowsMessage<ArgumentError>(StrEq(length_error)));
    // seal receives the secret again and checks its length for itself, so the earlier check in
    // prepare does not stand in for it.
    EXPECT_THAT([&] { prepared.seal(short_secret, job.derive()); }, ThrowsMessage<ArgumentError>(StrEq(length_error)));
}

TEST(Keystore, DecryptInTwoHalvesGivesWhatDecryptGives) {
    const Keystore k = cheap_keystore();
    const keystore::KdfJob job = k.decrypt_job("testpassword");
    EXPECT_EQ(hex_of(k.decrypt_with_key(job.derive())), hex_of(secret()));
    // Making a job does not test the password. A wrong one yields a key like any other, and the
    // mismatch appears only when that key meets the checksum.
    EXPECT_THAT([&] { (void)k.decrypt_with_key(k.decrypt_job("Testpassword").derive()); },
                ThrowsMessage<ArgumentError>(StrEq("Checksum message error")));
    const crypto::SecretBytes key = job.derive();
    // The key comes from outside in this half, so its length is checked again: 16 bytes would
    // serve the cipher but leave nothing for the checksum.
    EXPECT_THAT([&] { (void)k.decrypt_with_key(std::span(key).first(16)); },
                ThrowsMessage<ArgumentError>(StrEq("The derived key should be at least 32 bytes long: 16 for the "
                                                   "cipher and 16 for the checksum. Got dklen=16.")));

    // The job of the standard's scrypt keystore holds its parameters and the processed password.
    const Keystore standard = Keystore::from_json(vectors()["keystores"][0]);
    // The job is inspected but never derived, so this test does not pay for the full scrypt run.
    const keystore::KdfJob scrypt_job = standard.decrypt_job(text_of(vectors()["password"]));
    EXPECT_TRUE(scrypt_job.use_scrypt);
    EXPECT_EQ(scrypt_job.password, keystore::detail::process_password(text_of(vectors()["password"])));
    const auto params = scrypt_job.scrypt_params();
    EXPECT_EQ(hex_of(params.salt), text_of(vectors()["keystores"][0]["crypto"]["kdf"]["params"]["salt"]));
    EXPECT_EQ(hex_of(params.password), hex_of(scrypt_job.password));
    // Equal addresses show that the scrypt parameters refer to the job's password instead of
    // copying it, so the job has to outlive them.
    EXPECT_EQ(params.password.data(), scrypt_job.password.data());
    EXPECT_EQ(params.n, 262144u);
    EXPECT_EQ(params.r, 8u);
    EXPECT_EQ(params.p, 1u);
    EXPECT_EQ(params.dklen, 32u);
}

// The first half throws what decrypt throws before it derives; the primitive's own refusals
// come from derive().
TEST(Keystore, DecryptJobThrowsWhatDecryptThrows) {
    // All of these can be found from the keystore's content alone, so they are raised before any
    // derivation starts. The too-short dklen is among them: waiting until the key exists would
    // waste the whole cost.
    const Hostile before[] = {
        {"/crypto/cipher/params/iv", "", "Missing AES-128-CTR parameter \"iv\"."},
        {"/crypto/checksum/message", "\"D2\"",
         "The member \"message\" of \"checksum\" should be lowercase hexadecimal text. Got text with characters other "
         "than 0-9 and a-f."},
        {"/crypto/kdf/params/r", "", "Missing scrypt parameter \"r\"."},
        {"/crypto/kdf/params/dklen", "16",
         "The derived key should be at least 32 bytes long: 16 for the cipher and 16 for the checksum. Got dklen=16."},
    };
    expect_hostile(before,
                   [](const ordered_json& object) { (void)Keystore::from_json(object).decrypt_job("testpassword"); });
    // n = 65536 is well-formed, so the job itself can be made; whether the value is strong enough
    // is judged by the scrypt primitive inside derive().
    const Hostile refused[] = {
        {"/crypto/kdf/params/n", "65536", "The Scrypt parameters chosen are not secure."},
    };
    expect_hostile(refused, [](const ordered_json& object) {
        const Keystore k = Keystore::from_json(object);
        const keystore::KdfJob job = k.decrypt_job("testpassword");
        (void)job.derive();
    });
}

// ---- Full cost: scrypt with n = 262144 (256 MiB, over a second) and PBKDF2 with 262144 rounds.

TEST(KeystoreSlow, StandardVectorsDecrypt) {
    const std::string password = text_of(vectors()["password"]);
    for (const auto& v : vectors()["keystores"]) {
        SCOPED_TRACE(text_of(v["crypto"]["kdf"]["function"]));
        EXPECT_EQ(hex_of(Keystore::from_json(v).decrypt(password)), text_of(vectors()["secret"]));
    }
}

// A second fixture with the same body but its own name, so that a GoogleTest filter such as
// -*Slow* can leave out the full-cost runs.
class KeystoreFileSlow : public testing::TestWithParam<WrittenCase> {};

TEST_P(KeystoreFileSlow, EncryptSaveAndReadBack) { expect_round_trip(GetParam()); }

// The ScryptStandardVector case derives a key twice at full strength, once to encrypt and once to
// decrypt the copy read from the file.
INSTANTIATE_TEST_SUITE_P(Presets, KeystoreFileSlow, testing::ValuesIn(written_cases(true)), written_case_name);

// The light keystores of the cheap tests are the standard's PBKDF2 keystores.
TEST(KeystoreSlow, LightKeystoreMatchesTheStandardPbkdf2Keystore) {
    const ordered_json& v = vectors()["keystores"][1];
    const std::string password = text_of(vectors()["password"]);
    // No path is given, and the public key is not compared either; this test is about the
    // derivation and the cipher. With the standard's salt, IV, password and secret, the results
    // match only if the preset's PBKDF2 parameters are the standard's.
    const Keystore written = Keystore::encrypt(quelvar::tests::light_keystore_crypto(),
                                               {.secret = secret(),
                                                .password = password,
                                                .kdf_salt = hex_bytes(v["crypto"]["kdf"]["params"]["salt"]),
                                                .aes_iv = hex_bytes(v["crypto"]["cipher"]["params"]["iv"])});
    EXPECT_EQ(written.crypto.checksum.message, keystore::bytes_value(hex_bytes(v["crypto"]["checksum"]["message"])));
    EXPECT_EQ(written.crypto.cipher.message, keystore::bytes_value(hex_bytes(v["crypto"]["cipher"]["message"])));
    // Comparing the start of the text also fixes the order of the PBKDF2 parameters, with the salt
    // after prf; its first two bytes are enough to show that it is the one passed in.
    EXPECT_THAT(written.as_json(),
                testing::StartsWith(R"({"crypto": {"kdf": {"function": "pbkdf2", "params": {"c": 262144, "dklen": 32, )"
                                    R"("prf": "hmac-sha256", "salt": "d4e5)"));
    // Refusing a wrong password costs as much as accepting the right one, since the key must be
    // derived before the checksum can be compared.
    EXPECT_THAT([&] { (void)written.decrypt("wrong password"); },
                ThrowsMessage<ArgumentError>(StrEq("Checksum message error")));
}
