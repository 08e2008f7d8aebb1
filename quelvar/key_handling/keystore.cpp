/*
 * Reads, writes, encrypts and decrypts keystores that hold one secret key under a password. Hex
 * text becomes bytes when a section is built and turns back into hex when JSON is written, so the
 * cryptographic steps work on bytes. Both directions are split around the slow key derivation:
 * prepare then seal, and decrypt_job then decrypt_with_key, with a self-contained KdfJob that can
 * run in between. Bytes 0 to 15 of the derived key drive the cipher and bytes 16 to 31 the
 * checksum, which is compared before anything is decrypted.
 */
#include "quelvar/key_handling/keystore.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/scrypt_engine.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/text/unicode.hpp"

namespace quelvar::key_handling::keystore {

namespace bls = quelvar::crypto::bls;
namespace crypto = quelvar::crypto;
namespace file_handling = quelvar::os::file_handling;
namespace unicode = quelvar::text::unicode;
using exceptions::ArgumentError;
using file_handling::JsonType;
using file_handling::kind_of;
using nlohmann::ordered_json;

namespace {

// Valid keystores nest nothing inside "params"; the bound keeps recursive copies of hostile
// input off the end of the stack.
constexpr std::size_t MAX_PARAMS_DEPTH = 32;

// Empty text passes, which is how an empty message becomes zero bytes in encode_bytes. Upper-case
// digits fail, so such text stays text and bytes_of refuses it later.
bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A name taken from the input, quoted for a message: at most 40 bytes, ASCII only.
std::string quote(std::string_view text) {
    const bool cut = text.size() > 40;
    const std::string shown(text.substr(0, 40));
    // The cut counts bytes and can split a multi-byte character; the replace handler substitutes
    // the broken part where dump would otherwise throw.
    return ordered_json(shown).dump(-1, ' ', true, ordered_json::error_handler_t::replace) + (cut ? "..." : "");
}

// Uses its own stack because the depth of the input is still unknown. A flat object counts 1, an
// object inside it 2, and plain values add nothing. The walk stops at the first value past the
// bound, so a result above MAX_PARAMS_DEPTH says only that the value is too deep, not how deep it
// is.
std::size_t nesting_depth(const Value& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Value*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        // Copied rather than referenced, since pop_back destroys the entry.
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
    // The library's own dump would write a binary value as an object with a list of numbers, so
    // bytes have to become text before json_text sees them. For params read from JSON, the depth
    // check in module_from_json bounds this recursion.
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

// ordered_json keeps the members in the order listed here and in crypto_json, so reordering them
// changes the bytes of the written file.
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
    const auto& section = file_handling::member(crypto_object, name, JsonType::object);
    // A member that the section leaves out keeps its default here: an empty function name, no
    // parameters, or zero message bytes.
    std::string function;
    Value params = Value::object();
    Value message = bytes_value({});
    for (const auto& [key, member] : section.items()) {
        if (key == "function") {
            if (!member.is_string()) throw ArgumentError(file_handling::wrong_member("function", "text", member, name));
            function = member.get<std::string>();
        } else if (key == "params") {
            if (!member.is_object()) {
                throw ArgumentError(file_handling::wrong_member("params", "an object", member, name));
            }
            // Has to come before the assignment below, which copies the value level by level. 32
            // levels pass and 33 are refused.
            if (nesting_depth(member) > MAX_PARAMS_DEPTH) {
                throw ArgumentError("The member \"params\" of \"" + name + "\" is nested more than " +
                                    std::to_string(MAX_PARAMS_DEPTH) + " levels deep.");
            }
            params = member;
        } else if (key == "message") {
            if (!member.is_string()) throw ArgumentError(file_handling::wrong_member("message", "text", member, name));
            message = member;
        } else {
            throw ArgumentError("Unexpected member " + quote(key) + " in \"" + name +
                                "\": a section holds only \"function\", \"params\" and \"message\".");
        }
    }
    // The constructor runs encode_bytes, so hex text of odd length in the parameters or the
    // message throws here.
    return KeystoreModule(std::move(function), std::move(params), std::move(message));
}

// A text member; a missing optional one is empty, a missing required one a LookupError.
std::string text_member(const ordered_json& object, const std::string& key, bool needed) {
    if (!needed && !object.contains(key)) return {};
    return file_handling::member(object, key, JsonType::text).get<std::string>();
}

// ---- Key derivation -----------------------------------------------------------------------

struct KdfArgs {
    bool use_scrypt = true;
    // A view into the parameters given to kdf_args, which must outlive this struct.
    std::span<const std::uint8_t> salt;
    // kdf_args fills only the fields of the chosen function: n, r and p for scrypt, c and prf for
    // PBKDF2, dklen for both. The others stay 0 or empty.
    std::uint64_t n = 0, r = 0, p = 0, dklen = 0, c = 0;
    std::string prf;
};

std::string name_list(std::span<const std::string_view> names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The last name is joined with "and", the earlier ones with commas: "c", "dklen", "prf"
        // and "salt". A single name stands alone.
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += "\"" + std::string(names[i]) + "\"";
    }
    return out;
}

// Checks that `params` holds exactly `names`.
void check_names(const Value& params, std::span<const std::string_view> names, const std::string& what) {
    if (!params.is_object()) {
        throw ArgumentError("The " + what + " parameters should be an object. Got " + kind_of(params) + ".");
    }
    // Unknown names are reported before missing ones, so a misspelt "slt" is named itself instead
    // of showing up as a missing "salt".
    for (const auto& [key, member] : params.items()) {
        if (std::find(names.begin(), names.end(), key) == names.end()) {
            throw ArgumentError("Unexpected " + what + " parameter " + quote(key) + ": " + what + " takes " +
                                name_list(names) + ".");
        }
    }
    // Once this loop has passed, callers can use params.at on these names without a failed lookup.
    for (const auto name : names) {
        if (!params.contains(name)) {
            throw ArgumentError("Missing " + what + " parameter \"" + std::string(name) + "\".");
        }
    }
}

std::uint64_t whole_number(const Value& params, const std::string& key, const std::string& what) {
    const Value& value = params.at(key);
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // The JSON parser stores non-negative numbers as unsigned, but a Value built from a plain int
    // holds a signed one. Both are accepted, while -1, 8.0 and true are refused.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    throw ArgumentError("The " + what + " parameter \"" + key + "\" should be a whole number of at least 0. Got " +
                        kind_of(value) + ".");
}

