#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "quelvar/crypto/crypto.hpp"

// BLS signatures over BLS12-381 in the proof-of-possession ciphersuite: public keys in G1
// (48 bytes), signatures in G2 (96 bytes). The only module that talks to the curve library.
namespace quelvar::crypto::bls {

using PublicKey = std::array<std::uint8_t, 48>;
using Signature = std::array<std::uint8_t, 96>;

// The order r of the BLS12-381 groups, big-endian.
inline constexpr std::array<std::uint8_t, 32> CURVE_ORDER = {
    0x73, 0xed, 0xa7, 0x53, 0x29, 0x9d, 0x7d, 0x48, 0x33, 0x39, 0xd8, 0x08, 0x09, 0xa1, 0xd8, 0x05,
    0x53, 0xbd, 0xa4, 0x02, 0xff, 0xfe, 0x5b, 0xfe, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01};

// The big-endian number `x` (any length) reduced modulo r, as 32 bytes big-endian.
crypto::SecretKey mod_r(std::span<const std::uint8_t> x);

// The public key of `sk`; throws ArgumentError unless 0 < sk < r.
PublicKey SkToPk(const crypto::SecretKey& sk);

// The deterministic signature of `message` under `sk`; throws ArgumentError unless 0 < sk < r.
Signature Sign(const crypto::SecretKey& sk, std::span<const std::uint8_t> message);

// True when `pubkey` is a public key: 48 bytes that decompress to a point of G1 other than the
// point at infinity.
bool KeyValidate(std::span<const std::uint8_t> pubkey);

// True when `signature` is a valid signature of `message` under `pubkey`. Bytes of the wrong
// length, bytes that are not a point, points outside their group and the point at infinity
// as public key all answer false.
bool Verify(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature);

}  // namespace quelvar::crypto::bls
