/*
 * Tests signing, verifying, reduction modulo the curve order and the batch check of many
 * signatures. Single operations are compared with vectors loaded from a JSON file, then given
 * damaged input: Verify must answer false, while SkToPk and Sign must throw for a key out of
 * range. The batch tests take honest triples from SignedSets, damage copies of them, pack these
 * with sets_of and compare check_signatures with one_by_one, which asks KeyValidate and Verify
 * about each set. The batch expectations therefore rest on the single checks being right. The last
 * test calls the random combination directly.
 */
#include "quelvar/crypto/bls.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quelvar/exceptions.hpp"
#include "tests/support/vectors.hpp"

namespace bls = quelvar::crypto::bls;
namespace crypto = quelvar::crypto;
using quelvar::tests::hex;
using quelvar::tests::hex_of;

namespace {

// The hex must decode to no more bytes than sk.value holds, since std::copy does not check the
// destination. Bytes fill from the front, so a full-length, big-endian key is expected.
crypto::SecretKey key_of(const nlohmann::json& value) {
    crypto::SecretKey sk;
    const auto bytes = hex(value);
    std::copy(bytes.begin(), bytes.end(), sk.value.begin());
    return sk;
}

}  // namespace

TEST(Bls, SignatureVectors) {
    const auto vectors = quelvar::tests::load_vectors("crypto/bls/bls-pop-sign.json");
    for (const auto& c : vectors["cases"]) {
        SCOPED_TRACE(c["message"].get<std::string>());
        const auto sk = key_of(c["privkey"]);
        const auto message = hex(c["message"]);
        const auto pk = bls::SkToPk(sk);
        const auto sig = bls::Sign(sk, message);
        EXPECT_EQ(hex_of(pk), c["pubkey"]);
        EXPECT_EQ(hex_of(sig), c["signature"]);
        EXPECT_TRUE(bls::Verify(pk, message, sig));

        // Each of these must answer false, never crash.
        auto other_message = message;
        // Needs a non-empty message, as every vector must have.
        other_message[0] ^= 1;
        EXPECT_FALSE(bls::Verify(pk, other_message, sig));
        auto flipped_sig = sig;
        // Byte 95 ends the encoding, away from the flag bits in byte 0, so the damage falls on the
        // coordinate and not on the format flags. The same holds for byte 47 of the public key.
        flipped_sig[95] ^= 1;
        EXPECT_FALSE(bls::Verify(pk, message, flipped_sig));
        auto flipped_pk = pk;
        flipped_pk[47] ^= 1;
        EXPECT_FALSE(bls::Verify(flipped_pk, message, sig));
        // One byte short: a wrong length has to give false too, without a read past the end of the
        // span.
        EXPECT_FALSE(bls::Verify(std::span(pk).first(47), message, sig));
        EXPECT_FALSE(bls::Verify(pk, message, std::span(sig).first(95)));
    }
}

TEST(Bls, VerifyRejectsInfinityAndNonPoints) {
    crypto::SecretKey sk;
    sk.value[31] = 7;
    const crypto::Bytes message(32, 0x42);
    const auto pk = bls::SkToPk(sk);
    const auto sig = bls::Sign(sk, message);
    // The baseline: with this triple known to verify, each false below can only come from the
    // argument that was replaced. ASSERT ends the test here if that does not hold.
    ASSERT_TRUE(bls::Verify(pk, message, sig));

    // The compressed points at infinity: flag bits 0xc0 and zeros.
    std::array<std::uint8_t, 48> pk_infinity{};
    pk_infinity[0] = 0xc0;
    std::array<std::uint8_t, 96> sig_infinity{};
    sig_infinity[0] = 0xc0;
    EXPECT_FALSE(bls::Verify(pk_infinity, message, sig));
    // With both points at infinity the two sides of the pairing equation are equal for any
    // message, so the equation alone would accept this pair. Only an explicit refusal of the
    // infinite public key makes it false.
    EXPECT_FALSE(bls::Verify(pk_infinity, message, sig_infinity));
    EXPECT_FALSE(bls::Verify(pk, message, sig_infinity));
    // Bytes that decode to no point at all.
    EXPECT_FALSE(bls::Verify(std::array<std::uint8_t, 48>{}, message, sig));
    std::array<std::uint8_t, 48> garbage_pk;
    // 0xff sets the infinity flag while the remaining bits are not zero, which is no valid
    // encoding.
    garbage_pk.fill(0xff);
    EXPECT_FALSE(bls::Verify(garbage_pk, message, sig));
    std::array<std::uint8_t, 96> garbage_sig;
    // 0xab sets the compression flag and leaves the infinity flag clear, so the flags pass. The
    // second 48 bytes, 0xabab..., exceed the field modulus, which begins 0x1a01, so decoding still
    // fails.
    garbage_sig.fill(0xab);
    EXPECT_FALSE(bls::Verify(pk, message, garbage_sig));
}

