#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/key_handling/keystore_input.hpp"
#include "quelvar/os/progress.hpp"

// Where the commands that sign get their keys: the key tree of a mnemonic, or one opened keystore.
namespace quelvar::key_source {

// The keys of one validator and their public keys, derived once with them. A keystore holds
// the signing key alone.
class ValidatorKeys {
public:
    // Throws ArgumentError unless each key lies in [1, r).
    ValidatorKeys(std::string signing_key_path, const crypto::SecretKey& signing_sk,
                  const crypto::SecretKey* withdrawal_sk);

    // m/12381/3600/{index}/0/0, or the path that a keystore names.
    const std::string& signing_key_path() const { return signing_key_path_; }
    const crypto::SecretKey& signing_sk() const { return signing_sk_; }
    const crypto::bls::PublicKey& signing_pk() const { return signing_pk_; }
    bool has_withdrawal_sk() const { return has_withdrawal_sk_; }
    // The key at m/12381/3600/{index}/0, and its public key. Throw ArgumentError "A keystore
    // holds no withdrawal key." for the keys of a keystore.
    const crypto::SecretKey& withdrawal_sk() const;
    const crypto::bls::PublicKey& withdrawal_pk() const;

private:
    std::string signing_key_path_;
    crypto::SecretKey signing_sk_;
    crypto::SecretKey withdrawal_sk_;
    crypto::bls::PublicKey signing_pk_{}, withdrawal_pk_{};
    bool has_withdrawal_sk_;
};

// 00 and bytes 1..31 of SHA-256 of the public key of `withdrawal_sk`.
std::array<std::uint8_t, 32> bls_withdrawal_credentials(const crypto::SecretKey& withdrawal_sk);
// The same of the withdrawal public key itself.
std::array<std::uint8_t, 32> bls_withdrawal_credentials(const crypto::bls::PublicKey& withdrawal_pk);

// The key at m/12381/3600 of the mnemonic and password, which every validator's keys start from.
crypto::SecretKey coin_type_key(std::string_view mnemonic, std::string_view mnemonic_password);

struct ValidatorKeyParams {
    std::string_view mnemonic;  // canonical form
    std::string_view mnemonic_password;
    std::uint64_t index;  // derivation index of the validator's keys
    // coin_type_key(mnemonic, mnemonic_password) when the caller has it; derived from the seed otherwise.
    const crypto::SecretKey* coin_type_key = nullptr;
};
// The withdrawal key at m/12381/3600/{index}/0 and the signing key one level below. Throws as
// tree::derive_child_SK for an index of 2**32 or more.
ValidatorKeys validator_keys(const ValidatorKeyParams& params);

struct MnemonicKeysParams {
    std::string_view mnemonic;  // canonical form
    std::string_view mnemonic_password;
    std::uint64_t start_index;
    std::uint64_t count;  // at least 1
};

// The keys of consecutive validators. The views of a mnemonic source point into the caller's
// values, which must outlive it.
class KeySource {
public:
    // The validators start_index ... start_index + count - 1 of the mnemonic. Throws ArgumentError
    // "A key source needs at least one validator." for a count of 0.
    explicit KeySource(const MnemonicKeysParams& params);
    // The one validator whose signing key an opened keystore holds, under the path it names.
    KeySource(const key_handling::keystore_input::Opened& opened, std::string_view signing_key_path);

    std::uint64_t count() const;

    // The keys of every validator, with their public keys, in order. From a mnemonic the key at
    // m/12381/3600 is derived once and the validators' keys over every core, with errors and key_creation progress as
    // an in-order run would give them (a failing index throws as validator_keys); a keystore's key is there already and
    // reports no progress.
    std::vector<ValidatorKeys> keys(os::progress::Reporter& progress = os::progress::silent()) const;
    // The signing keys of keys(), in order.
    std::vector<crypto::SecretKey> signing_keys(os::progress::Reporter& progress = os::progress::silent()) const;

private:
    struct FromKeystore {
        crypto::SecretKey key;
        std::string path;
    };
    std::variant<MnemonicKeysParams, FromKeystore> source_;
};

}  // namespace quelvar::key_source
