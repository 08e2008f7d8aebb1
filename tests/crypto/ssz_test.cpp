/*
 * Checks SSZ hashing and domain computation against fixed digests, exact error texts and roots
 * rebuilt by hand. The domain test compares mainnet results with known hex strings and rebuilds a
 * fork-data root from SHA-256. The length test feeds inputs of the wrong size and expects an
 * ArgumentError. The container test builds each Merkle tree from 32-byte chunks and pairwise
 * hashes, so the expected roots come from SHA-256 alone and not from the SSZ code under test.
 */
#include "quelvar/crypto/ssz.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quelvar/exceptions.hpp"
#include "quelvar/protocol/settings.hpp"

namespace ssz = quelvar::crypto::ssz;
namespace crypto = quelvar::crypto;
using quelvar::exceptions::ArgumentError;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The spans only view the caller's bytes, which must live until the call returns; the result is an
// owned copy, joined in argument order.
crypto::Bytes concat(std::initializer_list<std::span<const std::uint8_t>> parts) {
    crypto::Bytes out;
    for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

TEST(Ssz, PublishedDomains) {
    const auto& mainnet = quelvar::protocol::settings::get_chain_setting("mainnet");
    // A domain is 32 bytes: the four-byte type, here 03000000, then the first 28 bytes of the
    // fork-data root.
    EXPECT_EQ(crypto::to_hex(ssz::compute_deposit_domain(mainnet.GENESIS_FORK_VERSION)),
              "03000000f5a5fd42d16a20302798ef6ed309979b43003d2320d9f0e8ea9831a9");
    EXPECT_EQ(crypto::to_hex(ssz::compute_bls_to_execution_change_domain(mainnet.GENESIS_FORK_VERSION,
                                                                         mainnet.GENESIS_VALIDATORS_ROOT)),
              "0a000000b5303f2ad2010d699a76c8e62350947421a3e4a979779642cfdb0f66");
    // The deposit domain depends on the fork version alone.
    const auto devnet = quelvar::protocol::settings::get_devnet_chain_setting("d", "00000000", std::string(64, 'f'));
    // The devnet's validators root is all ff bytes, so equality holds only if that root stays out
    // of the deposit domain.
    EXPECT_EQ(ssz::compute_deposit_domain(devnet.GENESIS_FORK_VERSION),
              ssz::compute_deposit_domain(mainnet.GENESIS_FORK_VERSION));
    // Fork-data root: SHA-256 of the version zero-filled to 32 bytes, then the root.
    const crypto::Bytes version = {1, 2, 3, 4};
    crypto::Bytes padded = version;
    // The zeros go after the version, giving 01 02 03 04 and then 28 zero bytes.
    padded.resize(32, 0);
    EXPECT_EQ(ssz::compute_fork_data_root(version, mainnet.GENESIS_VALIDATORS_ROOT),
              crypto::SHA256(concat({padded, mainnet.GENESIS_VALIDATORS_ROOT})));
}

TEST(Ssz, LengthChecks) {
    const crypto::Bytes root(32, 0);
    // One byte short, one byte long, and empty.
    for (std::size_t length : {3U, 5U, 0U}) {
        SCOPED_TRACE(length);
        const crypto::Bytes version(length, 0);
        const std::string msg = "Fork version should be in 4 bytes. Got " + std::to_string(length) + ".";
        EXPECT_THAT([&] { ssz::compute_deposit_domain(version); }, ThrowsMessage<ArgumentError>(StrEq(msg)));
        EXPECT_THAT([&] { ssz::compute_bls_to_execution_change_domain(version, root); },
                    ThrowsMessage<ArgumentError>(StrEq(msg)));
        EXPECT_THAT([&] { ssz::compute_fork_data_root(version, root); }, ThrowsMessage<ArgumentError>(StrEq(msg)));
    }
    // The object root has its full 32 bytes, so only the domain can cause the error.
    EXPECT_THAT([&] { ssz::compute_signing_root(ssz::Root{}, crypto::Bytes(31, 0)); },
                ThrowsMessage<ArgumentError>(StrEq("Domain should be in 32 bytes. Got 31.")));
    EXPECT_THAT([&] { ssz::DepositMessage(crypto::Bytes(47, 0), root, 1); },
                ThrowsMessage<ArgumentError>(StrEq("`pubkey` should be 48 bytes. Got 47.")));
    // A validators root of the wrong length cannot be a fork-data field.
    EXPECT_THROW(ssz::compute_fork_data_root(crypto::Bytes(4, 0), crypto::Bytes(31, 0)), ArgumentError);
}

TEST(Ssz, ContainerRootsFollowTheMerkleization) {
    crypto::Bytes pubkey(48), credentials(32), signature(96), address(20);
    // The four fill patterns share no byte value (01-30, 80-9f, ff-a0, 40-53), so a swapped field
    // or chunk changes the root.
    for (std::size_t i = 0; i < pubkey.size(); ++i) pubkey[i] = static_cast<std::uint8_t>(i + 1);
    for (std::size_t i = 0; i < credentials.size(); ++i) credentials[i] = static_cast<std::uint8_t>(0x80 + i);
    for (std::size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<std::uint8_t>(0xff - i);
    for (std::size_t i = 0; i < address.size(); ++i) address[i] = static_cast<std::uint8_t>(0x40 + i);
    const std::uint64_t amount = 32'000'000'000;

    // Field roots by hand: a 48-byte vector is two chunks, a 96-byte vector three chunks and a zero chunk.
    auto chunk = [](std::span<const std::uint8_t> bytes) {
        // Zero-filled first, so shorter input is padded on the right. The copy has no bound of its
        // own: input must not exceed 32 bytes.
        ssz::Root c{};
        std::copy(bytes.begin(), bytes.end(), c.begin());
        return c;
    };
    auto h = [](const ssz::Root& a, const ssz::Root& b) { return crypto::SHA256(concat({a, b})); };
    const auto pubkey_root = h(chunk(std::span(pubkey).first(32)), chunk(std::span(pubkey).subspan(32)));
    const auto signature_root = h(h(chunk(std::span(signature).first(32)), chunk(std::span(signature).subspan(32, 32))),
                                  h(chunk(std::span(signature).subspan(64)), ssz::Root{}));
    ssz::Root amount_root{};
    // Integers are little-endian: 32000000000 is 0x773594000, stored as 00 40 59 73 07 and then
    // zeros.
    for (int i = 0; i < 8; ++i) amount_root[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(amount >> (8 * i));
    EXPECT_EQ(crypto::to_hex(amount_root).substr(0, 16), "0040597307000000");

    const ssz::DepositMessage message(pubkey, credentials, amount);
    // Three fields need a zero chunk as fourth leaf to complete the tree.
    EXPECT_EQ(message.hash_tree_root(), h(h(pubkey_root, chunk(credentials)), h(amount_root, ssz::Root{})));
    const ssz::DepositData data(pubkey, credentials, amount, signature);
    // The signature root takes the leaf that is zero in the deposit message.
    EXPECT_EQ(data.hash_tree_root(), h(h(pubkey_root, chunk(credentials)), h(amount_root, signature_root)));
    EXPECT_NE(data.hash_tree_root(), message.hash_tree_root());

    const ssz::BLSToExecutionChange change(123, pubkey, address);
    ssz::Root index_root{};
    // 123 fits in one byte, so the little-endian index sets only the first.
    index_root[0] = 123;
    EXPECT_EQ(change.hash_tree_root(), h(h(index_root, pubkey_root), h(chunk(address), ssz::Root{})));
    const ssz::SignedBLSToExecutionChange signed_change(change, signature);
    // With two fields, a single hash joins the nested container's root and the signature root.
    EXPECT_EQ(signed_change.hash_tree_root(), h(change.hash_tree_root(), signature_root));

    const crypto::Bytes domain(32, 9);
    EXPECT_EQ(ssz::compute_signing_root(message, domain), h(message.hash_tree_root(), chunk(domain)));
}
