/*
 * Checks how a BLS secret key is derived from a seed, and a child key from its parent and an
 * index, in two ways. Published vectors fix the final keys and a few intermediate values, while
 * other tests rebuild the Lamport and HKDF steps from the HKDF and SHA-256 primitives and compare
 * the bytes. The vector file writes its keys as decimal numbers, so key_hex brings them to the
 * fixed-width hex form of the derived keys. The last tests probe the edges of the seed length and
 * of the index range.
 */
#include "quelvar/key_handling/key_derivation/tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <limits>
#include <memory>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/exceptions.hpp"
#include "tests/support/vectors.hpp"

namespace crypto = quelvar::crypto;
namespace bls = quelvar::crypto::bls;
namespace tree = quelvar::key_handling::key_derivation::tree;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::RangeError;
using quelvar::tests::hex;
using quelvar::tests::hex_of;
using quelvar::tests::load_vectors;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The file is parsed at the first call and then kept, so the reference stays valid for the whole
// run. tree_cases() needs it while GoogleTest registers the suite, before any test body runs.
const nlohmann::json& vectors() {
    static const nlohmann::json file = load_vectors("key_handling/key_derivation/bls-key-derivation.json");
    return file;
}

// A key written in decimal, as 32 bytes big-endian in hex.
std::string key_hex(const std::string& decimal) {
    // With a null pointer BN_dec2bn allocates the number itself. It returns how many digits it
    // read, so 0 means that nothing was parsed; after that the unique_ptr owns the number and
    // frees it on the throwing path too.
    BIGNUM* raw = nullptr;
    if (BN_dec2bn(&raw, decimal.c_str()) == 0) throw std::runtime_error("not a decimal number: " + decimal);
    const std::unique_ptr<BIGNUM, decltype(&BN_free)> number(raw, &BN_free);
    std::array<std::uint8_t, 32> bytes{};
    // The result is padded on the left to a fixed width: the decimal "1" becomes 31 zero bytes and
    // 01. A number that needs more than 32 bytes makes the call return -1.
    if (BN_bn2binpad(number.get(), bytes.data(), static_cast<int>(bytes.size())) != 32) {
        throw std::runtime_error("wider than 32 bytes: " + decimal);
    }
    return hex_of(bytes);
}

crypto::SecretKey key_of(std::uint8_t last_byte) {
    crypto::SecretKey key;
    key.value.back() = last_byte;
    return key;
}

// A valid secret key lies between 1 and the curve order minus 1. Comparing the bytes from the
// front is a numeric comparison here because both sides are big-endian and equally wide.
bool in_range(const crypto::SecretKey& key) {
    return key.value != decltype(key.value){} && key.value < bls::CURVE_ORDER;
}

// One published case: the seed, its master key, and the child key at `child_index`.
struct TreeCase {
    std::string seed, master_SK;
    std::int64_t child_index;
    std::string child_SK;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << "child_index " << c.child_index; }

std::vector<TreeCase> tree_cases() {
    std::vector<TreeCase> cases;
    for (const auto& c : vectors()["cases"])
        cases.push_back({c["seed"], c["master_SK"], c["child_index"], c["child_SK"]});
    return cases;
}

}  // namespace

class TreeVectors : public testing::TestWithParam<TreeCase> {};

TEST_P(TreeVectors, MasterAndChild) {
    const TreeCase& c = GetParam();
    const auto master = tree::derive_master_SK(crypto::hex_to_bytes(c.seed));
    EXPECT_EQ(hex_of(master.value), key_hex(c.master_SK));
    const auto child = tree::derive_child_SK(master, c.child_index);
    EXPECT_EQ(hex_of(child.value), key_hex(c.child_SK));
}

// Each case is named after its child index, which no two cases share.
INSTANTIATE_TEST_SUITE_P(Published, TreeVectors, testing::ValuesIn(tree_cases()),
                         [](const testing::TestParamInfo<TreeCase>& param_info) {
                             return "Index" + std::to_string(param_info.param.child_index);
                         });

// Pins the number of cases, so that a shortened vector file fails here instead of quietly running
// fewer TreeVectors tests.
TEST(Tree, VectorFileHasTheCasesRun) { EXPECT_EQ(vectors()["cases"].size(), 4U); }

// The published intermediate values of the first case: the parent is its master key, the index 0.
TEST(Tree, LamportIntermediates) {
    const auto master = tree::derive_master_SK(hex(vectors()["cases"][0]["seed"]));
    const std::array<std::uint8_t, 4> salt = {0, 0, 0, 0};
    const auto lamport_0 = tree::detail::IKM_to_lamport_SK(master.value, salt);
    // 255 chunks of 32 bytes make 8160. The check is fatal because the subspans below would reach
    // outside a shorter buffer.
    ASSERT_EQ(lamport_0.size(), 255U * 32U);
    EXPECT_EQ(crypto::to_hex(std::span(lamport_0).subspan(0, 32)), vectors()["lamport_0_first"]);
    EXPECT_EQ(crypto::to_hex(std::span(lamport_0).subspan(32, 32)), vectors()["lamport_0_second"]);
    EXPECT_EQ(hex_of(tree::detail::parent_SK_to_lamport_PK(master, 0).value), vectors()["compressed_lamport_PK_case0"]);
}

