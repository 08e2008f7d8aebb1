#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "quelvar/crypto/crypto.hpp"

// Key paths: "m" and then "/<decimal index>" per level of the key tree, e.g. m/12381/3600/0/0/0.
namespace quelvar::key_handling::key_derivation::path {

// The indices of `path`, spaces ignored. Throws ArgumentError for a character other than m,
// a digit or a slash, a first element other than "m", or an element that is not a decimal
// number. Indices are not range-checked, except that one too large for std::int64_t throws
// the RangeError that deriving it would throw.
std::vector<std::uint64_t> path_to_nodes(std::string_view path);

struct MnemonicAndPathParams {
    std::string_view mnemonic;  // the canonical mnemonic
    std::string_view path;
    std::string_view password;  // the mnemonic password, empty when none was given
};
// The secret key at `path` below the master key of the mnemonic's seed. The seed and the master
// key are computed before the path is parsed. Throws as path_to_nodes and derive_child_SK.
crypto::SecretKey mnemonic_and_path_to_key(const MnemonicAndPathParams& params);

}  // namespace quelvar::key_handling::key_derivation::path
