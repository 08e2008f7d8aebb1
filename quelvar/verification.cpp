#include "quelvar/verification.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/ssz.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/parallel.hpp"
#include "quelvar/utils/constants.hpp"
#include "quelvar/utils/file_handling.hpp"
#include "quelvar/utils/intl.hpp"
#include "quelvar/utils/text.hpp"

namespace quelvar::verification {

namespace bls = crypto::bls;
namespace constants = utils::constants;
namespace file_handling = utils::file_handling;
namespace intl = utils::intl;
namespace progress = utils::progress;
namespace ssz = crypto::ssz;
namespace text = utils::text;
using file_handling::JsonType;
using nlohmann::ordered_json;

namespace {

// The catalog of the checks keeps the name of the module that first held them.
constexpr std::string_view MODULE_PATH = "utils/validation";

void require_object(const ordered_json& value, std::string_view what) {
    if (!value.is_object()) throw exceptions::ArgumentError(std::string(what) + " should be a JSON object.");
}

const std::string& text_member(const ordered_json& object, std::string_view key) {
    return file_handling::member(object, key, JsonType::text).get_ref<const std::string&>();
}

// Hex without prefix, either case (deposit-data file).
crypto::Bytes hex_member(const ordered_json& object, std::string_view key) {
    return crypto::hex_to_bytes(text_member(object, key));
}

// Hex with or without "0x" (change file).
crypto::Bytes prefixed_hex_member(const ordered_json& object, std::string_view key) {
    return crypto::decode_hex(text_member(object, key));
}

// A JSON integer in base units. A negative amount reads as 0: both fail the bounds check,
// which is the first use of the amount.
std::uint64_t amount_member(const ordered_json& object, std::string_view key) {
    const ordered_json& member = file_handling::member(object, key, JsonType::whole_number);
    return member.is_number_unsigned() ? member.get<std::uint64_t>() : 0;
}

// Decimal text with optional sign and white space around it. Absent for a whole number that no
// validator index equals (negative, or beyond 64 bits); ArgumentError for any other text.
std::optional<std::uint64_t> index_member(const ordered_json& object, std::string_view key) {
    const std::string& written = text_member(object, key);
    const auto number = text::read_whole_number(written);
    if (!number) {
        throw exceptions::ArgumentError("The member \"" + std::string(key) +
                                        "\" should be a whole number in decimal. Got " +
                                        ordered_json(written).dump(-1, ' ', true) + ".");
    }
    if (number->too_large || (number->negative && number->magnitude != 0)) return std::nullopt;
    return number->magnitude;
}

// The file's entries; ArgumentError when the top level is not an array.
ordered_json read_entries(const std::filesystem::path& filefolder) {
    ordered_json entries = file_handling::read_json_file(filefolder);
    if (!entries.is_array()) {
        throw exceptions::ArgumentError("The file " + filefolder.string() + " should hold a JSON array.");
    }
    return entries;
}

// Checks pair i with check(i) for every i in [0, pairs) on the workers and answers whether all
// passed. Progress counts the checked prefix, and an error is that of the lowest failing pair,
// so both end as in an in-order run that checks every pair and stops at the first error.
bool check_all(std::size_t pairs, const std::function<bool(std::size_t)>& check, progress::Phase& phase) {
    parallel::CompletedPrefix prefix(pairs);
    // std::vector<bool> packs its elements into shared words; one byte per pair does not.
    const std::vector<char> valid = parallel::map(
        pairs, [&](std::size_t i) { return static_cast<char>(check(i)); },
        [&](std::size_t i) {
            if (const std::size_t grown = prefix.mark(i)) phase.advance(grown);
        });
    return std::all_of(valid.begin(), valid.end(), [](char v) { return v != 0; });
}

template <class A, class B>
bool same_bytes(const A& a, const B& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// True when `written` is the hex of `bytes`: digits in either case, with or without "0x".
bool spells_hex(std::string_view written, std::span<const std::uint8_t> bytes) {
    if (written.starts_with("0x") || written.starts_with("0X")) written.remove_prefix(2);
    const std::string expected = crypto::to_hex(bytes);
    return std::equal(written.begin(), written.end(), expected.begin(), expected.end(), [](char typed, char digit) {
        return (typed >= 'A' && typed <= 'F' ? static_cast<char>(typed - 'A' + 'a') : typed) == digit;
    });
}

}  // namespace

void validate_bls_withdrawal_credentials_matching(std::span<const std::uint8_t> bls_withdrawal_credentials,
                                                  const credentials::Credential& credential) {
    const auto hashed = crypto::SHA256(credential.withdrawal_pk());
    if (bls_withdrawal_credentials.empty() ||
        !same_bytes(bls_withdrawal_credentials.subspan(1), std::span<const std::uint8_t>(hashed).subspan(1))) {
        throw exceptions::ValidationError(
            "\n" + intl::load_text({"err_not_matching"}, MODULE_PATH, "validate_bls_withdrawal_credentials_matching") +
            "\n");
    }
}

bool validate_deposit(const ordered_json& deposit_data_dict, const credentials::Credential& credential) {
    require_object(deposit_data_dict, "A deposit-data entry");
    const crypto::Bytes pubkey = hex_member(deposit_data_dict, "pubkey");
    const crypto::Bytes withdrawal_credentials = hex_member(deposit_data_dict, "withdrawal_credentials");
    const std::uint64_t amount = amount_member(deposit_data_dict, "amount");
    const crypto::Bytes signature = hex_member(deposit_data_dict, "signature");
    const crypto::Bytes deposit_data_root = hex_member(deposit_data_dict, "deposit_data_root");
    const crypto::Bytes fork_version = hex_member(deposit_data_dict, "fork_version");

    if (pubkey.size() != 48) return false;
    if (!same_bytes(pubkey, credential.signing_pk())) return false;
    if (withdrawal_credentials.size() != 32) return false;
    const std::uint8_t prefix = withdrawal_credentials[0];
    if (prefix == constants::BLS_WITHDRAWAL_PREFIX &&
        credential.withdrawal_prefix() == constants::BLS_WITHDRAWAL_PREFIX) {
        const auto hashed = crypto::SHA256(credential.withdrawal_pk());
        if (!std::equal(withdrawal_credentials.begin() + 1, withdrawal_credentials.end(), hashed.begin() + 1)) {
            return false;
        }
    } else if ((prefix == constants::ZEL1_ADDRESS_WITHDRAWAL_PREFIX ||
                prefix == constants::COMPOUNDING_WITHDRAWAL_PREFIX) &&
               credential.withdrawal_prefix() == prefix) {
        if (!std::all_of(withdrawal_credentials.begin() + 1, withdrawal_credentials.begin() + 12,
                         [](std::uint8_t b) { return b == 0; })) {
            return false;
        }
        const auto address = credential.zel1_withdrawal_address();
        if (!address || !std::equal(withdrawal_credentials.begin() + 12, withdrawal_credentials.end(), address->begin(),
                                    address->end())) {
            return false;
        }
    } else {
        return false;
    }
    if (amount < constants::MIN_DEPOSIT_AMOUNT || amount > constants::max_deposit_amount(prefix)) return false;

    const ssz::DepositMessage message(pubkey, withdrawal_credentials, amount);
    const auto domain = ssz::compute_deposit_domain(fork_version);
    const auto signing_root = ssz::compute_signing_root(message, domain);
    if (!bls::Verify(pubkey, signing_root, signature)) return false;

    // The signature has its 96 bytes here: Verify refuses any other length.
    const ssz::DepositData deposit(pubkey, withdrawal_credentials, amount, signature);
    return same_bytes(deposit.hash_tree_root(), deposit_data_root);
}

bool verify_deposit_data_json(const std::filesystem::path& filefolder,
                              std::span<const credentials::Credential> credentials, progress::Reporter& progress) {
    const ordered_json entries = read_entries(filefolder);
    progress::Phase phase(progress, progress::Step::deposit_verification, entries.size());
    const std::size_t pairs = std::min(entries.size(), credentials.size());
    return check_all(
        pairs, [&](std::size_t i) { return validate_deposit(entries[i], credentials[i]); }, phase);
}

bool validate_bls_to_execution_change(const ordered_json& btec_dict, const credentials::Credential& credential,
                                      const ValidateBLSToExecutionChangeParams& params) {
    require_object(btec_dict, "A BLS-to-execution-change entry");
    const ordered_json& message = file_handling::member(btec_dict, "message", JsonType::object);
    const std::optional<std::uint64_t> validator_index = index_member(message, "validator_index");
    const crypto::Bytes from_bls_pubkey = prefixed_hex_member(message, "from_bls_pubkey");
    const crypto::Bytes to_execution_address = prefixed_hex_member(message, "to_execution_address");
    const crypto::Bytes signature = prefixed_hex_member(btec_dict, "signature");
    const crypto::Bytes genesis_validators_root =
        prefixed_hex_member(file_handling::member(btec_dict, "metadata", JsonType::object), "genesis_validators_root");

    if (validator_index != params.input_validator_index) return false;
    const auto withdrawal_pk = credential.withdrawal_pk();
    if (!same_bytes(from_bls_pubkey, withdrawal_pk)) return false;
    const auto address = credential.zel1_withdrawal_address();
    if (!address || !same_bytes(to_execution_address, *address) ||
        !same_bytes(to_execution_address, crypto::decode_hex(params.input_execution_address))) {
        return false;
    }
    if (!same_bytes(genesis_validators_root, params.chain_setting.GENESIS_VALIDATORS_ROOT)) return false;

    const ssz::BLSToExecutionChange change(*validator_index, from_bls_pubkey, to_execution_address);
    const auto domain =
        ssz::compute_bls_to_execution_change_domain(params.chain_setting.GENESIS_FORK_VERSION, genesis_validators_root);
    const auto signing_root = ssz::compute_signing_root(change, domain);
    return bls::Verify(withdrawal_pk, signing_root, signature);
}

bool verify_bls_to_execution_change_json(const std::filesystem::path& filefolder,
                                         std::span<const credentials::Credential> credentials,
                                         const VerifyBLSToExecutionChangeParams& params, progress::Reporter& progress) {
    const ordered_json entries = read_entries(filefolder);
    progress::Phase phase(progress, progress::Step::bls_to_execution_change_verification, entries.size());
    const std::size_t pairs = std::min({entries.size(), credentials.size(), params.input_validator_indices.size()});
    return check_all(
        pairs,
        [&](std::size_t i) {
            return validate_bls_to_execution_change(entries[i], credentials[i],
                                                    {.input_validator_index = params.input_validator_indices[i],
                                                     .input_execution_address = params.input_execution_address,
                                                     .chain_setting = params.chain_setting});
        },
        phase);
}

KeystoreCheck check_keystore(const key_handling::keystore::Keystore& keystore, std::string_view password) {
    const crypto::SecretBytes secret = keystore.decrypt(password);
    crypto::SecretKey sk;
    // A big-endian number: a secret written without its leading zero bytes is the same key.
    if (secret.size() > sk.value.size()) {
        throw exceptions::ArgumentError("The secret key should be 32 bytes long. Got " + std::to_string(secret.size()) +
                                        ".");
    }
    std::copy(secret.begin(), secret.end(), sk.value.end() - static_cast<std::ptrdiff_t>(secret.size()));
    KeystoreCheck result;
    result.pubkey = bls::SkToPk(sk);
    result.pubkey_matches = spells_hex(keystore.pubkey, result.pubkey);
    return result;
}

bool verify_voluntary_exit_json(const std::filesystem::path& filefolder, std::span<const std::uint8_t> pubkey,
                                const ValidateVoluntaryExitParams& params) {
    const ordered_json exit_dict = file_handling::read_json_file(filefolder);
    require_object(exit_dict, "The file " + filefolder.string());
    const ordered_json& message = file_handling::member(exit_dict, "message", JsonType::object);
    const std::optional<std::uint64_t> epoch = index_member(message, "epoch");
    const std::optional<std::uint64_t> validator_index = index_member(message, "validator_index");
    const crypto::Bytes signature = prefixed_hex_member(exit_dict, "signature");

    if (epoch != params.input_epoch || validator_index != params.input_validator_index) return false;
    const ssz::VoluntaryExit exit(*epoch, *validator_index);
    const auto signing_root = ssz::compute_signing_root(exit, credentials::voluntary_exit_domain(params.chain_setting));
    return bls::Verify(pubkey, signing_root, signature);
}

}  // namespace quelvar::verification
