/*
 * Classifies withdrawal credentials by their first byte and, for the kinds that hold an execution
 * address, by the eleven zero bytes after it; the remaining twenty bytes are not examined.
 */
#include "quelvar/protocol/constants.hpp"

#include <algorithm>

namespace quelvar::protocol::constants {

bool is_zel1_address_withdrawal_credentials(std::span<const std::uint8_t> withdrawal_credentials) {
    // The length test comes first: it keeps the index and `begin() + 12` within the span.
    return withdrawal_credentials.size() == 32 && withdrawal_credentials[0] == ZEL1_ADDRESS_WITHDRAWAL_PREFIX &&
           std::all_of(withdrawal_credentials.begin() + 1, withdrawal_credentials.begin() + 12,
                       [](std::uint8_t b) { return b == 0; });
}

std::optional<std::uint8_t> withdrawal_credentials_prefix(std::span<const std::uint8_t> withdrawal_credentials) {
    if (withdrawal_credentials.size() != 32) return std::nullopt;
    const std::uint8_t prefix = withdrawal_credentials[0];
    // The BLS prefix returns before the padding check, since its other 31 bytes may hold any
    // value.
    if (prefix == BLS_WITHDRAWAL_PREFIX) return prefix;
    if (prefix != ZEL1_ADDRESS_WITHDRAWAL_PREFIX && prefix != COMPOUNDING_WITHDRAWAL_PREFIX) {
        return std::nullopt;
    }
    const auto padding = withdrawal_credentials.subspan(1, 11);
    if (!std::all_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    return prefix;
}

}  // namespace quelvar::protocol::constants
