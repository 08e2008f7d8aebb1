#include "quelvar/crypto/bls.hpp"

#include <blst.h>

#include <algorithm>
#include <cstring>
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

const std::uint8_t* dst_bytes() { return reinterpret_cast<const std::uint8_t*>(DST.data()); }

// A public key that KeyValidate accepts: decompressed, not the point at infinity, in G1.
bool decode_pubkey(std::span<const std::uint8_t> pubkey, blst_p1_affine& point) {
    return pubkey.size() == 48 && blst_p1_uncompress(&point, pubkey.data()) == BLST_SUCCESS &&
           !blst_p1_affine_is_inf(&point) && blst_p1_affine_in_g1(&point);
}

// A signature that can verify: decompressed, in G2, and not the point at infinity, which only
// verifies for a message that hashes to infinity too (a chance of about 2^-255).
bool decode_signature(std::span<const std::uint8_t> signature, blst_p2_affine& point) {
    return signature.size() == 96 && blst_p2_uncompress(&point, signature.data()) == BLST_SUCCESS &&
           !blst_p2_affine_is_inf(&point) && blst_p2_affine_in_g2(&point);
}

bool core_verify(const blst_p1_affine& pk, const blst_p2_affine& sig, std::span<const std::uint8_t> message) {
    return blst_core_verify_pk_in_g1(&pk, &sig, true, message.data(), message.size(), dst_bytes(), DST.size(), nullptr,
                                     0) == BLST_SUCCESS;
}

// The scalar of set k: the first 64 bits of SHA-256(seed || k), little-endian as the curve
// library reads scalars, and never zero.
std::array<std::uint8_t, 8> combination_scalar(std::span<const std::uint8_t, 32> seed, std::uint64_t k) {
    std::array<std::uint8_t, 40> input{};
    std::copy(seed.begin(), seed.end(), input.begin());
    for (std::size_t b = 0; b < 8; ++b) input[32 + b] = static_cast<std::uint8_t>(k >> (8 * b));
    const auto digest = crypto::SHA256(input);
    std::array<std::uint8_t, 8> scalar{};
    std::copy_n(digest.begin(), scalar.size(), scalar.begin());
    if (std::all_of(scalar.begin(), scalar.end(), [](std::uint8_t b) { return b == 0; })) scalar[0] = 1;
    return scalar;
}

// Whether every set of the group verifies, checked as one equation: with a random r_k per set,
//   e(G1, sum of r_k * signature_k) == product of e(r_k * pubkey_k, H(message_k)),
// which the sets' own equations imply, and which a set whose own equation fails breaks but for
// a chance of 2^-64. The points are decoded and in their groups already.
bool live_combination_holds(std::span<const SignatureSet> sets, std::span<const std::size_t> live,
                            std::span<const blst_p1_affine> pks, std::span<const blst_p2_affine> sigs,
                            std::span<const std::uint8_t, 32> seed, std::size_t first) {
    std::vector<std::array<std::uint8_t, 8>> scalars;
    std::vector<const blst_p2_affine*> sig_points;
    std::vector<const std::uint8_t*> scalar_bytes;
    scalars.reserve(live.size() + 1);
    for (const std::size_t i : live) scalars.push_back(combination_scalar(seed, first + i));
    for (std::size_t j = 0; j < live.size(); ++j) {
        sig_points.push_back(&sigs[live[j]]);
        scalar_bytes.push_back(scalars[j].data());
    }
    // The library reads one scalar ahead of the one it works on: a null entry after the last
    // tells it to step on in the same storage, where a zero scalar follows.
    scalars.emplace_back();
    scalar_bytes.push_back(nullptr);
    // The sum of the scaled signatures at once (Pippenger's method), far cheaper than one
    // multiplication each.
    std::vector<limb_t> scratch(blst_p2s_mult_pippenger_scratch_sizeof(live.size()) / sizeof(limb_t) + 1);
    blst_p2 sum;
    blst_p2s_mult_pippenger(&sum, sig_points.data(), live.size(), scalar_bytes.data(), 64, scratch.data());
    blst_p2_affine sum_affine;
    blst_p2_to_affine(&sum_affine, &sum);
    blst_fp12 signatures_side;
    blst_aggregated_in_g2(&signatures_side, &sum_affine);

    std::vector<limb_t> context(blst_pairing_sizeof() / sizeof(limb_t) + 1);
    auto* pairing = reinterpret_cast<blst_pairing*>(context.data());
    blst_pairing_init(pairing, true, dst_bytes(), DST.size());
    for (std::size_t j = 0; j < live.size(); ++j) {
        const SignatureSet& set = sets[live[j]];
        blst_p1 scaled;
        blst_p1_from_affine(&scaled, &pks[live[j]]);
        blst_p1_mult(&scaled, &scaled, scalars[j].data(), 64);
        blst_p1_affine scaled_affine;
        blst_p1_to_affine(&scaled_affine, &scaled);
        if (blst_pairing_aggregate_pk_in_g1(pairing, &scaled_affine, nullptr, set.message.data(), set.message.size(),
                                            nullptr, 0) != BLST_SUCCESS) {
            return false;
        }
    }
    blst_pairing_commit(pairing);
    return blst_pairing_finalverify(pairing, &signatures_side);
}

