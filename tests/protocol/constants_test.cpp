/*
 * Checks how withdrawal credentials are classified by prefix byte, padding and length, and which
 * deposit limit goes with each prefix. Most refused cases take a well-formed value and break one
 * property, so a failure points at the rule that slipped.
 */
#include "quelvar/protocol/constants.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace constants = quelvar::protocol::constants;
using Bytes = std::vector<std::uint8_t>;

namespace {

// 32 bytes: `prefix`, eleven zero bytes and an address of 0xee.
Bytes credentials_of(std::uint8_t prefix) {
    Bytes credentials(32, 0xee);
    credentials[0] = prefix;
    // The end is exclusive: bytes 1 to 11 become zero and bytes 12 to 31 keep 0xee, a 20-byte
    // address.
    std::fill(credentials.begin() + 1, credentials.begin() + 12, 0x00);
    return credentials;
}

}  // namespace

TEST(ProtocolConstants, IsZel1AddressWithdrawalCredentials) {
    const Bytes credentials = credentials_of(0x01);
    EXPECT_TRUE(constants::is_zel1_address_withdrawal_credentials(credentials));
    Bytes nonzero = credentials;
    // Index 11 is the last padding byte, so a check that stops one byte short would wrongly accept
    // this value.
    nonzero[11] = 0x01;
    EXPECT_FALSE(constants::is_zel1_address_withdrawal_credentials(nonzero));
    EXPECT_FALSE(constants::is_zel1_address_withdrawal_credentials(credentials_of(0x00)));
    EXPECT_FALSE(constants::is_zel1_address_withdrawal_credentials(credentials_of(0x02)));
    EXPECT_FALSE(constants::is_zel1_address_withdrawal_credentials(Bytes(credentials.begin(), credentials.end() - 1)));
}

// The kind of withdrawal credentials: 0x00 with any 31 bytes after it; 0x01 and 0x02 only with
// eleven zero bytes before the address; nothing else, and nothing of another length.
TEST(ProtocolConstants, WithdrawalCredentialsPrefix) {
    // The 0xcc filling shows that the bytes after 0x00 need not be zero.
    Bytes bls(32, 0xcc);
    bls[0] = 0x00;
    Bytes padded_wrongly = credentials_of(0x02);
    padded_wrongly[1] = 0x01;
    const struct {
        Bytes credentials;
        std::optional<std::uint8_t> prefix;
    } cases[] = {
        {bls, 0x00},
        {credentials_of(0x01), 0x01},
        {credentials_of(0x02), 0x02},
        {credentials_of(0x03), std::nullopt},
        {padded_wrongly, std::nullopt},
        {Bytes(31, 0), std::nullopt},
        {Bytes(33, 0), std::nullopt},
        {Bytes(), std::nullopt},
    };
    // The all-zero values of 31 and 33 bytes begin with the acceptable prefix 0x00, so length
    // alone must rule them out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.credentials.size());
        EXPECT_EQ(constants::withdrawal_credentials_prefix(c.credentials), c.prefix);
    }
    // Only the compounding prefix has a limit constant of its own; the other two share
    // MAX_DEPOSIT_AMOUNT.
    EXPECT_EQ(constants::max_deposit_amount(constants::COMPOUNDING_WITHDRAWAL_PREFIX),
              constants::MAX_COMPOUNDING_DEPOSIT_AMOUNT);
    EXPECT_EQ(constants::max_deposit_amount(constants::ZEL1_ADDRESS_WITHDRAWAL_PREFIX), constants::MAX_DEPOSIT_AMOUNT);
    EXPECT_EQ(constants::max_deposit_amount(constants::BLS_WITHDRAWAL_PREFIX), constants::MAX_DEPOSIT_AMOUNT);
}
