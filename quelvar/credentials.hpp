#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/crypto/ssz.hpp"
#include "quelvar/key_handling/keystore.hpp"
#include "quelvar/key_source.hpp"
#include "quelvar/os/progress.hpp"
#include "quelvar/protocol/settings.hpp"

// One validator's keys and everything derived from them, and the batch of validators that
// writes the output files: keystores and the deposit-data file; the withdrawal-credential
// change file; and the signed voluntary exits of validators, one file each.
namespace quelvar::credentials {

// Whole seconds since 1970-01-01 00:00:00 UTC; output file names carry it.
using Clock = std::function<std::int64_t()>;
// The system clock, the fraction of the second dropped.
std::int64_t system_clock_seconds();

enum class WithdrawalType { BLS_WITHDRAWAL = 0, ZEL1_ADDRESS_WITHDRAWAL = 1, COMPOUNDING_WITHDRAWAL = 2 };

struct CredentialParams {
    std::string_view mnemonic;  // canonical form
    std::string_view mnemonic_password;
    std::uint64_t index;   // derivation index of the validator's keys
    std::uint64_t amount;  // base units
    const protocol::settings::BaseChainSetting& chain_setting;
    std::optional<std::string_view> hex_zel1_withdrawal_address = std::nullopt;  // "0x" and 40 lower-case digits
    bool compounding = false;  // withdrawals to the address, and balances above 32 coins kept
    // The key at m/12381/3600 of this mnemonic and password, when the caller has derived it once
    // for many validators: the validator's keys then start from it instead of from the seed.
    const crypto::SecretKey* coin_type_key = nullptr;
};

// A validator whose keys a key source gave, with its withdrawal key.
struct ValidatorKeysParams {
    const key_source::ValidatorKeys& keys;
    std::uint64_t amount;  // base units
    const protocol::settings::BaseChainSetting& chain_setting;
    std::optional<std::string_view> hex_zel1_withdrawal_address = std::nullopt;  // "0x" and 40 lower-case digits
    bool compounding = false;  // withdrawals to the address, and balances above 32 coins kept
};

// The withdrawal credentials of an execution address: `prefix` (0x01, or 0x02 for a compounding
// validator), eleven zero bytes and the 20 address bytes.
std::array<std::uint8_t, 32> address_withdrawal_credentials(std::uint8_t prefix,
                                                            std::span<const std::uint8_t, 20> address);

// A validator known by its signing key alone, as a keystore holds it, and the withdrawal
// credentials that its deposits name.
struct SigningKeyParams {
    std::span<const std::uint8_t> signing_sk;  // 32 bytes, big-endian
    std::string_view signing_key_path;
    std::uint64_t amount;  // base units
    const protocol::settings::BaseChainSetting& chain_setting;
    std::span<const std::uint8_t> withdrawal_credentials;  // 32 bytes: 00, or 01 or 02 with an address
};

// The keys of one validator and what they produce. Every derived value is computed anew on
// each request, and nothing is ever changed after construction.
class Credential {
public:
    // Derives the withdrawal key at m/12381/3600/{index}/0 and the signing key one level below,
    // each from the mnemonic on its own. Errors of key derivation pass through; a compounding
    // credential without an address throws ArgumentError.
    explicit Credential(const CredentialParams& params);
    // The same from keys already derived. Throws as ValidatorKeys::withdrawal_sk for the keys of a
    // keystore, and ArgumentError for a compounding credential without an address.
    explicit Credential(const ValidatorKeysParams& params);
    // A credential without a withdrawal key, whose withdrawal credentials are given: everything
    // that needs the withdrawal key (withdrawal_pk) throws ArgumentError. Throws
    // ArgumentError for a signing key that is not 32 bytes long and for withdrawal credentials of
    // no known kind.
    explicit Credential(const SigningKeyParams& params);

    const std::string& signing_key_path() const { return signing_key_path_; }
    const crypto::SecretKey& withdrawal_sk() const { return withdrawal_sk_; }
    const crypto::SecretKey& signing_sk() const { return signing_sk_; }
    std::uint64_t amount() const { return amount_; }
    const protocol::settings::BaseChainSetting& chain_setting() const { return chain_setting_; }
    const std::optional<std::string>& hex_zel1_withdrawal_address() const { return hex_zel1_withdrawal_address_; }

    crypto::bls::PublicKey signing_pk() const;
    crypto::bls::PublicKey withdrawal_pk() const;
    // The 20 address bytes, absent without an address.
    std::optional<std::array<std::uint8_t, 20>> zel1_withdrawal_address() const;
    // 0x02 when compounding, 0x01 with an address, 0x00 without.
    std::uint8_t withdrawal_prefix() const;
    WithdrawalType withdrawal_type() const;
    // 00 and bytes 1..31 of SHA-256 of the withdrawal key, or the prefix (01 or 02), eleven zero
    // bytes and the address.
    std::array<std::uint8_t, 32> withdrawal_credentials() const;
    // Throws ValidationError "{amount} ZEL deposits are not within the bounds of this cli." unless
    // MIN_DEPOSIT_AMOUNT <= amount <= the largest deposit of the credential's kind (32 coins, or
    // 2048 when compounding); so do the next two.
    crypto::ssz::DepositMessage deposit_message() const;
    // The deposit message signed by the signing key under the chain's deposit domain.
    crypto::ssz::DepositData signed_deposit() const;
    // The deposit-data file entry: pubkey, withdrawal_credentials, amount, signature,
    // deposit_message_root, deposit_data_root, fork_version, network_name, quelvar_version;
    // byte values as lower-case hex without prefix.
    nlohmann::ordered_json deposit_datum_dict() const;

