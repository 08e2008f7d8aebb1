/*
 * Loads JSON test vectors from the source tree and turns their hex strings into bytes and bytes
 * back into hex, so that a test can compare in either form.
 */
#pragma once

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "quelvar/crypto/crypto.hpp"

namespace quelvar::tests {

// A vector file of tests/vectors, parsed.
inline nlohmann::json load_vectors(const std::string& relative_path) {
    std::ifstream file(std::string(QUELVAR_SOURCE_DIR) + "/tests/vectors/" + relative_path);
    if (!file) throw std::runtime_error("missing vector file " + relative_path);
    return nlohmann::json::parse(file);
}

// A JSON value that is not a string makes get throw.
inline crypto::Bytes hex(const nlohmann::json& value) { return crypto::hex_to_bytes(value.get<std::string>()); }

template <class Container>
std::string hex_of(const Container& bytes) {
    return crypto::to_hex(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
}

}  // namespace quelvar::tests