std::span<const std::uint8_t> bytes_of(const Value& value, const std::string& what) {
    // The result is a view into `value` and must not outlive it. A value that went through
    // encode_bytes is still text here only if it has a character other than 0-9 and a-f, which is
    // what the message below relies on.
    if (value.is_binary()) return value.get_binary();
    const std::string got = value.is_string() ? "text with characters other than 0-9 and a-f" : kind_of(value);
    throw ArgumentError(what + " should be lowercase hexadecimal text. Got " + got + ".");
}

KdfArgs kdf_args(std::string_view function, const Value& params) {
    KdfArgs args;
    // A case-sensitive substring test: "Scrypt" or an empty name takes the PBKDF2 branch, where
    // check_names refuses parameters such as n and r.
    args.use_scrypt = function.find("scrypt") != std::string_view::npos;
    if (args.use_scrypt) {
        static constexpr std::array<std::string_view, 5> names = {"dklen", "n", "r", "p", "salt"};
        check_names(params, names, "scrypt");
        args.n = whole_number(params, "n", "scrypt");
        args.r = whole_number(params, "r", "scrypt");
        args.p = whole_number(params, "p", "scrypt");
        args.dklen = whole_number(params, "dklen", "scrypt");
        args.salt = bytes_of(params.at("salt"), "The scrypt parameter \"salt\"");
    } else {
        static constexpr std::array<std::string_view, 4> names = {"c", "dklen", "prf", "salt"};
        check_names(params, names, "PBKDF2");
        args.c = whole_number(params, "c", "PBKDF2");
        args.dklen = whole_number(params, "dklen", "PBKDF2");
        const Value& prf = params.at("prf");
        // encode_bytes leaves a name such as "hmac-sha256" as text because of its letters beyond
        // f. A name made only of hex digits would have become bytes and is refused here.
        if (!prf.is_string()) {
            throw ArgumentError("The PBKDF2 parameter \"prf\" should be text. Got " + kind_of(prf) + ".");
        }
        args.prf = prf.get<std::string>();
        args.salt = bytes_of(params.at("salt"), "The PBKDF2 parameter \"salt\"");
    }
    return args;
}

