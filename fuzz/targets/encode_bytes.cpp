/*
 * Encodes the input's JSON value and encodes the result again, which must change nothing.
 * ArgumentError is accepted from either pass.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/keystore.hpp"

namespace keystore = quelvar::key_handling::keystore;
namespace support = quelvar::fuzz::support;

int quelvar::fuzz::fuzz_encode_bytes(const std::uint8_t* data, std::size_t size) {
    auto value = support::json_of(support::text_of(data, size));
    // Text that is not JSON parses to a discarded value, which holds nothing to encode.
    if (value.is_discarded()) return 0;
    try {
        const auto encoded = keystore::encode_bytes(std::move(value));
        // Bytes stay bytes and the remaining text holds something other than lower-case hex.
        support::check(keystore::encode_bytes(encoded) == encoded, "encode_bytes is not idempotent");
    } catch (const exceptions::ArgumentError&) {
    }
    return 0;
}
