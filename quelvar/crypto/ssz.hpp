#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quelvar/crypto/crypto.hpp"

// The fixed-size SSZ containers that are signed, their hash_tree_root, and the signing
// domains and roots built from them.
namespace quelvar::crypto::ssz {

using Root = std::array<std::uint8_t, 32>;

// hash_tree_root of a byte vector: zero-filled to 32 bytes, or chunked and merkleized.
Root hash_tree_root_of_bytes(std::span<const std::uint8_t> bytes);
// hash_tree_root of a uint64: its 8 bytes little-endian, zero-filled to 32.
Root hash_tree_root_of_uint64(std::uint64_t value);
// The pairwise SHA-256 reduction of `chunks`, extended with zero chunks to a power of two.
Root merkleize(std::vector<Root> chunks);

// Each constructor takes the fields in declaration order and throws ArgumentError when a byte
// vector has the wrong length.
struct SigningData {
    std::array<std::uint8_t, 32> object_root;
    std::array<std::uint8_t, 32> domain;
    SigningData(std::span<const std::uint8_t> object_root_, std::span<const std::uint8_t> domain_);
    Root hash_tree_root() const;
};

struct ForkData {
    std::array<std::uint8_t, 4> current_version;
    std::array<std::uint8_t, 32> genesis_validators_root;
    ForkData(std::span<const std::uint8_t> current_version_, std::span<const std::uint8_t> genesis_validators_root_);
    Root hash_tree_root() const;
};

struct DepositMessage {
    std::array<std::uint8_t, 48> pubkey;
    std::array<std::uint8_t, 32> withdrawal_credentials;
    std::uint64_t amount;
    DepositMessage(std::span<const std::uint8_t> pubkey_, std::span<const std::uint8_t> withdrawal_credentials_,
                   std::uint64_t amount_);
    Root hash_tree_root() const;
};

struct DepositData {
    std::array<std::uint8_t, 48> pubkey;
    std::array<std::uint8_t, 32> withdrawal_credentials;
    std::uint64_t amount;
    std::array<std::uint8_t, 96> signature;
    DepositData(std::span<const std::uint8_t> pubkey_, std::span<const std::uint8_t> withdrawal_credentials_,
                std::uint64_t amount_, std::span<const std::uint8_t> signature_);
    Root hash_tree_root() const;
};

struct BLSToExecutionChange {
    std::uint64_t validator_index;
    std::array<std::uint8_t, 48> from_bls_pubkey;
    std::array<std::uint8_t, 20> to_execution_address;
    BLSToExecutionChange(std::uint64_t validator_index_, std::span<const std::uint8_t> from_bls_pubkey_,
                         std::span<const std::uint8_t> to_execution_address_);
    Root hash_tree_root() const;
};

struct SignedBLSToExecutionChange {
    BLSToExecutionChange message;
    std::array<std::uint8_t, 96> signature;
    SignedBLSToExecutionChange(BLSToExecutionChange message_, std::span<const std::uint8_t> signature_);
    Root hash_tree_root() const;
};

// A validator's request to leave the active set from `epoch` on.
struct VoluntaryExit {
    std::uint64_t epoch;
    std::uint64_t validator_index;
    VoluntaryExit(std::uint64_t epoch_, std::uint64_t validator_index_);
    Root hash_tree_root() const;
};

struct SignedVoluntaryExit {
    VoluntaryExit message;
    std::array<std::uint8_t, 96> signature;
    SignedVoluntaryExit(VoluntaryExit message_, std::span<const std::uint8_t> signature_);
    Root hash_tree_root() const;
};

// Signing domain types.
inline constexpr std::array<std::uint8_t, 4> DOMAIN_DEPOSIT = {0x03, 0x00, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 4> DOMAIN_VOLUNTARY_EXIT = {0x04, 0x00, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 4> DOMAIN_BLS_TO_EXECUTION_CHANGE = {0x0a, 0x00, 0x00, 0x00};
inline constexpr std::array<std::uint8_t, 32> ZERO_BYTES32 = {};

// Throws ArgumentError "Fork version should be in 4 bytes. Got {length}." for another length.
Root compute_fork_data_root(std::span<const std::uint8_t> current_version,
                            std::span<const std::uint8_t> genesis_validators_root);
Root compute_deposit_fork_data_root(std::span<const std::uint8_t> current_version);
// DOMAIN_DEPOSIT followed by the first 28 bytes of the deposit fork-data root.
Root compute_deposit_domain(std::span<const std::uint8_t> fork_version);
// DOMAIN_BLS_TO_EXECUTION_CHANGE followed by the first 28 bytes of the fork-data root.
Root compute_bls_to_execution_change_domain(std::span<const std::uint8_t> fork_version,
                                            std::span<const std::uint8_t> genesis_validators_root);
// DOMAIN_VOLUNTARY_EXIT followed by the first 28 bytes of the fork-data root; `fork_version` is
// the chain's exit fork version.
Root compute_voluntary_exit_domain(std::span<const std::uint8_t> fork_version,
                                   std::span<const std::uint8_t> genesis_validators_root);
// hash_tree_root of SigningData(object_root, domain); throws ArgumentError
// "Domain should be in 32 bytes. Got {length}." for another domain length.
Root compute_signing_root(const Root& object_root, std::span<const std::uint8_t> domain);
template <class Container>
Root compute_signing_root(const Container& ssz_object, std::span<const std::uint8_t> domain) {
    return compute_signing_root(ssz_object.hash_tree_root(), domain);
}

}  // namespace quelvar::crypto::ssz