// The checks of one group of sets, the first of which is set `first` of the call.
std::vector<SignatureCheck> check_group(std::span<const SignatureSet> sets, std::span<const std::uint8_t, 32> seed,
                                        std::size_t first) {
    std::vector<SignatureCheck> checks(sets.size(), SignatureCheck::valid);
    std::vector<blst_p1_affine> pks(sets.size());
    std::vector<blst_p2_affine> sigs(sets.size());
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (!decode_pubkey(sets[i].pubkey, pks[i])) {
            checks[i] = SignatureCheck::bad_pubkey;
        } else if (!decode_signature(sets[i].signature, sigs[i])) {
            checks[i] = SignatureCheck::bad_signature;
        } else {
            live.push_back(i);
        }
    }
    if (live.empty() || live_combination_holds(sets, live, pks, sigs, seed, first)) return checks;
    // Some signature of the group does not verify: each is checked on its own.
    for (const std::size_t i : live) {
        if (!core_verify(pks[i], sigs[i], sets[i].message)) checks[i] = SignatureCheck::bad_signature;
    }
    return checks;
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
    blst_p1_affine pk;
    blst_p2_affine sig;
    return decode_pubkey(pubkey, pk) && decode_signature(signature, sig) && core_verify(pk, sig, message);
}

bool detail::combination_holds(std::span<const SignatureSet> sets, std::span<const std::uint8_t, 32> seed,
                               std::size_t first) {
    std::vector<blst_p1_affine> pks(sets.size());
    std::vector<blst_p2_affine> sigs(sets.size());
    std::vector<std::size_t> all(sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (!decode_pubkey(sets[i].pubkey, pks[i]) || !decode_signature(sets[i].signature, sigs[i])) return false;
        all[i] = i;
    }
    return live_combination_holds(sets, all, pks, sigs, seed, first);
}

std::vector<SignatureCheck> check_signatures(std::span<const SignatureSet> sets, std::span<const std::uint8_t, 32> seed,
                                             const parallel::OnDone& on_done) {
    // Groups large enough that the combination's fixed cost (a pairing and a final
    // exponentiation) is small beside them, and enough of them to keep every worker busy.
    constexpr std::size_t LARGEST_GROUP = 128;
    const std::size_t workers = parallel::worker_count();
    const std::size_t size = std::clamp<std::size_t>((sets.size() + 4 * workers - 1) / (4 * workers), 1, LARGEST_GROUP);
    const std::size_t groups = (sets.size() + size - 1) / size;
    const auto group = [&](std::size_t g) { return sets.subspan(g * size, std::min(size, sets.size() - g * size)); };
    const auto checked = parallel::map(
        groups, [&](std::size_t g) { return check_group(group(g), seed, g * size); },
        [&](std::size_t g) {
            if (!on_done) return;
            for (std::size_t k = g * size; k < g * size + group(g).size(); ++k) on_done(k);
        });
    std::vector<SignatureCheck> all;
    all.reserve(sets.size());
    for (const auto& checks : checked) all.insert(all.end(), checks.begin(), checks.end());
    return all;
}

}  // namespace quelvar::crypto::bls
