#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quelvar/crypto/crypto.hpp"

// Password-encrypted keystores of one BLS secret key, in the keystore standard's version 4
// format, read and written byte for byte.
namespace quelvar::key_handling::keystore {

// A keystore value: text, numbers, bytes and objects whose members keep their insertion
// order. Bytes are held as binary values and written as lower-case hex.
using Value = nlohmann::ordered_json;

// A Value holding `data` as bytes.
Value bytes_value(std::span<const std::uint8_t> data);

// Text made only of the digits 0-9a-f becomes the bytes it spells ("" gives empty bytes);
// objects have every member converted, nested objects too; anything else (numbers, lists,
// bytes, text with any other character, upper-case hex included) comes back unchanged.
// Throws ArgumentError for such hex text of odd length.
Value encode_bytes(Value value);

// One section of the crypto object: a function name, its parameters and a message.
struct KeystoreModule {
    std::string function;
    Value params = Value::object();
    Value message = bytes_value({});

    KeystoreModule() = default;
    // Runs encode_bytes on `params` and `message`; throws ArgumentError from it.
    explicit KeystoreModule(std::string function, Value params = Value::object(), Value message = bytes_value({}));

    std::string as_json() const;
};

// The key derivation, checksum and cipher sections of a keystore.
struct KeystoreCrypto {
    KeystoreModule kdf{};
    KeystoreModule checksum{};
    KeystoreModule cipher{};

    // Reads the members "kdf", "checksum" and "cipher" of `object`; other members are ignored.
    // Throws LookupError naming a missing section, ArgumentError for a section that is not an
    // object, a section member other than "function", "params" and "message", a member of the
    // wrong type, odd-length hex, or parameters nested too deeply.
    static KeystoreCrypto from_json(const nlohmann::ordered_json& object);
    std::string as_json() const;
};

struct EncryptParams;

// What the key derivation of one keystore needs, owned: the processed password and the
// parameters of its kdf section. Many of them can be derived together, elsewhere.
struct KdfJob {
    bool use_scrypt = true;        // PBKDF2 otherwise
    crypto::SecretBytes password;  // processed
    crypto::Bytes salt;
    std::uint64_t n = 0, r = 0, p = 0, dklen = 0, c = 0;
    std::string prf;

    // The scrypt parameters of this job, pointing into it.
    crypto::ScryptParams scrypt_params() const;
    // scrypt or PBKDF2 of the job; throws ArgumentError for parameters the primitive refuses.
    crypto::SecretBytes derive() const;
};

// The derivation that the section `kdf` asks for under `password`. Throws ArgumentError for a
// missing, extra or mistyped parameter, a key shorter than 32 bytes, or a password that is
// not UTF-8.
KdfJob kdf_job(const KeystoreModule& kdf, std::string_view password);

struct Keystore {
    KeystoreCrypto crypto{};
    std::string description{};
    std::string pubkey{};  // lower-case hex
    std::string path{};
    std::string uuid{};
    std::int64_t version = 4;

    // Reads "crypto", "uuid" and "version" (required, LookupError naming a missing one), then
    // "path", "description" and "pubkey" (empty when absent); other members are ignored. Values
    // are not validated beyond their JSON types (ArgumentError): any whole-number version and
    // any uuid text are kept as they are.
    static Keystore from_json(const nlohmann::ordered_json& object);
    // from_json of the whole file; errors of reading and parsing pass through.
    static Keystore from_file(const std::filesystem::path& path);

    // One line: ", " and ": " separators, bytes as lower-case hex, ASCII only, no newline.
    std::string as_json() const;
    // Writes as_json() as the whole file at `filefolder`, then sets mode 0440.
    void save(const std::filesystem::path& filefolder) const;

    // scrypt when "scrypt" occurs in crypto.kdf.function, PBKDF2 otherwise, with `password`
    // and the members of `params` as named arguments. Throws ArgumentError for a missing or
    // extra parameter, a parameter of the wrong type, or parameters the primitive refuses.
    crypto::SecretBytes kdf(std::span<const std::uint8_t> password, const Value& params) const;

    // The secret; throws WrongPassword "Checksum message error" for a wrong password or an
    // altered keystore, or an ArgumentError naming a malformed section.
    crypto::SecretBytes decrypt(std::string_view password) const;
    // The first half of decrypt: checks the shape of every section, then returns the key
    // derivation for `password`. Throws what decrypt throws before it derives.
    KdfJob decrypt_job(std::string_view password) const;
    // The second half of decrypt, with the key derived from decrypt_job(password).
    crypto::SecretBytes decrypt_with_key(std::span<const std::uint8_t> key) const;

    // A new keystore with its own copy of `preset`, `secret` encrypted under `password`.
    static Keystore encrypt(const KeystoreCrypto& preset, const EncryptParams& params);
    // The first half of encrypt: a copy of `preset` with the salt, IV and UUID (given, or drawn
    // fresh) and the path; no ciphertext, checksum or public key yet. The key to finish it
    // with comes from kdf_job(crypto.kdf, params.password). Throws ArgumentError for a secret
    // that is not 32 bytes long.
    static Keystore prepare(const KeystoreCrypto& preset, const EncryptParams& params);
    // The second half of encrypt: `secret` encrypted under `key`, with its checksum and public key.
    void seal(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> key);
};

struct EncryptParams {
    std::span<const std::uint8_t> secret;  // the 32-byte big-endian secret key
    std::string_view password;
    std::string_view path = "";
    std::optional<std::span<const std::uint8_t>> kdf_salt = std::nullopt;  // default: 32 fresh random bytes
    std::optional<std::span<const std::uint8_t>> aes_iv = std::nullopt;    // default: 16 fresh random bytes
    std::optional<std::string_view> uuid = std::nullopt;                   // default: a fresh random version-4 UUID
};

// The two preset kinds. preset() is a constant; every keystore they make owns a copy of it.
struct ScryptKeystore {
    // The scrypt parameters of the preset.
    static constexpr std::uint64_t DKLEN = 32, N = 262144, R = 8, P = 1;
    // kdf "scrypt" with dklen 32, n 262144, r 8, p 1; checksum "sha256"; cipher "aes-128-ctr".
    static const KeystoreCrypto& preset();
    static Keystore encrypt(const EncryptParams& params);
};

namespace detail {
// NFKD of `password` without the code points 0-31 and 127-159, as UTF-8; may be empty.
// Throws ArgumentError for text that is not UTF-8.
crypto::SecretBytes process_password(std::string_view password);
}  // namespace detail

}  // namespace quelvar::key_handling::keystore
