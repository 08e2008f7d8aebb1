/*
 * Turns a mnemonic or an opened keystore into the keys of validators. KeySource holds one of the
 * two, and keys() branches on which: a keystore's key is wrapped as it is, while a mnemonic goes
 * through coin_type_key once and then through validator_keys for each index in parallel. Both ways
 * end in ValidatorKeys, which computes its public keys on construction. Only the mnemonic way
 * supplies a withdrawal key.
 */
#include "quelvar/key_source.hpp"

#include <limits>
#include <string>
#include <utility>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/key_derivation/path.hpp"
#include "quelvar/key_handling/key_derivation/tree.hpp"
#include "quelvar/parallel.hpp"
#include "quelvar/protocol/constants.hpp"

namespace quelvar::key_source {

namespace bls = crypto::bls;
namespace path = key_handling::key_derivation::path;
namespace progress = os::progress;
namespace tree = key_handling::key_derivation::tree;

namespace {

constexpr std::string_view COIN_TYPE_PATH = "m/12381/3600";

}  // namespace

ValidatorKeys::ValidatorKeys(std::string signing_key_path, const crypto::SecretKey& signing_sk,
                             const crypto::SecretKey* withdrawal_sk)
    : signing_key_path_(std::move(signing_key_path)),
      signing_sk_(signing_sk),
      signing_pk_(bls::SkToPk(signing_sk)),
      has_withdrawal_sk_(withdrawal_sk) {
    // The key is copied, so the caller's may be a local, as it is in validator_keys. For null,
    // both withdrawal members keep their initial values, and has_withdrawal_sk_ stops the
    // accessors from handing those out as keys.
    if (withdrawal_sk) {
        withdrawal_sk_ = *withdrawal_sk;
        withdrawal_pk_ = bls::SkToPk(withdrawal_sk_);
    }
}

const crypto::SecretKey& ValidatorKeys::withdrawal_sk() const {
    if (!has_withdrawal_sk_) throw exceptions::ArgumentError("A keystore holds no withdrawal key.");
    return withdrawal_sk_;
}

const crypto::bls::PublicKey& ValidatorKeys::withdrawal_pk() const {
    if (!has_withdrawal_sk_) throw exceptions::ArgumentError("A keystore holds no withdrawal key.");
    return withdrawal_pk_;
}

std::array<std::uint8_t, 32> bls_withdrawal_credentials(const crypto::SecretKey& withdrawal_sk) {
    return bls_withdrawal_credentials(bls::SkToPk(withdrawal_sk));
}

std::array<std::uint8_t, 32> bls_withdrawal_credentials(const crypto::bls::PublicKey& withdrawal_pk) {
    std::array<std::uint8_t, 32> credentials = crypto::SHA256(withdrawal_pk);
    // Overwrites the first byte of the hash, so only its other 31 bytes tie the credentials to the
    // public key.
    credentials[0] = protocol::constants::BLS_WITHDRAWAL_PREFIX;
    return credentials;
}

crypto::SecretKey coin_type_key(std::string_view mnemonic, std::string_view mnemonic_password) {
    return path::mnemonic_and_path_to_key(
        {.mnemonic = mnemonic, .path = COIN_TYPE_PATH, .password = mnemonic_password});
}

ValidatorKeys validator_keys(const ValidatorKeyParams& params) {
    const std::string withdrawal_key_path = std::string(COIN_TYPE_PATH) + "/" + std::to_string(params.index) + "/0";
    crypto::SecretKey withdrawal_sk;
    // Starting from the shared key leaves two derivations: for index 5, child 5 and then its child
    // 0, which is m/12381/3600/5/0. An index above the std::int64_t maximum cannot be passed to
    // derive_child_SK, so it takes the text path, where path_to_nodes throws the RangeError.
    // Indices from 2**32 up to that maximum are refused by derive_child_SK itself.
    if (params.coin_type_key && params.index <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        withdrawal_sk = tree::derive_child_SK(
            tree::derive_child_SK(*params.coin_type_key, static_cast<std::int64_t>(params.index)), 0);
    } else {
        withdrawal_sk = path::mnemonic_and_path_to_key(
            {.mnemonic = params.mnemonic, .path = withdrawal_key_path, .password = params.mnemonic_password});
    }
    // The signing key's path is the withdrawal key's with one more level, 0.
    return ValidatorKeys(withdrawal_key_path + "/0", tree::derive_child_SK(withdrawal_sk, 0), &withdrawal_sk);
}

KeySource::KeySource(const MnemonicKeysParams& params) : source_(params) {
    // Refused here so that count() is at least 1 for either kind of source.
    if (params.count == 0) throw exceptions::ArgumentError("A key source needs at least one validator.");
}

KeySource::KeySource(const key_handling::keystore_input::Opened& opened, std::string_view signing_key_path)
    : source_(FromKeystore{.key = opened.key, .path = std::string(signing_key_path)}) {}

std::uint64_t KeySource::count() const {
    const auto* mnemonic = std::get_if<MnemonicKeysParams>(&source_);
    return mnemonic ? mnemonic->count : 1;
}

std::vector<ValidatorKeys> KeySource::keys(progress::Reporter& reporter) const {
    // Returns before a Phase exists, so the reporter is not touched for a keystore. The null
    // pointer marks the withdrawal key as absent.
    if (const auto* keystore = std::get_if<FromKeystore>(&source_)) {
        return {ValidatorKeys(keystore->path, keystore->key, nullptr)};
    }
    const auto& params = std::get<MnemonicKeysParams>(source_);
    const auto count = static_cast<std::size_t>(params.count);
    progress::Phase phase(reporter, progress::Step::key_creation, count);
    // The levels every validator shares, and the seed below them, are derived once.
    const crypto::SecretKey shared = coin_type_key(params.mnemonic, params.mnemonic_password);
    parallel::CompletedPrefix prefix(count);
    return parallel::map(
        count,
        [&](std::size_t k) {
            // With start_index 10, k = 2 derives validator 12. The tasks share one pointer to a
            // local of this function, which must stay alive until parallel::map has returned.
            return validator_keys({.mnemonic = params.mnemonic,
                                   .mnemonic_password = params.mnemonic_password,
                                   .index = params.start_index + k,
                                   .coin_type_key = &shared});
        },
        progress::prefix_progress(phase, prefix));
}

std::vector<crypto::SecretKey> KeySource::signing_keys(progress::Reporter& reporter) const {
    std::vector<crypto::SecretKey> signing;
    // Runs the whole of keys(), public and withdrawal keys included, and keeps copies of the
    // signing keys alone, so it costs no less than keys() and throws the same errors.
    for (const auto& validator : keys(reporter)) signing.push_back(validator.signing_sk());
    return signing;
}

}  // namespace quelvar::key_source