    // The signing key encrypted under `password` with the scrypt preset, fresh salt, IV and UUID.
    key_handling::keystore::Keystore signing_keystore(std::string_view password) const;

private:
    std::string signing_key_path_;
    crypto::SecretKey withdrawal_sk_;
    crypto::SecretKey signing_sk_;
    std::uint64_t amount_;
    protocol::settings::BaseChainSetting chain_setting_;
    std::optional<std::string> hex_zel1_withdrawal_address_;
    bool compounding_ = false;
    std::optional<std::array<std::uint8_t, 32>> given_withdrawal_credentials_;
};

struct FromMnemonicParams {
    std::string_view mnemonic;  // canonical form
    std::string_view mnemonic_password;
    std::uint64_t num_keys;
    std::span<const std::uint64_t> amounts;  // one per key, base units
    const protocol::settings::BaseChainSetting& chain_setting;
    std::uint64_t start_index;
    std::optional<std::string_view> hex_zel1_withdrawal_address = std::nullopt;
    bool compounding = false;
    Clock clock = system_clock_seconds;                         // read once: names the files of the batch
    os::progress::Reporter& progress = os::progress::silent();  // hears how far each step is
};

// The credentials of consecutive derivation indices, in ascending order. The work on one
// credential never depends on another, so each operation spreads it over every core (all
// keystore derivations of an operation go to the scrypt engine in one call), yet answers as
// if it had worked through them in order: results in order, the error or false answer of the
// first failing position, and progress that ends where an in-order run would stop. The clock is
// read once, when the list is made: every file that the list writes carries that second.
class CredentialList {
public:
    explicit CredentialList(std::vector<Credential> credentials, const Clock& clock = system_clock_seconds,
                            os::progress::Reporter& progress = os::progress::silent());

    // The keys come from a key_source::KeySource of the mnemonic. Throws ArgumentError "The number
    // of keys ({num_keys}) doesn't equal to the corresponding deposit amounts ({count})." when the
    // counts differ; errors of the key source and of the credentials pass through.
    static CredentialList from_mnemonic(const FromMnemonicParams& params);

    // Throws std::runtime_error, with the sizes, when the keystore derivation or a batch of
    // `count` validators beside it does not fit in the memory that this process may take now:
    // "Not enough memory for the key derivation: it needs 257 MiB, and 100 MiB are available." or
    // "Not enough memory for 10000000 validators: they need 76552 MiB beside the key derivation,
    // and 11912 MiB are available.". A run asks before it writes anything.
    static void require_memory(std::uint64_t count);

    const std::vector<Credential>& credentials() const { return credentials_; }

    // One keystore per credential in `folder`, each with its own fresh salt, IV and UUID; the
    // paths in order. Progress moves as the files are written.
    std::vector<std::filesystem::path> export_keystores(std::string_view password,
                                                        const std::filesystem::path& folder) const;
    // "deposit_data-<seconds>.json" in `folder`, mode 0440; returns its path.
    std::filesystem::path export_deposit_data_json(const std::filesystem::path& folder) const;
    // True when each keystore decrypts to the signing key of the credential at its position.
    // The first position whose file cannot be read or decrypted, or holds another key, decides:
    // its error is rethrown, or false returned. Surplus paths or credentials are ignored.
    bool verify_keystores(std::span<const std::filesystem::path> keystore_filefolders, std::string_view password) const;

