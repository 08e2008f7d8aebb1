/*
 * Checks how a derivation path such as m/12381/3600/0/0/0 is read into numbers and how, together
 * with a mnemonic, it leads to a key. A table covers the accepted spellings and the exact error
 * for each kind of bad path. The derived keys are compared with those obtained by calling the
 * seed, master and child functions one after another. The last test fixes the stage at which each
 * error arises: seed, then path, then the range of each index.
 */
#include "quelvar/key_handling/key_derivation/path.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <variant>

#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/key_derivation/mnemonic.hpp"
#include "quelvar/key_handling/key_derivation/tree.hpp"
#include "tests/support/vectors.hpp"

namespace crypto = quelvar::crypto;
namespace mnemonic = quelvar::key_handling::key_derivation::mnemonic;
namespace path = quelvar::key_handling::key_derivation::path;
namespace tree = quelvar::key_handling::key_derivation::tree;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::RangeError;
using quelvar::tests::hex;
using quelvar::tests::hex_of;
using quelvar::tests::load_vectors;
using testing::ElementsAreArray;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The index is passed as text, since some of the tested numbers do not fit into 64 bits. The two
// spaces before the 0 belong to the message, which is compared character by character.
std::string index_error(std::string_view index) {
    return "`index` should be greater than or equal to  0 and less than 2**32. Got index=" + std::string(index) + ".";
}

// `got` brings its own backticks, because the message for an empty element has none. `path` is the
// text after its spaces were removed: "m / m" is reported as "m/m".
std::string element_error(std::string_view got, std::string_view path) {
    return "Each element of path after `m` should be a decimal number. Got " + std::string(got) + " in " +
           std::string(path) + ".";
}

}  // namespace

