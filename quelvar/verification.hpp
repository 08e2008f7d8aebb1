#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/credentials.hpp"
#include "quelvar/crypto/bls.hpp"
#include "quelvar/key_handling/keystore.hpp"
#include "quelvar/key_source.hpp"
#include "quelvar/os/progress.hpp"
#include "quelvar/protocol/settings.hpp"

// The checks of what a run wrote, read back from the files, and of the withdrawal credentials
// that the user gave against the keys that the mnemonic derives.
namespace quelvar::verification {

// Each file-level function reads the whole file (a JSON array), pairs entry i with
// credential i (and validator index i), checks every pair even after a failure and answers
// whether all passed and the file holds exactly one entry per credential (and per validator
// index): a file with an entry too few or too many is not the run's. The progress counts the
// entries.
// A failed check answers false; a file that is not JSON or not a JSON array throws
// ArgumentError, and a file that is not read file_handling::InputRefused. Of the change and exit files, content
// that cannot be read as the file format says throws too: a missing member LookupError; a member
// of the wrong JSON type, hex that does not decode or a validator index that is not a whole
// number ArgumentError.

// Each entry with deposit_fault against its credential; an entry that is not a JSON object
// throws ArgumentError, any other wrong content answers false.
[[nodiscard]] bool verify_deposit_data_json(const std::filesystem::path& filefolder,
                                            std::span<const credentials::Credential> credentials,
                                            os::progress::Reporter& progress = os::progress::silent());

// The members of a deposit-data entry that its checks read, in file order.
enum class DepositMember {
    pubkey,
    withdrawal_credentials,
    amount,
    signature,
    deposit_message_root,
    deposit_data_root,
    fork_version,
    network_name,
};
// The member's name in the file: "pubkey", "withdrawal_credentials", ...
std::string_view member_name(DepositMember member);

// One deposit-data entry that a run wrote for `credential`: check_deposit of the entry for the
// credential's chain, and the entry is the one the run meant to write: pubkey the credential's
// signing key, withdrawal_credentials the credential's, amount the credential's amount. The
// member of the first fault, absent when all pass; first a member missing or not of its form,
// then pubkey, withdrawal_credentials and amount against the credential, then the faults of
// check_deposit in its order. Throws ArgumentError for an entry that is not a JSON object.
[[nodiscard]] std::optional<DepositMember> deposit_fault(const nlohmann::ordered_json& deposit_data_dict,
                                                         const credentials::Credential& credential);
// deposit_fault found nothing.
[[nodiscard]] bool validate_deposit(const nlohmann::ordered_json& deposit_data_dict,
                                    const credentials::Credential& credential);

// What a run means one deposit-data entry to hold: the values it showed for review and signs.
struct ExpectedDeposit {
    crypto::bls::PublicKey pubkey;
    std::array<std::uint8_t, 32> withdrawal_credentials;
    std::uint64_t amount;  // base units
};
// The credential's signing public key, withdrawal credentials and amount.
ExpectedDeposit expected_deposit(const credentials::Credential& credential);
// deposit_fault of an entry against the values a run meant to write, for `chain_setting`.
[[nodiscard]] std::optional<DepositMember> deposit_fault(const nlohmann::ordered_json& deposit_data_dict,
                                                         const ExpectedDeposit& expected,
                                                         const protocol::settings::BaseChainSetting& chain_setting);
// verify_deposit_data_json with entry i against expected[i], for `chain_setting`.
[[nodiscard]] bool verify_deposit_data_json(const std::filesystem::path& filefolder,
                                            std::span<const ExpectedDeposit> expected,
                                            const protocol::settings::BaseChainSetting& chain_setting,
                                            os::progress::Reporter& progress = os::progress::silent());

// Why a member of a deposit-data entry is wrong.
enum class DepositFaultReason {
    missing,              // the entry lacks it
    malformed,            // not of its form: lower-case hex of its length, a whole number, or text
    other_chain,          // fork_version or network_name is not the chain's
    inconsistent,         // it disagrees with the other members: a recomputed root differs
    not_a_public_key,     // pubkey is no point of the curve's group, so no signature can verify under it
    bad_signature,        // the signature does not verify under the chain's deposit domain
    unknown_credentials,  // withdrawal credentials of no known kind
    out_of_bounds,        // the amount lies outside the bounds of its withdrawal credentials' kind
    not_from_mnemonic,    // pubkey, or 0x00 withdrawal credentials, not of the mnemonic's key
};
struct DepositFault {
    DepositMember member;
    DepositFaultReason reason;
    bool operator==(const DepositFault&) const = default;
};

// The first member of a deposit-data entry that is missing or not of its form (lower-case hex of
// its length, a whole number for the amount, text for the network name), in the order of
// DepositMember; absent when every member has its form. Other members are not read. Throws
// ArgumentError for an entry that is not a JSON object.
[[nodiscard]] std::optional<DepositFault> deposit_form_fault(const nlohmann::ordered_json& deposit_data_dict);

// One deposit-data entry, whoever wrote it, checked on its own for `chain_setting`: every member
// present and of its form, fork_version and network_name those of the chain, deposit_message_root
// and deposit_data_root as recomputed, the signature under the chain's deposit domain, withdrawal
// credentials of a known kind and an amount within their bounds; with `derived` (the keys that a
// mnemonic gives at the entry's position), pubkey its signing key and 0x00 withdrawal credentials
// those of its withdrawal key, when it has one. Absent when all pass, otherwise the
// first fault in this order. When only the roots tell that one of pubkey, withdrawal_credentials
// and amount was changed, the one that differs from a value agreeing with deposit_message_root
// in one hex digit (a decimal digit of the amount) is named; deposit_message_root otherwise.
// Other members are not read. Throws ArgumentError for an entry that is not a JSON object.
[[nodiscard]] std::optional<DepositFault> check_deposit(const nlohmann::ordered_json& deposit_data_dict,
                                                        const protocol::settings::BaseChainSetting& chain_setting,
                                                        const key_source::ValidatorKeys* derived = nullptr);

// What the check of one entry found: its public key, amount, withdrawal credentials, fork
// version and network name when they have their form, for showing, its first fault on its own,
// and the earlier entry it repeats.
struct CheckedDeposit {
    std::optional<std::string> pubkey;  // lower-case hex
    std::optional<std::uint64_t> amount;
    std::optional<std::array<std::uint8_t, 32>> withdrawal_credentials;
    std::optional<std::array<std::uint8_t, 4>> fork_version;
    std::optional<std::string> network_name;
    std::optional<DepositFault> fault;
    // The position of the first earlier entry with the same members holding the same values, in
    // any order: one deposit written twice would be sent twice, so the copy is wrong.
    std::optional<std::size_t> same_as;
    // The entry is not a JSON object at all (null, a number, a list): none of its members is read.
    bool not_an_object = false;
    // A fault of its own, or a copy.
    [[nodiscard]] bool wrong() const { return not_an_object || fault.has_value() || same_as.has_value(); }
};
// The entries of a deposit-data file. Throws ArgumentError for a file that is not JSON or not a
// JSON array, file_handling::InputRefused for one that is not read.
[[nodiscard]] nlohmann::ordered_json read_deposit_data_json(const std::filesystem::path& filefolder);
// check_deposit of every entry, in order: entry k against derived[k] when `derived` is not
// empty, on its own otherwise; and same_as of every entry. Progress counts the entries. Throws
// ArgumentError when `derived` is neither empty nor as long as `entries`, and as check_deposit.
[[nodiscard]] std::vector<CheckedDeposit> check_deposit_data(const nlohmann::ordered_json& entries,
                                                             const protocol::settings::BaseChainSetting& chain_setting,
                                                             std::span<const key_source::ValidatorKeys> derived = {},
                                                             os::progress::Reporter& progress = os::progress::silent());

// A public key that several different entries deposit to. Top-ups of one validator do so, so it
// is no fault, but each of those deposits should be meant.
struct SharedPubkey {
    std::string pubkey;                // lower-case hex
    std::vector<std::size_t> entries;  // positions, ascending
    bool operator==(const SharedPubkey&) const = default;
};
// The public keys that two or more checked entries hold, copies (same_as) left out, in the order
// of their first entries. Entries whose public key has not its form are not counted.
[[nodiscard]] std::vector<SharedPubkey> shared_pubkeys(std::span<const CheckedDeposit> checked);

struct VerifyBLSToExecutionChangeParams {
    std::span<const std::uint64_t> input_validator_indices;
    std::string_view input_execution_address;  // "0x" and 40 lower-case hex digits
    const protocol::settings::BaseChainSetting& chain_setting;
};
// Entry i against withdrawal_pks[i] and input_validator_indices[i], as validate_bls_to_execution_change.
[[nodiscard]] bool verify_bls_to_execution_change_json(const std::filesystem::path& filefolder,
                                                       std::span<const crypto::bls::PublicKey> withdrawal_pks,
                                                       const VerifyBLSToExecutionChangeParams& params,
                                                       os::progress::Reporter& progress = os::progress::silent());

struct ValidateBLSToExecutionChangeParams {
    std::uint64_t input_validator_index;
    std::string_view input_execution_address;
    const protocol::settings::BaseChainSetting& chain_setting;
};
// One change entry against the validator's withdrawal public key: the validator index, the
// withdrawal public key, the execution address of the input, the chain's validators root, and the
// signature by the withdrawal key under the chain's fork version.
[[nodiscard]] bool validate_bls_to_execution_change(const nlohmann::ordered_json& btec_dict,
                                                    std::span<const std::uint8_t> withdrawal_pk,
                                                    const ValidateBLSToExecutionChangeParams& params);

struct ValidateVoluntaryExitParams {
    std::uint64_t input_epoch;
    std::uint64_t input_validator_index;
    const protocol::settings::BaseChainSetting& chain_setting;
};
// One exit file, a JSON object, against the validator's public key: the epoch and the validator
// index as given, and the signature under the chain's exit domain. Throws as the file-level
// functions above, with ArgumentError for a file that is not a JSON object, and as
// credentials::voluntary_exit_domain.
[[nodiscard]] bool verify_voluntary_exit_json(const std::filesystem::path& filefolder,
                                              std::span<const std::uint8_t> pubkey,
                                              const ValidateVoluntaryExitParams& params);

struct VerifyVoluntaryExitsParams {
    std::uint64_t input_epoch;
    std::span<const std::uint64_t> input_validator_indices;
    const protocol::settings::BaseChainSetting& chain_setting;
};
// verify_voluntary_exit_json of file i against pubkeys[i] and input_validator_indices[i], for
// every file: true when all pass and there is exactly one file per key and per validator index.
// The files are read over the executor and their signatures checked together; the progress
// counts the files. Throws as verify_voluntary_exit_json for the first file, in order, that throws.
[[nodiscard]] bool verify_voluntary_exit_files(std::span<const std::filesystem::path> filefolders,
                                               std::span<const crypto::bls::PublicKey> pubkeys,
                                               const VerifyVoluntaryExitsParams& params,
                                               os::progress::Reporter& progress = os::progress::silent());

// True when bytes 1..31 of the credentials equal bytes 1..31 of SHA-256 of the withdrawal
// public key; byte 0 is not compared.
[[nodiscard]] bool bls_withdrawal_credentials_match(std::span<const std::uint8_t> bls_withdrawal_credentials,
                                                    std::span<const std::uint8_t> withdrawal_pk);

}  // namespace quelvar::verification
