#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "quelvar/crypto/crypto.hpp"
#include "quelvar/exceptions.hpp"

// The BLS key-tree derivation standard: a master secret key from a seed and, through a
// Lamport key pair of the parent, the child secret key at any index. Keys are 32 bytes,
// big-endian, in [1, r).
namespace quelvar::key_handling::key_derivation::tree {

// The master secret key of `seed`; throws ArgumentError for a seed shorter than 32 bytes.
crypto::SecretKey derive_master_SK(std::span<const std::uint8_t> seed);

// The child of `parent_SK` at `index`; throws RangeError unless 0 <= index < 2**32.
crypto::SecretKey derive_child_SK(const crypto::SecretKey& parent_SK, std::int64_t index);

namespace detail {

// A 32-byte value held in wiped memory (a complemented key, a compressed Lamport public key).
using Secret32 = crypto::Wiped<std::array<std::uint8_t, 32>>;

// HKDF output of `IKM` reduced modulo r, retried with a re-hashed salt until it is not 0.
crypto::SecretKey HKDF_mod_r(std::span<const std::uint8_t> IKM, std::span<const std::uint8_t> key_info = {});

// The 32-byte compressed Lamport public key of `parent_SK` at `index`.
Secret32 parent_SK_to_lamport_PK(const crypto::SecretKey& parent_SK, std::uint32_t index);

// 255 Lamport chunks of 32 bytes, one after the other (8160 bytes).
crypto::SecretBytes IKM_to_lamport_SK(std::span<const std::uint8_t> IKM, std::span<const std::uint8_t> salt);

// All 256 bits of `input` complemented.
Secret32 flip_bits_256(std::span<const std::uint8_t, 32> input);

// The error of derive_child_SK for an index given as decimal text, for callers that hold
// indices too large for std::int64_t.
exceptions::RangeError index_out_of_range(std::string_view index);

}  // namespace detail

}  // namespace quelvar::key_handling::key_derivation::tree
