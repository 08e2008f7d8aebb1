#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quelvar/credentials.hpp"
#include "quelvar/crypto/bls.hpp"
#include "quelvar/key_handling/keystore.hpp"
#include "quelvar/settings.hpp"
#include "quelvar/utils/progress.hpp"

// The checks of what a run wrote, read back from the files, and of the withdrawal credentials
// that the user gave against the keys that the mnemonic derives.
namespace quelvar::verification {

// Each file-level function reads the whole file (a JSON array), pairs entry i with
// credential i (and validator index i) up to the end of the shortest sequence, checks every
// pair even after a failure and answers whether all passed; the progress counts the entries.
// A failed check answers false; content that cannot be read as the file format says throws: a
// missing member LookupError; a member of the wrong JSON type, hex that does not decode, a
// validator index that is not a whole number, or a file that is not a JSON array
// ArgumentError; an unreadable file filesystem_error.

[[nodiscard]] bool verify_deposit_data_json(const std::filesystem::path& filefolder,
                                            std::span<const credentials::Credential> credentials,
                                            utils::progress::Reporter& progress = utils::progress::silent());

// One deposit-data entry against its credential: the public key, the withdrawal credentials
// for the credential's kind, 1 coin <= amount <= the largest deposit of that kind (32 coins, 2048
// for compounding credentials), the signature under the entry's own fork version, and
// deposit_data_root. Throws ArgumentError for a fork_version not 4 bytes long.
[[nodiscard]] bool validate_deposit(const nlohmann::ordered_json& deposit_data_dict,
                                    const credentials::Credential& credential);

struct VerifyBLSToExecutionChangeParams {
    std::span<const std::uint64_t> input_validator_indices;
    std::string_view input_execution_address;  // "0x" and 40 lower-case hex digits
    const settings::BaseChainSetting& chain_setting;
};
[[nodiscard]] bool verify_bls_to_execution_change_json(const std::filesystem::path& filefolder,
                                                       std::span<const credentials::Credential> credentials,
                                                       const VerifyBLSToExecutionChangeParams& params,
                                                       utils::progress::Reporter& progress = utils::progress::silent());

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

struct ValidateVoluntaryExitParams {
    std::uint64_t input_epoch;
    std::uint64_t input_validator_index;
    const settings::BaseChainSetting& chain_setting;
};
// One exit file, a JSON object, against the validator's public key: the epoch and the validator
// index as given, and the signature under the chain's exit domain. Throws as the file-level
// functions above, with ArgumentError for a file that is not a JSON object, and as
// credentials::voluntary_exit_domain.
[[nodiscard]] bool verify_voluntary_exit_json(const std::filesystem::path& filefolder,
                                              std::span<const std::uint8_t> pubkey,
                                              const ValidateVoluntaryExitParams& params);

// Throws ValidationError unless bytes 1..31 of the credentials equal bytes 1..31 of SHA-256 of
// the credential's withdrawal public key; byte 0 is not compared.
void validate_bls_withdrawal_credentials_matching(std::span<const std::uint8_t> bls_withdrawal_credentials,
                                                  const credentials::Credential& credential);

// A keystore opened with its password: the public key of the secret it holds, and whether
// its "pubkey" member spells that key (hex in either case, with or without "0x").
struct KeystoreCheck {
    crypto::bls::PublicKey pubkey{};
    bool pubkey_matches = false;
};
// Decrypts `keystore` with `password` and derives the public key of its secret. Throws
// ArgumentError: "Checksum message error" for a wrong password or an altered keystore, what
// Keystore::decrypt throws for a malformed one or refused key derivation parameters, and for
// a secret that is not a BLS secret key (longer than 32 bytes, zero, or not below r).
[[nodiscard]] KeystoreCheck check_keystore(const key_handling::keystore::Keystore& keystore, std::string_view password);

}  // namespace quelvar::verification