// Valid keys run from 1 to r - 1. The two nearest values outside are tried, 0 through SkToPk and r
// itself through Sign, and both must throw instead of returning a result.
TEST(Bls, SecretKeyMustLieInRange) {
    crypto::SecretKey zero;
    EXPECT_THROW(bls::SkToPk(zero), quelvar::exceptions::ArgumentError);
    crypto::SecretKey order;
    order.value = bls::CURVE_ORDER;
    EXPECT_THROW(bls::Sign(order, crypto::Bytes{}), quelvar::exceptions::ArgumentError);
}

TEST(Bls, ModR) {
    // r mod r is 0, r + 1 mod r is 1, and a 48-byte number is reduced like a short one.
    EXPECT_EQ(bls::mod_r(bls::CURVE_ORDER).value, (std::array<std::uint8_t, 32>{}));
    crypto::Bytes r_plus_one(bls::CURVE_ORDER.begin(), bls::CURVE_ORDER.end());
    // r ends in the byte 0x01, so adding 1 gives 0x02 and no carry has to be passed on.
    r_plus_one[31] += 1;
    std::array<std::uint8_t, 32> one{};
    one[31] = 1;
    EXPECT_EQ(bls::mod_r(r_plus_one).value, one);
    // 16 leading zero bytes plus 32 give the 48-byte input, with the value unchanged.
    crypto::Bytes wide(16, 0);
    wide.insert(wide.end(), r_plus_one.begin(), r_plus_one.end());
    EXPECT_EQ(bls::mod_r(wide).value, one);
    // 2^256 mod r, computed independently: 2^256 - 2 * r... checked by adding r back.
    crypto::Bytes two_256(33, 0);
    // A 1 followed by 32 zero bytes is 2^256 in big-endian order. r begins 0x73ed, so 2 * r begins
    // 0xe7db and the remainder begins 0x1824, already below r.
    two_256[0] = 1;
    const auto reduced = bls::mod_r(two_256);
    EXPECT_EQ(crypto::to_hex(reduced.value), "1824b159acc5056f998c4fefecbc4ff55884b7fa0003480200000001fffffffe");
}

namespace {

// Signed messages of keys 1 .. count, each key signing its own 32-byte message.
struct SignedSets {
    // The three vectors run in parallel: index k in each belongs to the same key.
    std::vector<bls::PublicKey> pubkeys;
    std::vector<crypto::Bytes> messages;
    std::vector<bls::Signature> signatures;

    explicit SignedSets(std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            crypto::SecretKey sk;
            sk.value[30] = static_cast<std::uint8_t>(k >> 8);
            sk.value[31] = static_cast<std::uint8_t>(k + 1);
            // The top byte 0x2a is below the 0x73 that r begins with, so each key is in range
            // whatever the low bytes hold. For k = 255 both low bytes are 0, and this byte also
            // keeps that key from being zero.
            sk.value[0] = 0x2a;
            pubkeys.push_back(bls::SkToPk(sk));
            messages.emplace_back(32, static_cast<std::uint8_t>(k));
            // Byte 0 still holds k, so messages stay distinct for up to 256 sets.
            messages.back()[1] = 0x5c;
            signatures.push_back(bls::Sign(sk, messages.back()));
        }
    }
};

// The loop runs over pubkeys, so messages and signatures must be at least as long. Taking byte
// vectors instead of fixed arrays lets a test pass keys and signatures of the wrong length.
std::vector<bls::SignatureSet> sets_of(const std::vector<crypto::Bytes>& pubkeys,
                                       const std::vector<crypto::Bytes>& messages,
                                       const std::vector<crypto::Bytes>& signatures) {
    std::vector<bls::SignatureSet> sets;
    for (std::size_t k = 0; k < pubkeys.size(); ++k) sets.push_back({pubkeys[k], messages[k], signatures[k]});
    return sets;
}

