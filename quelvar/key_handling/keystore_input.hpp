#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/keystore.hpp"

// A keystore that a user hands to the tool: read through the file gate, checked whole before any
// password touches it (its functions, their parameters and cost, the lengths and forms of its
// members), then opened, with the public key it names compared to that of the secret it holds.
namespace quelvar::key_handling::keystore_input {

// The largest key derivation that a keystore may ask for, as a multiple of the standard keystore's
// (scrypt with n = 2^18, r = 8, p = 1; PBKDF2 with 2^18 rounds of HMAC-SHA-256): a few seconds
// of work here, where a hostile file could otherwise ask for hours.
inline constexpr std::uint64_t MAX_COST_MULTIPLE = 16;
// The weakest key derivation opened: scrypt with n * r * p of at least 2^20, PBKDF2 with at
// least 2^18 rounds.
inline constexpr std::uint64_t MIN_SCRYPT_WORK = 1ULL << 20;
inline constexpr std::uint64_t MIN_PBKDF2_ROUNDS = 1ULL << 18;

// What is wrong with a keystore; `name`, `value` and `limit` say where and how much.
enum class Problem {
    kdf_function,          // name: the function, neither "scrypt" nor "pbkdf2"
    prf,                   // name: the PBKDF2 "prf", not "hmac-sha256"
    checksum_function,     // name: the function, not "sha256"
    cipher_function,       // name: the function, not "aes-128-ctr"
    parameter_missing,     // name: a parameter that the function takes
    parameter_unexpected,  // name: a parameter that the function does not take
    parameter_form,        // name: a parameter that is not a whole number ("n", "c", ...) or not hex bytes
    key_length,            // value: "dklen", below the 32 bytes that the cipher and the checksum need
    too_weak,              // the derivation is weaker than MIN_SCRYPT_WORK or MIN_PBKDF2_ROUNDS
    too_costly,            // value: the cost in standard keystores, rounded up; limit: MAX_COST_MULTIPLE
    member_length,         // name: "iv", "checksum" or "cipher"; value: its length; limit: the length it needs
    pubkey_form,           // "pubkey" is not a public key's 48 bytes in hex
    not_a_key,             // opened: what it holds is not a secret key (an altered IV or ciphertext)
    pubkey_mismatch,       // opened: "pubkey" is not the public key of the secret it holds
};

// A keystore refused; what() is an English sentence, the members say the same for a translated one.
struct Refused : exceptions::ArgumentError {
    explicit Refused(Problem problem, std::string name = {}, std::uint64_t value = 0, std::uint64_t limit = 0);
    Problem problem;
    std::string name;  // at most 40 bytes of the input, ASCII only
    std::uint64_t value = 0, limit = 0;
};

// The keystore in the file at `path`, read once and checked. Throws file_handling::InputRefused
// for a file that is not read; ArgumentError or LookupError, as Keystore::from_json, for one that
// is not a keystore; Refused, as `check`.
keystore::Keystore read(const std::filesystem::path& path);

// Checks everything that can be checked without the password; throws Refused for the first
// problem found, in the order of Problem, and ArgumentError for parameters that scrypt itself
// refuses (n not a power of two, more than 2 GiB of memory, ...).
void check(const keystore::Keystore& keystore);

// A keystore opened with its password: the secret key (wiped with this), its public key, and
// whether the keystore names a public key at all.
struct Opened {
    crypto::SecretKey key{};
    crypto::bls::PublicKey pubkey{};
    bool names_pubkey = false;
};
// Opens a keystore that passed `check`. Throws WrongPassword "Checksum message error" for a wrong
// password or an altered checksum or ciphertext, Refused (not_a_key, pubkey_mismatch) otherwise.
Opened open(const keystore::Keystore& keystore, std::string_view password);

}  // namespace quelvar::key_handling::keystore_input
