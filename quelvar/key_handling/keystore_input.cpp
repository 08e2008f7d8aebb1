/*
 * Turns a keystore file from a user into a secret key in two stages. First the file is parsed and
 * checked without the password: function names, then parameters, cost and lengths, with a throw at
 * the first problem. Then the password decrypts it, the secret is widened to a full key, and the
 * public key derived from it is compared with the one the keystore names, if it names one. Opening
 * does not repeat the checks, so a keystore that did not come through read must be passed to check
 * first. No state is kept between calls.
 */
#include "quelvar/key_handling/keystore_input.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "quelvar/os/file_handling.hpp"

namespace quelvar::key_handling::keystore_input {

namespace bls = crypto::bls;
namespace file_handling = os::file_handling;
using keystore::Keystore;
using keystore::KeystoreModule;
using keystore::Value;

namespace {

// 2097152, twice MIN_SCRYPT_WORK: the weakest scrypt accepted does half the standard work, which
// rounds up to a multiple of 1.
constexpr std::uint64_t STANDARD_SCRYPT_WORK = 262144ULL * 8 * 1;
constexpr std::uint64_t STANDARD_PBKDF2_ROUNDS = 262144;
// The IV and checksum lengths are exact, SECRET_LENGTH is an upper bound for the ciphertext, and
// DERIVED_KEY_LENGTH is a lower bound for "dklen".
constexpr std::size_t AES_IV_LENGTH = 16, CHECKSUM_LENGTH = 32, SECRET_LENGTH = 32, DERIVED_KEY_LENGTH = 32;

// A name taken from the input, for a message: at most 40 bytes, ASCII only.
std::string shown_name(std::string_view text) {
    std::string shown;
    // Bytes from 0x80 up become "?" whether char is signed or not: as negative values they fail
    // the first test, as large ones the second. A character of several UTF-8 bytes gives one "?"
    // for each byte.
    for (const char c : text.substr(0, 40)) shown.push_back(c >= 0x20 && c < 0x7f ? c : '?');
    return text.size() > 40 ? shown + "..." : shown;
}

// Puts `name` into the sentence as it stands, so text from the input has to go through shown_name
// before it gets here. `value` and `limit` matter only to key_length, too_costly and
// member_length.
std::string english(Problem problem, const std::string& name, std::uint64_t value, std::uint64_t limit) {
    const std::string quoted = "\"" + name + "\"";
    switch (problem) {
        case Problem::kdf_function:
            return "The key derivation function " + quoted +
                   " is not one that this tool opens: a keystore uses \"scrypt\" or \"pbkdf2\".";
        case Problem::prf:
            return "The PBKDF2 function " + quoted +
                   " is not one that this tool opens: a keystore uses \"hmac-sha256\".";
        case Problem::checksum_function:
            return "The checksum function " + quoted + " is not one that this tool opens: a keystore uses \"sha256\".";
        case Problem::cipher_function:
            return "The cipher " + quoted + " is not one that this tool opens: a keystore uses \"aes-128-ctr\".";
        case Problem::parameter_missing:
            return "The keystore lacks the parameter " + quoted + " of its key derivation or cipher.";
        case Problem::parameter_unexpected:
            return "The keystore has a parameter " + quoted + " that its key derivation or cipher does not take.";
        case Problem::parameter_form:
            return "The keystore parameter " + quoted +
                   (name == "salt" || name == "iv" || name == "checksum" || name == "cipher"
                        ? " should be bytes in hexadecimal."
                        : " should be a whole number.");
        case Problem::key_length:
            return "The derived key should be at least 32 bytes long: 16 for the cipher and 16 for the checksum. Got "
                   "dklen=" +
                   std::to_string(value) + ".";
        // The sentence spells out the numbers of MIN_SCRYPT_WORK and MIN_PBKDF2_ROUNDS, so a
        // change to either constant has to be made here too.
        case Problem::too_weak:
            return "The key derivation of this keystore is weaker than this tool accepts: scrypt with n * r * p of at "
                   "least 1048576, or PBKDF2 with at least 262144 rounds. The tool does not open weaker keystores.";
        case Problem::too_costly:
            return "Opening this keystore would cost about " + std::to_string(value) +
                   " times the key derivation of a standard keystore; this tool opens keystores that cost up to " +
                   std::to_string(limit) + " times as much.";
        case Problem::member_length:
            return "The " + quoted + " member of the keystore should be " + std::to_string(limit) +
                   " bytes long. Got " + std::to_string(value) + ".";
        case Problem::pubkey_form:
            return "The \"pubkey\" member of the keystore is not a public key: 96 hexadecimal digits.";
        case Problem::not_a_key:
            return "The keystore was altered: what it holds is not a secret key.";
        // Leaves the switch for the sentence after it. A new Problem without a case of its own
        // would end up with that sentence as well.
        case Problem::pubkey_mismatch:
            break;
    }
    return "The public key written in the keystore is not the public key of the secret key it holds.";
}

// Checks that `params` holds exactly `names`.
void check_names(const Value& params, std::span<const std::string_view> names) {
    // Unexpected names are looked for before missing ones, so a misspelt "slat" is reported
    // itself, not as a missing "salt". The second loop is still needed: an empty object passes the
    // first.
    for (const auto& [key, member] : params.items()) {
        if (std::find(names.begin(), names.end(), key) == names.end()) {
            throw Refused(Problem::parameter_unexpected, shown_name(key));
        }
    }
    for (const auto name : names) {
        if (!params.contains(name)) throw Refused(Problem::parameter_missing, std::string(name));
    }
}

// Needs check_names to have run, since it looks the key up without testing that it is there.
// Negative numbers, fractions and numbers written as strings are refused, not converted.
std::uint64_t whole_number(const Value& params, std::string_view key) {
    const Value& value = params.at(std::string(key));
    // A non-negative number may be stored as unsigned or as signed, so both kinds are accepted;
    // the signed one only after its sign is tested, as -1 would otherwise become a huge count.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    throw Refused(Problem::parameter_form, std::string(key));
}

// The span points into `value` and copies nothing, so it is good only while the keystore lives.
std::span<const std::uint8_t> bytes_of(const Value& value, std::string_view key) {
    if (!value.is_binary()) throw Refused(Problem::parameter_form, std::string(key));
    return value.get_binary();
}

// The work of a derivation in standard keystores, rounded up, at most the largest uint64.
std::uint64_t cost_multiple(double work, double standard) {
    // Rounding up keeps a cost just over the limit from passing: 16.1 times the standard becomes
    // 17, not 16.
    const double multiple = std::ceil(work / standard);
    // The literal rounds to 2^64 as a double. Converting a double that large to uint64 is
    // undefined, so it is capped before the cast.
    return multiple >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                              : static_cast<std::uint64_t>(multiple);
}

void check_cost(std::uint64_t multiple) {
    // The limit itself passes: scrypt with n = 262144, r = 8, p = 16 gives 16 and is accepted, p =
    // 17 gives 17 and is refused.
    if (multiple > MAX_COST_MULTIPLE) throw Refused(Problem::too_costly, {}, multiple, MAX_COST_MULTIPLE);
}

void check_kdf(const KeystoreModule& kdf) {
    if (kdf.function == "scrypt") {
        static constexpr std::array<std::string_view, 5> names = {"dklen", "n", "r", "p", "salt"};
        // Comes before the reads below, which count on every name being there.
        check_names(kdf.params, names);
        const std::uint64_t n = whole_number(kdf.params, "n"), r = whole_number(kdf.params, "r"),
                            p = whole_number(kdf.params, "p"), dklen = whole_number(kdf.params, "dklen");
        const auto salt = bytes_of(kdf.params.at("salt"), "salt");
        if (dklen < DERIVED_KEY_LENGTH) throw Refused(Problem::key_length, {}, dklen);
        // Multiplied as doubles because the integer product could wrap: n = 2^62, r = 4, p = 1
        // would give 0 in 64 bits and look weak instead of far too costly.
        const double work = static_cast<double>(n) * static_cast<double>(r) * static_cast<double>(p);
        // Also catches a zero n, r or p, as the product is then 0.
        if (work < static_cast<double>(MIN_SCRYPT_WORK)) throw Refused(Problem::too_weak);
        check_cost(cost_multiple(work, static_cast<double>(STANDARD_SCRYPT_WORK)));
        // What scrypt itself refuses: n not a power of two, or too large for r; too much memory.
        crypto::detail::check_scrypt_params({.password = {}, .salt = salt, .n = n, .r = r, .p = p, .dklen = dklen});
    } else if (kdf.function == "pbkdf2") {
        static constexpr std::array<std::string_view, 4> names = {"c", "dklen", "prf", "salt"};
        check_names(kdf.params, names);
        const std::uint64_t c = whole_number(kdf.params, "c"), dklen = whole_number(kdf.params, "dklen");
        (void)bytes_of(kdf.params.at("salt"), "salt");
        const Value& prf = kdf.params.at("prf");
        if (!prf.is_string()) throw Refused(Problem::parameter_form, "prf");
        if (prf.get<std::string>() != "hmac-sha256") throw Refused(Problem::prf, shown_name(prf.get<std::string>()));
        if (dklen < DERIVED_KEY_LENGTH) throw Refused(Problem::key_length, {}, dklen);
        // The minimum is the standard count itself, so multiples start at 1 here: 262144 rounds
        // give 1, 262145 give 2, and 4194304 are the most that pass.
        if (c < MIN_PBKDF2_ROUNDS) throw Refused(Problem::too_weak);
        check_cost(cost_multiple(static_cast<double>(c), static_cast<double>(STANDARD_PBKDF2_ROUNDS)));
    } else {
        throw Refused(Problem::kdf_function, shown_name(kdf.function));
    }
}

// Like bytes_of, returns a view into the module. `section` serves only to name the member in the
// refusal.
std::span<const std::uint8_t> message_of(const KeystoreModule& module, std::string_view section) {
    if (!module.message.is_binary()) throw Refused(Problem::parameter_form, std::string(section));
    return module.message.get_binary();
}

// True when `written` spells `bytes` in hex: digits in either case, with or without "0x".
bool spells_hex(std::string_view written, std::span<const std::uint8_t> bytes) {
    if (written.starts_with("0x") || written.starts_with("0X")) written.remove_prefix(2);
    const std::string expected = crypto::to_hex(bytes);
    // Given both ends of both ranges, std::equal is false for different lengths, so a shortened
    // key does not match as a prefix. Only the typed side is lowered, which relies on to_hex
    // writing lower-case digits: "0xAB" matches the byte 0xab.
    return std::equal(written.begin(), written.end(), expected.begin(), expected.end(), [](char typed, char digit) {
        return (typed >= 'A' && typed <= 'F' ? static_cast<char>(typed - 'A' + 'a') : typed) == digit;
    });
}

bool is_hex_key(std::string_view written) {
    if (written.starts_with("0x") || written.starts_with("0X")) written.remove_prefix(2);
    // Tests the form alone, 96 digits for 48 bytes, not whether they encode a valid key. The cast
    // is needed because std::isxdigit is undefined for negative char values.
    return written.size() == 2 * bls::PublicKey{}.size() && std::all_of(written.begin(), written.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
           });
}

}  // namespace