// What KeyValidate and Verify say of each set on its own.
std::vector<bls::SignatureCheck> one_by_one(std::span<const bls::SignatureSet> sets) {
    std::vector<bls::SignatureCheck> checks;
    for (const auto& set : sets) {
        // KeyValidate has to come first: Verify answers false for a bad key just as for a bad
        // signature, so on its own it could not tell bad_pubkey from bad_signature.
        if (!bls::KeyValidate(set.pubkey)) {
            checks.push_back(bls::SignatureCheck::bad_pubkey);
        } else {
            checks.push_back(bls::Verify(set.pubkey, set.message, set.signature) ? bls::SignatureCheck::valid
                                                                                 : bls::SignatureCheck::bad_signature);
        }
    }
    return checks;
}

}  // namespace

TEST(Bls, CheckSignaturesAnswersAsVerifyDoesForEverySet) {
    // 37 sets in groups of several sizes (one worker and four), the faults placed first, in the
    // middle, last and everywhere; the batch must name exactly the sets that Verify refuses.
    constexpr std::size_t COUNT = 37;
    // Signed once and only read afterwards; each fault works on fresh copies, so no damage carries
    // over to the next case.
    const SignedSets signed_sets(COUNT);
    std::array<std::uint8_t, 48> pk_infinity{};
    pk_infinity[0] = 0xc0;
    std::array<std::uint8_t, 96> sig_infinity{};
    sig_infinity[0] = 0xc0;
    struct Fault {
        const char* name;
        // Indices of the sets to damage, without repeats, because their number is later compared
        // with the number of refused sets.
        std::vector<std::size_t> at;
        int kind;  // 0 another message signed, 1 a flipped signature bit, 2 pubkey of another key, 3 no point,
                   // 4 infinity, 5 short bytes
    };
    const Fault faults[] = {
        {"none", {}, 0},
        {"another message first", {0}, 0},
        {"another message in the middle", {18}, 0},
        {"another message last", {COUNT - 1}, 0},
        {"every signature of another message", {}, 0},
        {"flipped signature bit in the middle", {20}, 1},
        {"signatures swapped between two sets", {3, 4}, 2},
        {"public key that is no point", {7}, 3},
        {"infinity as public key and as signature", {9, 30}, 4},
        {"short public key and short signature", {11, 12}, 5},
    };
    for (const std::size_t workers : {1U, 4U}) {
        const quelvar::parallel::detail::ScopedWorkerCount scoped(workers);
        for (const auto& fault : faults) {
            SCOPED_TRACE(std::string(fault.name) + ", " + std::to_string(workers) + " workers");
            std::vector<crypto::Bytes> pubkeys, messages, signatures;
            for (std::size_t k = 0; k < COUNT; ++k) {
                pubkeys.emplace_back(signed_sets.pubkeys[k].begin(), signed_sets.pubkeys[k].end());
                messages.push_back(signed_sets.messages[k]);
                signatures.emplace_back(signed_sets.signatures[k].begin(), signed_sets.signatures[k].end());
            }
            std::vector<std::size_t> at = fault.at;
            // Matched by name, so renaming the table entry means changing this string as well;
            // otherwise the case would damage nothing and still pass.
            if (std::string_view(fault.name) == "every signature of another message") {
                for (std::size_t k = 0; k < COUNT; ++k) at.push_back(k);
            }
            for (std::size_t j = 0; j < at.size(); ++j) {
                const std::size_t k = at[j];
                switch (fault.kind) {
                    case 0:
                        // Byte 0 is at most 36 here, so setting the top bit gives a message that
                        // no other set has.
                        messages[k][0] ^= 0x80;
                        break;
                    case 1:
                        signatures[k][95] ^= 1;
                        break;
                    case 2:
                        // at[1 - j] is the partner: for {3, 4}, set 3 gets signature 4 and set 4
                        // gets signature 3. Reading from signed_sets keeps the first overwrite
                        // from spoiling the second. This kind needs exactly two indices.
                        signatures[k].assign(signed_sets.signatures[at[1 - j]].begin(),
                                             signed_sets.signatures[at[1 - j]].end());
                        break;
                    case 3:
                        pubkeys[k].assign(48, 0xff);
                        break;
                    case 4:
                        // The first index gets the infinite public key, the second the infinite
                        // signature, so both sorts of refusal occur in one batch.
                        if (j == 0) {
                            pubkeys[k].assign(pk_infinity.begin(), pk_infinity.end());
                        } else {
                            signatures[k].assign(sig_infinity.begin(), sig_infinity.end());
                        }
                        break;
                    default:
                        if (j == 0) {
                            pubkeys[k].pop_back();
                        } else {
                            signatures[k].pop_back();
                        }
                }
            }
            const auto sets = sets_of(pubkeys, messages, signatures);
            std::array<std::uint8_t, 32> seed{};
            seed[0] = static_cast<std::uint8_t>(workers);
            std::vector<std::size_t> heard;
            // The callback appends without a lock, so it must not be called from two threads at
            // once.
            const auto checks = bls::check_signatures(sets, seed, [&](std::size_t k) { heard.push_back(k); });
            const auto expected = one_by_one(sets);
            EXPECT_EQ(checks, expected);
            // Exactly the faulty sets are refused.
            std::size_t refused = 0;
            for (const auto check : checks) refused += check != bls::SignatureCheck::valid ? 1 : 0;
            // Guards against both sides agreeing on a fault that did no harm: the swap must give 2
            // refusals, the case of every signature 37, and "none" 0.
            EXPECT_EQ(refused, at.size());
            // The order of the calls is left open, so the indices are sorted first. Equality with
            // 0 .. 36 then means that each set was reported exactly once, refused ones included.
            std::sort(heard.begin(), heard.end());
            std::vector<std::size_t> every(COUNT);
            for (std::size_t k = 0; k < COUNT; ++k) every[k] = k;
            EXPECT_EQ(heard, every);
        }
    }
}

