#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/credentials.hpp"
#include "quelvar/settings.hpp"
#include "quelvar/utils/crypto.hpp"

// Checks of what the user types, and verification of the files that the tool writes.
namespace quelvar::utils::validation {

// ---- Output files ----
// Each file-level function reads the whole file (a JSON array), pairs entry i with
// credential i (and validator index i) up to the end of the shortest sequence, checks every
// pair even after a failure and answers whether all passed. A failed check answers false;
// content that cannot be read as the file format says throws: a missing member LookupError;
// a member of the wrong JSON type, hex that does not decode, a validator index that is not a
// whole number, or a file that is not a JSON array ArgumentError; an unreadable file
// filesystem_error.

[[nodiscard]] bool verify_deposit_data_json(const std::filesystem::path& filefolder,
                                            std::span<const credentials::Credential> credentials);

// One deposit-data entry against its credential: the public key, the withdrawal credentials
// for the credential's kind, 1 coin < amount <= 32 coins, the signature under the entry's own
// fork version, and deposit_data_root. Throws ArgumentError for a fork_version not 4 bytes long.
[[nodiscard]] bool validate_deposit(const nlohmann::ordered_json& deposit_data_dict,
                                    const credentials::Credential& credential);

struct VerifyBLSToExecutionChangeParams {
    std::span<const std::uint64_t> input_validator_indices;
    std::string_view input_execution_address;  // "0x" and 40 lower-case hex digits
    const settings::BaseChainSetting& chain_setting;
};
[[nodiscard]] bool verify_bls_to_execution_change_json(const std::filesystem::path& filefolder,
                                                       std::span<const credentials::Credential> credentials,
                                                       const VerifyBLSToExecutionChangeParams& params);

struct ValidateBLSToExecutionChangeParams {
    std::uint64_t input_validator_index;
    std::string_view input_execution_address;
    const settings::BaseChainSetting& chain_setting;
};
// One change entry against its credential: the validator index, the withdrawal public key, the
// execution address (of the credential and of the input), the chain's validators root, and the
// signature by the withdrawal key under the chain's fork version.
[[nodiscard]] bool validate_bls_to_execution_change(const nlohmann::ordered_json& btec_dict,
                                                    const credentials::Credential& credential,
                                                    const ValidateBLSToExecutionChangeParams& params);

// ---- Typed input ----
// Each returns the converted value or throws ValidationError with a message from the
// validation catalog.

// The password unchanged when it has at least 8 code points.
std::string_view validate_password_strength(std::string_view password);

// A whole number n with low <= n < high: a number, or text of a decimal integer with an
// optional sign and white space around it.
std::int64_t validate_int_range(std::int64_t num, std::int64_t low, std::int64_t high);
std::int64_t validate_int_range(std::string_view num, std::int64_t low, std::int64_t high);

// A hex address with a valid mixed-case checksum, normalised to "0x" and lower case; absent
// stays absent. Prints the withdrawal note between blank lines whenever an address passes.
std::optional<std::string> validate_zel1_withdrawal_address(const std::optional<std::string_view>& address);

// Splits at "; ", ", ", " ", "," and ";" (tried in that order at each position); empty pieces stay.
std::vector<std::string> normalize_input_list(std::string_view input);

// Hex with one optional leading "0x"; throws ArgumentError when it is not hex.
crypto::Bytes normalize_bls_withdrawal_credentials_to_bytes(std::string_view bls_withdrawal_credentials);

// 32 bytes that begin with the execution-address prefix and eleven zero bytes.
bool is_zel1_address_withdrawal_credentials(std::span<const std::uint8_t> withdrawal_credentials);

// 32 bytes of BLS withdrawal credentials (first byte 0x00).
crypto::Bytes validate_bls_withdrawal_credentials(std::string_view bls_withdrawal_credentials);
std::vector<crypto::Bytes> validate_bls_withdrawal_credentials_list(
    std::string_view input_bls_withdrawal_credentials_list);

// Validator indices in [0, 2^32), in input order.
std::vector<std::uint64_t> validate_validator_indices(std::string_view input_validator_indices);

// Throws ValidationError unless bytes 1..31 of the credentials equal bytes 1..31 of SHA-256 of
// the credential's withdrawal public key; byte 0 is not compared.
void validate_bls_withdrawal_credentials_matching(std::span<const std::uint8_t> bls_withdrawal_credentials,
                                                  const credentials::Credential& credential);

}  // namespace quelvar::utils::validation