// A parent key of 1 is expanded from 31 zero bytes and 0x01, its complement from 31 bytes 0xff
// and 0xfe; the compressed key hashes the 510 chunk digests in order, index big-endian as salt.
TEST(Tree, LamportPublicKeyByteOrder) {
    const auto one = key_of(0x01);
    const auto flipped = tree::detail::flip_bits_256(one.value);
    std::array<std::uint8_t, 32> expected_flip;
    expected_flip.fill(0xff);
    expected_flip.back() = 0xfe;
    EXPECT_EQ(flipped.value, expected_flip);

    // Four different bytes, so an index of 0x01020304 written in another byte order would give
    // another salt and another digest.
    const std::array<std::uint8_t, 4> salt = {0x01, 0x02, 0x03, 0x04};
    crypto::Bytes digests;
    // The parent's chunks must come before those of its complement: the final hash runs over all
    // digests joined together, so swapping the two halves changes it.
    for (const auto& IKM : {one.value, expected_flip}) {
        const auto okm = crypto::HKDF({.salt = salt, .IKM = IKM, .L = 8160, .info = {}});
        EXPECT_EQ(tree::detail::IKM_to_lamport_SK(IKM, salt), okm);
        for (std::size_t k = 0; k < 255; ++k) {
            const auto digest = crypto::SHA256(std::span(okm).subspan(32 * k, 32));
            digests.insert(digests.end(), digest.begin(), digest.end());
        }
    }
    EXPECT_EQ(tree::detail::parent_SK_to_lamport_PK(one, 0x01020304).value, crypto::SHA256(digests));
}

// The salt is the digest of the ASCII text, the input keying material ends in one zero byte and
// the info is key_info followed by the length 48 as two bytes.
TEST(Tree, HkdfModRInputs) {
    const crypto::Bytes IKM(32, 0x07);
    const auto salt = crypto::SHA256(std::string_view("BLS-SIG-KEYGEN-SALT-"));
    crypto::Bytes ikm_zero = IKM;
    ikm_zero.push_back(0);
    for (const std::string_view key_info : {"", "abc"}) {
        SCOPED_TRACE(key_info);
        const crypto::Bytes info_bytes(key_info.begin(), key_info.end());
        crypto::Bytes info = info_bytes;
        // 0x0030 is 48, the same number as L below. For "abc" the info is therefore 61 62 63 00
        // 30, and for an empty key_info just 00 30.
        info.insert(info.end(), {0x00, 0x30});
        const auto okm = crypto::HKDF({.salt = salt, .IKM = ikm_zero, .L = 48, .info = info});
        EXPECT_EQ(tree::detail::HKDF_mod_r(IKM, info_bytes).value, bls::mod_r(okm).value);
    }
    EXPECT_EQ(tree::derive_master_SK(IKM).value, tree::detail::HKDF_mod_r(IKM).value);
}

TEST(Tree, SeedLength) {
    for (const std::size_t size : {0U, 31U}) {
        SCOPED_TRACE(size);
        const crypto::Bytes seed(size, 0x01);
        const std::string msg = "`len(seed)` should be greater than or equal to 32. Got " + std::to_string(size) + ".";
        EXPECT_THAT([&] { tree::derive_master_SK(seed); }, ThrowsMessage<ArgumentError>(StrEq(msg)));
    }
    const auto master = tree::derive_master_SK(crypto::Bytes(32, 0x01));
    EXPECT_TRUE(in_range(master));
    EXPECT_EQ(tree::derive_master_SK(crypto::Bytes(32, 0x01)).value, master.value);
}

TEST(Tree, ChildIndexRange) {
    const auto parent = tree::derive_master_SK(crypto::Bytes(32, 0x01));
    // The index is a signed 64-bit number, so values on both sides of the range can be passed:
    // 4294967296 is 2**32, the first one too large, and 4294967295 is the last one accepted.
    for (const std::int64_t index :
         {std::int64_t{-1}, std::int64_t{4294967296}, std::numeric_limits<std::int64_t>::min(),
          std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(index);
        const std::string msg =
            "`index` should be greater than or equal to  0 and less than 2**32. Got index=" + std::to_string(index) +
            ".";
        EXPECT_THAT([&] { tree::derive_child_SK(parent, index); }, ThrowsMessage<RangeError>(StrEq(msg)));
    }
    for (const std::int64_t index : {std::int64_t{0}, std::int64_t{4294967295}}) {
        SCOPED_TRACE(index);
        const auto child = tree::derive_child_SK(parent, index);
        EXPECT_TRUE(in_range(child));
        EXPECT_EQ(tree::derive_child_SK(parent, index).value, child.value);
        EXPECT_NE(child.value, parent.value);
    }
    EXPECT_NE(tree::derive_child_SK(parent, 0).value, tree::derive_child_SK(parent, 1).value);
}