    // What verify_keystores found of each keystore, in order, while it was written.
    struct KeystoreChecks {
        enum class Found { unchecked, holds_the_key, holds_another_key, error };
        std::vector<Found> found;
        std::vector<std::exception_ptr> errors;  // of the keystores found in error
    };
    struct CheckedKeystores {
        std::vector<std::filesystem::path> paths;
        KeystoreChecks checks;
    };
    // export_keystores and verify_keystores of the files it writes, in one list of derivations:
    // each keystore's own derivation and a second one of the same parameters for its check, side
    // by side, so that no check waits for its keystore to be written. The file as read back must
    // name exactly the check's derivation (else its own derivation is run) and decrypt with that
    // key to the signing key. Writes and throws as export_keystores; the check of a keystore that
    // throws or answers false is kept for checked_keystores. Progress moves as the keystores are
    // derived and checked, under keystore_creation.
    CheckedKeystores export_and_check_keystores(std::string_view password, const std::filesystem::path& folder) const;
    // verify_keystores's answer for the keystores of export_and_check_keystores, told from what
    // was found while they were written, with its keystore_verification progress.
    bool checked_keystores(const CheckedKeystores& written) const;

private:
    std::vector<Credential> credentials_;
    std::int64_t seconds_;  // names every file written
    os::progress::Reporter* progress_;
};

// A signing public key that files written earlier into the same folder already hold.
struct KeyAlreadyWritten {
    std::string pubkey;                        // lower-case hex
    std::vector<std::filesystem::path> files;  // sorted by name
};
// The keystores ("keystore-*.json") and deposit-data files ("deposit_data-*.json") directly in
// `folder` that hold one of `pubkeys` (lower-case hex): one entry per key held, in the order of
// `pubkeys`. A folder that is missing holds nothing. A file that cannot be read or is not of its
// kind is passed over: what this finds only warns, it decides nothing.
std::vector<KeyAlreadyWritten> keys_already_written(const std::filesystem::path& folder,
                                                    std::span<const std::string> pubkeys);

// ---- Voluntary exits ----

// The domain that the chain's voluntary exits are signed under: DOMAIN_VOLUNTARY_EXIT with the
// chain's exit fork version and validators root. Throws ArgumentError "The chain setting
// <name> has no exit fork version." when it has none, and as compute_voluntary_exit_domain for
// values of the wrong length.
crypto::ssz::Root voluntary_exit_domain(const protocol::settings::BaseChainSetting& chain_setting);

struct VoluntaryExitParams {
    std::uint64_t epoch;  // the earliest epoch at which the exit may be processed
    std::uint64_t validator_index;
    const protocol::settings::BaseChainSetting& chain_setting;
};
// The exit of the validator signed by its signing key; throws as voluntary_exit_domain.
crypto::ssz::SignedVoluntaryExit sign_voluntary_exit(const crypto::SecretKey& signing_sk,
                                                     const VoluntaryExitParams& params);
// The one line that nodes accept: no spaces, the numbers as decimal text, the signature as
// "0x" and lower-case hex: {"message":{"epoch":"0","validator_index":"0"},"signature":"0x..."}.
std::string voluntary_exit_json(const crypto::ssz::SignedVoluntaryExit& exit);

struct ExportVoluntaryExitsParams {
    std::span<const crypto::SecretKey> signing_keys;   // one per validator
    std::span<const std::uint64_t> validator_indices;  // in the same order
    std::uint64_t epoch;
    const protocol::settings::BaseChainSetting& chain_setting;
    Clock clock = system_clock_seconds;                         // read once: names every file
    os::progress::Reporter& progress = os::progress::silent();  // hears the exits being signed
};
// One file per validator in `folder`, "voluntary_exit-<validator index>-<seconds>.json" with
// the one reading of the clock in every name, mode 0440, the k-th signed by signing_keys[k] for
// validator_indices[k]; the paths in order. The exits are signed, over every core, before the
// first file is written, and the files are written with one sync for them all
// (file_handling::write_read_only_files). Throws RangeError when the two counts differ, as
// voluntary_exit_domain, and as write_read_only_files for a taken name.
std::vector<std::filesystem::path> export_voluntary_exits(const std::filesystem::path& folder,
                                                          const ExportVoluntaryExitsParams& params);

// ---- Changes of withdrawal credentials ----

struct BLSToExecutionChangeParams {
    std::uint64_t validator_index;
    std::string_view execution_address;  // "0x" and 40 hex digits
    const protocol::settings::BaseChainSetting& chain_setting;
};
// The change of the validator's withdrawal credentials to the execution address, signed by its
// withdrawal key under the chain's change domain. Throws ArgumentError "The execution address
// should NOT be empty." for an empty address, and as crypto::address_to_bytes for one of another form.
crypto::ssz::SignedBLSToExecutionChange sign_bls_to_execution_change(const crypto::SecretKey& withdrawal_sk,
                                                                     const BLSToExecutionChangeParams& params);
// The change file entry: message (validator_index as text, from_bls_pubkey,
// to_execution_address), signature, metadata (network_name, genesis_validators_root,
// quelvar_version) of the chain; hex with "0x".
nlohmann::ordered_json bls_to_execution_change_dict(const crypto::ssz::SignedBLSToExecutionChange& change,
                                                    const protocol::settings::BaseChainSetting& chain_setting);

struct ExportBLSToExecutionChangesParams {
    std::span<const crypto::SecretKey> withdrawal_keys;  // one per validator
    std::span<const std::uint64_t> validator_indices;    // in the same order
    std::string_view execution_address;                  // "0x" and 40 hex digits
    const protocol::settings::BaseChainSetting& chain_setting;
    Clock clock = system_clock_seconds;                         // read once: names the file
    os::progress::Reporter& progress = os::progress::silent();  // hears the entries being signed
};
// "bls_to_execution_change-<seconds>.json" in `folder`, mode 0440, the k-th entry signed by
// withdrawal_keys[k] for validator_indices[k]; returns its path. The changes are signed over every
// core before the file is written. Throws RangeError when the two counts differ, as
// sign_bls_to_execution_change, and as write_read_only for a taken name.
std::filesystem::path export_bls_to_execution_change_json(const std::filesystem::path& folder,
                                                          const ExportBLSToExecutionChangesParams& params);

}  // namespace quelvar::credentials
