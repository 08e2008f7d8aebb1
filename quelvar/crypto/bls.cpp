/*
 * Derives public keys and signatures from secret keys and checks such bytes, through blst. SkToPk
 * and Sign pass their key through one range check, scalar_of, which throws; KeyValidate and Verify
 * answer false instead. No state is kept between calls.
 */
#include "quelvar/crypto/bls.hpp"

#include <blst.h>

#include <string_view>

#include "quelvar/exceptions.hpp"

namespace quelvar::crypto::bls {

namespace {

// Mixed into the message hash by both Sign and Verify, so changing it makes earlier signatures
// fail.
constexpr std::string_view DST = "BLS_SIG_BLS12381G2_XMD:SHA-256_SSWU_RO_POP_";

// The scalar of a 32-byte big-endian secret key; throws unless it lies in [1, r).
crypto::Wiped<blst_scalar> scalar_of(const crypto::SecretKey& sk) {
    crypto::Wiped<blst_scalar> scalar;
    blst_scalar_from_bendian(&scalar.value, sk.value.data());
    // Loading does not reduce, so zero, r and larger values arrive here unchanged and are refused.
    if (!blst_sk_check(&scalar.value)) {
        throw exceptions::ArgumentError("The secret key is not a whole number in [1, r).");
    }
    return scalar;
}

}  // namespace

crypto::SecretKey mod_r(std::span<const std::uint8_t> x) {
    crypto::Wiped<blst_scalar> scalar;
    // Reduces while loading: r + 5 becomes 5, and r becomes 0, which scalar_of would refuse later.
    blst_scalar_from_be_bytes(&scalar.value, x.data(), x.size());
    crypto::SecretKey out;
    blst_bendian_from_scalar(out.value.data(), &scalar.value);
    return out;
}

PublicKey SkToPk(const crypto::SecretKey& sk) {
    const auto scalar = scalar_of(sk);
    blst_p1 point;
    blst_sk_to_pk_in_g1(&point, &scalar.value);
    PublicKey out{};
    blst_p1_compress(out.data(), &point);
    return out;
}

Signature Sign(const crypto::SecretKey& sk, std::span<const std::uint8_t> message) {
    const auto scalar = scalar_of(sk);
    blst_p2 hash;
    blst_hash_to_g2(&hash, message.data(), message.size(), reinterpret_cast<const std::uint8_t*>(DST.data()),
                    DST.size(), nullptr, 0);
    blst_p2 point;
    blst_sign_pk_in_g1(&point, &hash, &scalar.value);
    Signature out{};
    blst_p2_compress(out.data(), &point);
    return out;
}

bool KeyValidate(std::span<const std::uint8_t> pubkey) {
    // blst reads 48 bytes through a bare pointer, so the length is settled first.
    if (pubkey.size() != 48) return false;
    blst_p1_affine pk;
    if (blst_p1_uncompress(&pk, pubkey.data()) != BLST_SUCCESS) return false;
    // Decompression proves only that the point is on the curve; infinity belongs to G1 and needs
    // its own test.
    return !blst_p1_affine_is_inf(&pk) && blst_p1_affine_in_g1(&pk);
}

bool Verify(std::span<const std::uint8_t> pubkey, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) {
    if (pubkey.size() != 48 || signature.size() != 96) return false;
    blst_p1_affine pk;
    blst_p2_affine sig;
    if (blst_p1_uncompress(&pk, pubkey.data()) != BLST_SUCCESS) return false;
    if (blst_p1_affine_is_inf(&pk) || !blst_p1_affine_in_g1(&pk)) return false;
    if (blst_p2_uncompress(&sig, signature.data()) != BLST_SUCCESS) return false;
    if (!blst_p2_affine_in_g2(&sig)) return false;
    // The flag true selects hash-to-curve, matching blst_hash_to_g2 in Sign.
    return blst_core_verify_pk_in_g1(&pk, &sig, true, message.data(), message.size(),
                                     reinterpret_cast<const std::uint8_t*>(DST.data()), DST.size(), nullptr,
                                     0) == BLST_SUCCESS;
}

}  // namespace quelvar::crypto::bls