TEST(Path, PathToNodes) {
    struct Failure {
        // Malformed text is an ArgumentError; a well-formed number that is too large is a
        // RangeError.
        enum { Argument, Range } kind;
        std::string message;
    };
    struct Case {
        std::string path;
        std::variant<std::vector<std::uint64_t>, Failure> result;
    };
    // Spaces are dropped everywhere, even inside a number, so "36 00" is 3600; a tab is refused.
    // Characters that may not occur in a path are looked for first: "M/1" is an invalid path,
    // while "mm/1" passes that check and fails on its first element. The largest number held is
    // 2**63 - 1 = 9223372036854775807, and one more is a RangeError.
    const std::vector<Case> cases = {
        {"m", std::vector<std::uint64_t>{}},
        {"m/12381/3600/0/0/0", std::vector<std::uint64_t>{12381, 3600, 0, 0, 0}},
        {"m/12381/3600/0/0", std::vector<std::uint64_t>{12381, 3600, 0, 0}},
        {" m / 12381 /36 00/ 0 ", std::vector<std::uint64_t>{12381, 3600, 0}},
        {"m/007", std::vector<std::uint64_t>{7}},
        // Range is not checked here: deriving the key rejects it.
        {"m/4294967296", std::vector<std::uint64_t>{4294967296}},
        {"m/9223372036854775807", std::vector<std::uint64_t>{9223372036854775807}},
        // Too large to hold: the error of deriving it, leading zeros dropped as for any index.
        {"m/9223372036854775808", Failure{Failure::Range, index_error("9223372036854775808")}},
        {"m/1/00099999999999999999999", Failure{Failure::Range, index_error("99999999999999999999")}},
        {"M/1", Failure{Failure::Argument, "Invalid path M/1"}},
        {" M / 1 ", Failure{Failure::Argument, "Invalid path M/1"}},
        {"m/-1", Failure{Failure::Argument, "Invalid path m/-1"}},
        {"m/0x10", Failure{Failure::Argument, "Invalid path m/0x10"}},
        {"m/\t1", Failure{Failure::Argument, "Invalid path m/\t1"}},
        {"m/1'", Failure{Failure::Argument, "Invalid path m/1'"}},
        {"/1", Failure{Failure::Argument, "The first character of path should be `m`. Got ."}},
        {"", Failure{Failure::Argument, "The first character of path should be `m`. Got ."}},
        {"mm/1", Failure{Failure::Argument, "The first character of path should be `m`. Got mm."}},
        {"12381/m", Failure{Failure::Argument, "The first character of path should be `m`. Got 12381."}},
        {"m/", Failure{Failure::Argument, element_error("an empty element", "m/")}},
        {"m/1/", Failure{Failure::Argument, element_error("an empty element", "m/1/")}},
        {"m//1", Failure{Failure::Argument, element_error("an empty element", "m//1")}},
        {"m/1m", Failure{Failure::Argument, element_error("`1m`", "m/1m")}},
        {"m / m", Failure{Failure::Argument, element_error("`m`", "m/m")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (const auto* nodes = std::get_if<std::vector<std::uint64_t>>(&c.result)) {
            EXPECT_THAT(path::path_to_nodes(c.path), ElementsAreArray(*nodes));
            continue;
        }
        const auto& failure = std::get<Failure>(c.result);
        // The exception type is a template argument of ThrowsMessage and cannot be chosen at run
        // time, hence the two branches.
        if (failure.kind == Failure::Argument) {
            EXPECT_THAT([&] { path::path_to_nodes(c.path); }, ThrowsMessage<ArgumentError>(StrEq(failure.message)));
        } else {
            EXPECT_THAT([&] { path::path_to_nodes(c.path); }, ThrowsMessage<RangeError>(StrEq(failure.message)));
        }
    }
}

// The signing key of validator 0 from a published mnemonic equals the key-tree procedure run by
// hand: seed, master key, one child step per level.
TEST(Path, SigningKeyOfTheBip39VectorMnemonic) {
    const auto vectors = load_vectors("key_handling/key_derivation/bip39-english-trezor.json");
    // In this file a case is an array, and element 1 is the mnemonic.
    const std::string words = vectors["cases"][0][1];
    const std::string password = vectors["passphrase"];
    const auto seed = mnemonic::get_seed({.mnemonic = words, .password = password});
    auto expected = tree::derive_master_SK(seed);
    // Each step starts from the key of the step before, so the indices must stand in the same
    // order as in the path below.
    for (const std::int64_t index : {12381, 3600, 0, 0, 0}) expected = tree::derive_child_SK(expected, index);

    const auto key =
        path::mnemonic_and_path_to_key({.mnemonic = words, .path = "m/12381/3600/0/0/0", .password = password});
    EXPECT_EQ(hex_of(key.value), hex_of(expected.value));
}

// The published key-tree case whose seed is a BIP-39 seed: its master key at "m" and its child at "m/0".
TEST(Path, KeyTreeVectorThroughTheMnemonic) {
    const auto c = load_vectors("key_handling/key_derivation/bls-key-derivation.json")["cases"][0];
    const std::string words = c["mnemonic"], password = c["passphrase"];
    // The path "m/0" is written out below, so the test stops here if the vector is for another
    // child.
    ASSERT_EQ(c["child_index"], 0);
    const auto master = path::mnemonic_and_path_to_key({.mnemonic = words, .path = "m", .password = password});
    // The path "m" has no elements after the root, so no child step is taken and the master key
    // itself comes back.
    EXPECT_EQ(master.value, tree::derive_master_SK(hex(c["seed"])).value);
    const auto child = path::mnemonic_and_path_to_key({.mnemonic = words, .path = "m/0", .password = password});
    // Starting from `master` is sound because it was compared with the key of the published seed
    // just above.
    EXPECT_EQ(child.value, tree::derive_child_SK(master, 0).value);
}

TEST(Path, ErrorsWhenDeriving) {
    // Used with an index of 4294967296, which is 2**32 and the first value out of range.
    // path_to_nodes lets it through, so the expected error comes from the child step.
    const std::string words =
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
    EXPECT_THAT(
        [&] { path::mnemonic_and_path_to_key({.mnemonic = words, .path = "m/12381/4294967296", .password = ""}); },
        ThrowsMessage<RangeError>(StrEq(index_error("4294967296"))));
    // The error of reading the path reaches the caller unchanged, with the same text that
    // path_to_nodes gives.
    EXPECT_THAT([&] { path::mnemonic_and_path_to_key({.mnemonic = words, .path = "m/1/x", .password = ""}); },
                ThrowsMessage<ArgumentError>(StrEq("Invalid path m/1/x")));
    // The seed comes first: a mnemonic that cannot be normalised fails before the path is read.
    EXPECT_THAT([&] { path::mnemonic_and_path_to_key({.mnemonic = "\xff", .path = "M", .password = ""}); },
                ThrowsMessage<ArgumentError>(StrEq("The text is not valid UTF-8.")));
}