// The base class is initialised before the members, so the sentence is built from name_ before
// name_ is moved away.
Refused::Refused(Problem problem_, std::string name_, std::uint64_t value_, std::uint64_t limit_)
    : exceptions::ArgumentError(english(problem_, name_, value_, limit_)),
      problem(problem_),
      name(std::move(name_)),
      value(value_),
      limit(limit_) {}

void check(const Keystore& keystore) {
    const auto& sections = keystore.crypto;
    // Every function first: a keystore of another kind is named as such, not by a parameter.
    if (sections.kdf.function != "scrypt" && sections.kdf.function != "pbkdf2") {
        throw Refused(Problem::kdf_function, shown_name(sections.kdf.function));
    }
    // The parameters are not checked yet at this point, so "prf" is read only if it is there and a
    // string; otherwise check_kdf refuses it below.
    if (sections.kdf.function == "pbkdf2" && sections.kdf.params.contains("prf") &&
        sections.kdf.params.at("prf").is_string() &&
        sections.kdf.params.at("prf").get<std::string>() != "hmac-sha256") {
        throw Refused(Problem::prf, shown_name(sections.kdf.params.at("prf").get<std::string>()));
    }
    if (sections.checksum.function != "sha256") {
        throw Refused(Problem::checksum_function, shown_name(sections.checksum.function));
    }
    if (sections.cipher.function != "aes-128-ctr") {
        throw Refused(Problem::cipher_function, shown_name(sections.cipher.function));
    }
    check_kdf(sections.kdf);
    static constexpr std::array<std::string_view, 1> cipher_names = {"iv"};
    check_names(sections.cipher.params, cipher_names);
    const auto iv = bytes_of(sections.cipher.params.at("iv"), "iv");
    // The IV fills the first counter block of AES, which is 16 bytes for every key size.
    if (iv.size() != AES_IV_LENGTH) throw Refused(Problem::member_length, "iv", iv.size(), AES_IV_LENGTH);
    const auto checksum = message_of(sections.checksum, "checksum");
    if (checksum.size() != CHECKSUM_LENGTH) {
        throw Refused(Problem::member_length, "checksum", checksum.size(), CHECKSUM_LENGTH);
    }
    // A secret may be written without its leading zero bytes, never longer than a key.
    const auto ciphertext = message_of(sections.cipher, "cipher");
    if (ciphertext.empty() || ciphertext.size() > SECRET_LENGTH) {
        throw Refused(Problem::member_length, "cipher", ciphertext.size(), SECRET_LENGTH);
    }
    // An empty "pubkey" is allowed and means that none is named. Whether a named one is the right
    // one can be told only after decryption, in open.
    if (!keystore.pubkey.empty() && !is_hex_key(keystore.pubkey)) throw Refused(Problem::pubkey_form);
}

