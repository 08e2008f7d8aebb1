/*
 * Computes BLS secret keys from the top of the tree down, with HKDF_mod_r as the last step for
 * master and child alike. The master key feeds it the seed. A child feeds it a digest of the
 * parent instead: the parent key and its complement are each expanded into Lamport chunks, the
 * chunks are hashed one by one, and the digests are hashed together. Nothing is kept between
 * calls, so equal inputs give equal keys. Seed length and index range are checked in the two
 * public functions.
 */
#include "quelvar/key_handling/key_derivation/tree.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/exceptions.hpp"

namespace quelvar::key_handling::key_derivation::tree {

namespace crypto = quelvar::crypto;
namespace bls = quelvar::crypto::bls;

namespace {

constexpr std::size_t LAMPORT_CHUNKS = 255;
constexpr std::size_t CHUNK_SIZE = 32;
constexpr std::uint64_t HKDF_MOD_R_LENGTH = 48;
constexpr std::int64_t INDEX_LIMIT = std::int64_t{1} << 32;

bool is_zero(const crypto::SecretKey& key) {
    return std::all_of(key.value.begin(), key.value.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

namespace detail {

crypto::SecretKey HKDF_mod_r(std::span<const std::uint8_t> IKM, std::span<const std::uint8_t> key_info) {
    // Copied because a zero byte has to follow the key material; without it every derived key
    // would change.
    crypto::SecretBytes ikm(IKM.begin(), IKM.end());
    ikm.push_back(0);
    crypto::Bytes info(key_info.begin(), key_info.end());
    // The output length as two big-endian bytes, 0x00 0x30 for 48. With the default empty key_info
    // these two bytes are the whole of info.
    info.push_back(0);
    info.push_back(static_cast<std::uint8_t>(HKDF_MOD_R_LENGTH));
    // The salt is hashed before its first use and again before every retry, so a retry after a
    // zero key never feeds HKDF the same input twice.
    auto salt = crypto::SHA256(std::string_view("BLS-SIG-KEYGEN-SALT-"));
    for (;;) {
        // 48 bytes are drawn for a 32-byte key so that reduction modulo r leaves only a negligible
        // bias.
        const auto okm = crypto::HKDF({.salt = salt, .IKM = ikm, .L = HKDF_MOD_R_LENGTH, .info = info});
        auto SK = bls::mod_r(okm);
        if (!is_zero(SK)) return SK;
        salt = crypto::SHA256(salt);
    }
}

Secret32 flip_bits_256(std::span<const std::uint8_t, 32> input) {
    Secret32 flipped;
    std::transform(input.begin(), input.end(), flipped.value.begin(),
                   [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
    return flipped;
}

crypto::SecretBytes IKM_to_lamport_SK(std::span<const std::uint8_t> IKM, std::span<const std::uint8_t> salt) {
    return crypto::HKDF({.salt = salt, .IKM = IKM, .L = LAMPORT_CHUNKS * CHUNK_SIZE, .info = {}});
}

Secret32 parent_SK_to_lamport_PK(const crypto::SecretKey& parent_SK, std::uint32_t index) {
    // Big-endian, so index 3600 (0x0E10) gives the salt 00 00 0E 10.
    const std::array<std::uint8_t, 4> salt = {static_cast<std::uint8_t>(index >> 24),
                                              static_cast<std::uint8_t>(index >> 16),
                                              static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
    const auto not_IKM = flip_bits_256(parent_SK.value);
    crypto::SecretBytes digests;
    digests.reserve(2 * LAMPORT_CHUNKS * CHUNK_SIZE);
    // One context for the 511 hashes: a context per hash would take and give back a reference
    // to the digest each time, which threads deriving side by side contend for.
    crypto::Sha256 hasher;
    // The parent's 255 digests must come before the complement's, since the final hash depends on
    // their order. Together they fill the reserved 510 * 32 = 16320 bytes.
    for (const auto* IKM : {&parent_SK.value, &not_IKM.value}) {
        const auto lamport = IKM_to_lamport_SK(*IKM, salt);
        for (std::size_t k = 0; k < LAMPORT_CHUNKS; ++k) {
            Secret32 digest;
            digest.value = hasher.digest(std::span(lamport).subspan(k * CHUNK_SIZE, CHUNK_SIZE));
            digests.insert(digests.end(), digest.value.begin(), digest.value.end());
        }
    }
    Secret32 compressed;
    compressed.value = hasher.digest(digests);
    return compressed;
}

exceptions::RangeError index_out_of_range(std::string_view index) {
    return exceptions::RangeError(
        "`index` should be greater than or equal to  0 and less than 2**32. Got index=" + std::string(index) + ".");
}

}  // namespace detail

crypto::SecretKey derive_child_SK(const crypto::SecretKey& parent_SK, std::int64_t index) {
    // Tested at 64 bits, before the cast below: 2**32 would wrap to 0 there and give the key of
    // child 0.
    if (index < 0 || index >= INDEX_LIMIT) throw detail::index_out_of_range(std::to_string(index));
    const auto lamport_PK = detail::parent_SK_to_lamport_PK(parent_SK, static_cast<std::uint32_t>(index));
    return detail::HKDF_mod_r(lamport_PK.value);
}

crypto::SecretKey derive_master_SK(std::span<const std::uint8_t> seed) {
    if (seed.size() < 32) {
        throw exceptions::ArgumentError("`len(seed)` should be greater than or equal to 32. Got " +
                                        std::to_string(seed.size()) + ".");
    }
    return detail::HKDF_mod_r(seed);
}

}  // namespace quelvar::key_handling::key_derivation::tree