// Makes the same choice as KdfJob::derive, but on borrowed arguments, so Keystore::kdf needs no
// owned copy of the password or salt.
crypto::SecretBytes run_kdf(std::span<const std::uint8_t> password, const KdfArgs& args) {
    if (args.use_scrypt) {
        return crypto::scrypt(
            {.password = password, .salt = args.salt, .n = args.n, .r = args.r, .p = args.p, .dklen = args.dklen});
    }
    return crypto::PBKDF2({.password = password, .salt = args.salt, .dklen = args.dklen, .c = args.c, .prf = args.prf});
}

// Key bytes 0..15 are the AES-128 key and bytes 16..31 feed the checksum, so a shorter key is
// refused before the derivation runs.
void check_key_length(std::uint64_t dklen) {
    // Two messages for two cases: a length of 10 cannot fill the cipher key, while 20 fills it but
    // leaves only 4 bytes for the checksum. Longer keys pass, and their bytes from 32 on are not
    // used.
    if (dklen < 16) throw ArgumentError("The key length should be 16. Got " + std::to_string(dklen) + ".");
    if (dklen < 32) {
        throw ArgumentError(
            "The derived key should be at least 32 bytes long: 16 for the cipher and 16 for the "
            "checksum. Got dklen=" +
            std::to_string(dklen) + ".");
    }
}

// SHA-256 of key bytes 16..31 followed by the ciphertext.
std::array<std::uint8_t, 32> checksum_of(std::span<const std::uint8_t> key, std::span<const std::uint8_t> ciphertext) {
    // Needs check_key_length to have passed, as a key under 32 bytes would send these iterators
    // past its end.
    crypto::SecretBytes data(key.begin() + 16, key.begin() + 32);
    data.insert(data.end(), ciphertext.begin(), ciphertext.end());
    return crypto::SHA256(data);
}

std::span<const std::uint8_t> cipher_iv(const Value& params) {
    static constexpr std::array<std::string_view, 1> names = {"iv"};
    check_names(params, names, "AES-128-CTR");
    return bytes_of(params.at("iv"), "The AES-128-CTR parameter \"iv\"");
}

std::span<const std::uint8_t> message_of(const KeystoreModule& module, const std::string& name) {
    return bytes_of(module.message, "The member \"message\" of \"" + name + "\"");
}

}  // namespace

// ---- Key derivation jobs -------------------------------------------------------------------

crypto::ScryptParams KdfJob::scrypt_params() const {
    // The password and salt are passed as views, so the job has to stay alive and unchanged until
    // the derivation is done, also when several jobs are gathered into one batch.
    return {.password = password, .salt = salt, .n = n, .r = r, .p = p, .dklen = dklen};
}

crypto::SecretBytes KdfJob::derive() const {
    if (use_scrypt) return crypto::scrypt(scrypt_params());
    return crypto::PBKDF2({.password = password, .salt = salt, .dklen = dklen, .c = c, .prf = prf});
}

KdfJob kdf_job(const KeystoreModule& kdf, std::string_view password) {
    // The parameters and the key length are checked before the password is processed. The salt is
    // then copied out of the `kdf` section, so that the job can outlive the keystore it came from.
    const KdfArgs args = kdf_args(kdf.function, kdf.params);
    check_key_length(args.dklen);
    return {.use_scrypt = args.use_scrypt,
            .password = detail::process_password(password),
            .salt = crypto::Bytes(args.salt.begin(), args.salt.end()),
            .n = args.n,
            .r = args.r,
            .p = args.p,
            .dklen = args.dklen,
            .c = args.c,
            .prf = args.prf};
}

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
            // A reference into *current: the decoded bytes are complete before the assignment
            // below replaces the string it refers to.
            const auto& text = current->get_ref<const std::string&>();
            if (!is_lower_hex(text)) continue;
            // "ab" becomes the single byte 0xab and "abc" throws; the alternative of dropping or
            // padding a digit would silently change a salt or ciphertext.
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
    if (!object.is_object()) throw ArgumentError(file_handling::wrong_member("crypto", "an object", object));
    KeystoreCrypto result;
    // The sections are read in this order whatever their order in the input, so of several
    // malformed ones the first here is reported.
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
    // The keystore standard allows an empty path, and other tools leave it out for a key that
    // came from no derivation path: both read as "".
    result.path = text_member(object, "path", false);
    result.uuid = text_member(object, "uuid", true);
    const auto& version = file_handling::required(object, "version");
    // A number above 9223372036854775807 is held as unsigned and would turn negative in the
    // conversion to int64_t below, so it is refused first. The is_number_integer test that follows
    // accepts signed and unsigned values alike.
    if (version.is_number_unsigned() &&
        version.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw ArgumentError("The member \"version\" is too large.");
    }
    if (!version.is_number_integer())
        throw ArgumentError(file_handling::wrong_member("version", "a whole number", version));
    result.version = version.get<std::int64_t>();
    result.description = text_member(object, "description", false);
    result.pubkey = text_member(object, "pubkey", false);
    return result;
}