TEST(Bls, CheckSignaturesOfNoSetAndOfOne) {
    EXPECT_TRUE(bls::check_signatures({}, std::array<std::uint8_t, 32>{}).empty());
    const SignedSets one(1);
    const bls::SignatureSet set{one.pubkeys[0], one.messages[0], one.signatures[0]};
    EXPECT_EQ(bls::check_signatures(std::span(&set, 1), std::array<std::uint8_t, 32>{}),
              std::vector<bls::SignatureCheck>{bls::SignatureCheck::valid});
    // The signature's own bytes stand in as the message, so key and signature stay well formed and
    // only the equation fails.
    const bls::SignatureSet wrong{one.pubkeys[0], one.signatures[0], one.signatures[0]};
    EXPECT_EQ(bls::check_signatures(std::span(&wrong, 1), std::array<std::uint8_t, 32>{}),
              std::vector<bls::SignatureCheck>{bls::SignatureCheck::bad_signature});
}

TEST(Bls, RandomCombinationHoldsOnlyWhenEverySignatureVerifies) {
    // The combination itself, without the one-by-one checks behind it: it holds for sets that all
    // verify, under any seed, and fails as soon as one does not, or when two sets swap
    // signatures (each equation fails, though their sum with equal scalars would not).
    const SignedSets signed_sets(9);
    std::vector<crypto::Bytes> pubkeys, messages, signatures;
    for (std::size_t k = 0; k < 9; ++k) {
        pubkeys.emplace_back(signed_sets.pubkeys[k].begin(), signed_sets.pubkeys[k].end());
        messages.push_back(signed_sets.messages[k]);
        signatures.emplace_back(signed_sets.signatures[k].begin(), signed_sets.signatures[k].end());
    }
    for (std::uint8_t s = 0; s < 3; ++s) {
        std::array<std::uint8_t, 32> seed{};
        seed.fill(s);
        EXPECT_TRUE(bls::detail::combination_holds(sets_of(pubkeys, messages, signatures), seed, 0));
        // For sets that all verify, changing the last argument must not change the answer.
        EXPECT_TRUE(bls::detail::combination_holds(sets_of(pubkeys, messages, signatures), seed, 1000));
        auto other = messages;
        other[4][0] ^= 1;
        EXPECT_FALSE(bls::detail::combination_holds(sets_of(pubkeys, other, signatures), seed, 0));
        auto swapped = signatures;
        // With scalars a and b for sets 2 and 6, the swap shifts the signature sum by (a - b)
        // times the difference of the two signatures. That vanishes only if a equals b, so this
        // checks that the scalars differ.
        std::swap(swapped[2], swapped[6]);
        EXPECT_FALSE(bls::detail::combination_holds(sets_of(pubkeys, messages, swapped), seed, 0));
    }
}
