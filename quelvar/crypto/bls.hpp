#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "quelvar/crypto/crypto.hpp"
#include "quelvar/parallel.hpp"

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

// One signature to check, as bytes: the spans must stay valid while it is checked.
struct SignatureSet {
    std::span<const std::uint8_t> pubkey;
    std::span<const std::uint8_t> message;
    std::span<const std::uint8_t> signature;
};

// What checking one set found: Verify accepts it; or KeyValidate refuses the public key; or,
// with a public key, Verify refuses the set (the signature is no point of G2, or does not
// verify).
enum class SignatureCheck : std::uint8_t { valid, bad_pubkey, bad_signature };

// The check of every set, in order, each as KeyValidate and Verify answer it, for about half the
// work of Verify: the sets are checked in groups, each group as one random linear combination of
// its pairing equations (one scalar of 64 bits per set, drawn from `seed`), which fails, but for
// a chance of 2^-64, when any signature of the group does not verify; the sets of a group that
// fails are then checked one by one. The groups are spread over the executor, and on_done(k)
// hears of set k once its answer is known, on the calling thread. A fresh random seed for every
// call keeps the scalars unknown to whoever made the signatures.
std::vector<SignatureCheck> check_signatures(std::span<const SignatureSet> sets, std::span<const std::uint8_t, 32> seed,
                                             const parallel::OnDone& on_done = {});

namespace detail {
// Whether the random linear combination of the sets' equations holds, with the scalars of
// check_signatures for sets first, first + 1, ...; false when a set does not even decode.
bool combination_holds(std::span<const SignatureSet> sets, std::span<const std::uint8_t, 32> seed, std::size_t first);
}  // namespace detail

}  // namespace quelvar::crypto::bls