Keystore Keystore::from_file(const std::filesystem::path& path) {
    return from_json(file_handling::read_json_file(path, file_handling::InputKind::keystore));
}

std::string Keystore::as_json() const {
    // Members are written in this order whatever order they were read in, and empty ones are
    // written too: a keystore read without a path gains an empty "path".
    return file_handling::json_text({{"crypto", crypto_json(crypto)},
                                     {"description", description},
                                     {"pubkey", pubkey},
                                     {"path", path},
                                     {"uuid", uuid},
                                     {"version", version}});
}

void Keystore::save(const std::filesystem::path& filefolder) const {
    // The text is complete before write_read_only starts, so an exception from as_json leaves the
    // disk as it was.
    file_handling::write_read_only(filefolder, as_json());
}

crypto::SecretBytes Keystore::kdf(std::span<const std::uint8_t> password, const Value& params) const {
    // The function name comes from this keystore, but the parameters come from the caller. The
    // password bytes are used as given; unlike kdf_job, this does not run process_password.
    return run_kdf(password, kdf_args(crypto.kdf.function, params));
}

crypto::SecretBytes Keystore::decrypt(std::string_view password) const {
    // The temporary key lives until the end of this expression, so the span that decrypt_with_key
    // receives stays valid throughout the call.
    return decrypt_with_key(decrypt_job(password).derive());
}

KdfJob Keystore::decrypt_job(std::string_view password) const {
    // The shape of every section is checked first, so a malformed keystore costs no derivation.
    (void)message_of(crypto.checksum, "checksum");
    (void)message_of(crypto.cipher, "cipher");
    (void)cipher_iv(crypto.cipher.params);
    // The kdf section is checked last, inside kdf_job, which still derives nothing.
    return kdf_job(crypto.kdf, password);
}

crypto::SecretBytes Keystore::decrypt_with_key(std::span<const std::uint8_t> key) const {
    // The sections are read again because this method can be called without decrypt_job having run
    // on this object.
    const auto checksum = message_of(crypto.checksum, "checksum");
    const auto ciphertext = message_of(crypto.cipher, "cipher");
    const auto iv = cipher_iv(crypto.cipher.params);
    // Guards both uses of the key below: checksum_of reads up to byte 31 and key.first(16) needs
    // 16 bytes.
    check_key_length(key.size());
    const auto expected = checksum_of(key, ciphertext);
    // With both ends given, std::equal compares the lengths too, so a stored checksum that is not
    // 32 bytes long counts as a mismatch and is not read past its end.
    if (!std::equal(expected.begin(), expected.end(), checksum.begin(), checksum.end())) {
        throw exceptions::WrongPassword("Checksum message error");
    }
    // CTR mode cannot detect a wrong key: it would return 32 meaningless bytes without an error.
    // The comparison above therefore has to come first.
    auto cipher = crypto::AES_128_CTR({.key = key.first(16), .iv = iv});
    return cipher.decrypt(ciphertext);
}

Keystore Keystore::encrypt(const KeystoreCrypto& preset, const EncryptParams& params) {
    Keystore keystore = prepare(preset, params);
    // The job is built from the prepared keystore and not from `preset`, because only the former
    // is sure to hold the salt that kdf_args demands.
    keystore.seal(params.secret, kdf_job(keystore.crypto.kdf, params.password).derive());
    return keystore;
}