Keystore read(const std::filesystem::path& path) {
    Keystore keystore = Keystore::from_json(file_handling::read_json_file(path, file_handling::InputKind::keystore));
    // Done before returning, so that the result can go straight to open.
    check(keystore);
    return keystore;
}

Opened open(const Keystore& keystore, std::string_view password) {
    const crypto::SecretBytes secret = keystore.decrypt(password);
    Opened opened;
    // A big-endian number: a secret written without its leading zero bytes is the same key.
    if (secret.size() > opened.key.value.size()) throw Refused(Problem::not_a_key);
    // Aligned to the end of a key that starts as zeros: a 31-byte secret fills bytes 1 to 31 and
    // leaves byte 0 at zero. The size test above keeps the start of the copy inside the array.
    std::copy(secret.begin(), secret.end(), opened.key.value.end() - static_cast<std::ptrdiff_t>(secret.size()));
    try {
        // Doubles as the range check of the secret. AES in counter mode gives some bytes for any
        // IV, so a changed IV raises no error in the cipher and shows up only here or in the
        // comparison below.
        opened.pubkey = bls::SkToPk(opened.key);
    } catch (const exceptions::ArgumentError&) {  // zero, or not below the group order
        throw Refused(Problem::not_a_key);
    }
    // Tells the caller whether the comparison took place: without a named key, `pubkey` is just
    // what the secret gives, confirmed by nothing in the file.
    opened.names_pubkey = !keystore.pubkey.empty();
    if (opened.names_pubkey && !spells_hex(keystore.pubkey, opened.pubkey)) throw Refused(Problem::pubkey_mismatch);
    return opened;
}

}  // namespace quelvar::key_handling::keystore_input