Keystore Keystore::prepare(const KeystoreCrypto& preset, const EncryptParams& params) {
    if (params.secret.size() != 32) {
        throw ArgumentError("The secret key should be 32 bytes long. Got " + std::to_string(params.secret.size()) +
                            ".");
    }
    Keystore keystore{.crypto = preset};
    keystore.uuid = params.uuid ? std::string(*params.uuid) : crypto::uuid4();
    const crypto::Bytes salt =
        params.kdf_salt ? crypto::Bytes(params.kdf_salt->begin(), params.kdf_salt->end()) : crypto::random_bytes(32);
    // Adds the salt to a preset without one, or replaces the one it has. It has to be stored as
    // bytes, since hex text assigned here would bypass encode_bytes and be refused by bytes_of.
    keystore.crypto.kdf.params["salt"] = bytes_value(salt);
    // Two secrets encrypted in CTR mode under the same key and IV share one keystream, and their
    // ciphertexts then reveal the XOR of the secrets. A caller that passes its own IV must not
    // repeat it with the same password and salt.
    const crypto::Bytes iv =
        params.aes_iv ? crypto::Bytes(params.aes_iv->begin(), params.aes_iv->end()) : crypto::random_bytes(16);
    keystore.crypto.cipher.params["iv"] = bytes_value(iv);
    keystore.path = std::string(params.path);
    return keystore;
}

void Keystore::seal(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> key) {
    // Checked again because seal receives its own span, which need not be the one prepare saw; the
    // copy into `sk` below relies on the exact length.
    if (secret.size() != 32) {
        throw ArgumentError("The secret key should be 32 bytes long. Got " + std::to_string(secret.size()) + ".");
    }
    check_key_length(key.size());
    // prepare has to run first: at() throws if the cipher section has no "iv".
    const auto iv = bytes_of(crypto.cipher.params.at("iv"), "The AES-128-CTR parameter \"iv\"");
    auto cipher = crypto::AES_128_CTR({.key = key.first(16), .iv = iv});
    const crypto::SecretBytes encrypted = cipher.encrypt(secret);
    const crypto::Bytes ciphertext(encrypted.begin(), encrypted.end());  // not secret once encrypted
    crypto.cipher.message = bytes_value(ciphertext);
    // The checksum covers the ciphertext and not the secret, which lets decrypt_with_key test the
    // key before it decrypts.
    crypto.checksum.message = bytes_value(checksum_of(key, ciphertext));

    // The public key is computed from the plain secret and stored unencrypted, so the file shows
    // which key it holds without the password. If this step throws, the cipher and checksum
    // messages have already been replaced.
    crypto::SecretKey sk;
    std::copy(secret.begin(), secret.end(), sk.value.begin());
    pubkey = crypto::to_hex(bls::SkToPk(sk));
}

// ---- Presets ------------------------------------------------------------------------------

const KeystoreCrypto& ScryptKeystore::preset() {
    // Built once, on the first call, even when several threads arrive together. It has no salt or
    // IV; prepare adds them to its own copy. With these parameters scrypt works on about 128 *
    // 262144 * 8 bytes, or 256 MiB, per derivation, which matters when jobs run side by side.
    static const KeystoreCrypto preset{
        .kdf = KeystoreModule("scrypt", {{"dklen", DKLEN}, {"n", N}, {"r", R}, {"p", P}}),
        .checksum = KeystoreModule("sha256"),
        .cipher = KeystoreModule("aes-128-ctr"),
    };
    return preset;
}

Keystore ScryptKeystore::encrypt(const EncryptParams& params) { return Keystore::encrypt(preset(), params); }

// ---- Password -----------------------------------------------------------------------------

crypto::SecretBytes detail::process_password(std::string_view password) {
    // kdf_job calls this for encryption and decryption alike, so an accented letter typed as one
    // code point or as letter plus accent derives the same key. Changing the form on either side
    // would make existing keystores reject their correct password.
    const crypto::SecretString processed = unicode::keystore_password_form(password);
    const std::string_view text = processed.view();
    return crypto::SecretBytes(text.begin(), text.end());
}

}  // namespace quelvar::key_handling::keystore
