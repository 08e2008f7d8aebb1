#pragma once

#include <cstdint>
#include <optional>
#include <span>

// The rules of the chain that the tool must keep: the kinds of withdrawal credentials and the
// bounds of deposits.
namespace quelvar::protocol::constants {

// Withdrawal credential prefixes.
inline constexpr std::uint8_t BLS_WITHDRAWAL_PREFIX = 0x00;
inline constexpr std::uint8_t ZEL1_ADDRESS_WITHDRAWAL_PREFIX = 0x01;
inline constexpr std::uint8_t COMPOUNDING_WITHDRAWAL_PREFIX = 0x02;  // an execution address, compounding

// Deposit bounds in base units (1,000,000,000 to the coin).
inline constexpr std::uint64_t MIN_DEPOSIT_AMOUNT = 1'000'000'000;
inline constexpr std::uint64_t MAX_DEPOSIT_AMOUNT = 32'000'000'000;
// The largest deposit of a compounding validator: its largest effective balance.
inline constexpr std::uint64_t MAX_COMPOUNDING_DEPOSIT_AMOUNT = 2'048'000'000'000;
// The balance at which a new validator becomes active.
inline constexpr std::uint64_t ACTIVATION_BALANCE = 32'000'000'000;

// The largest deposit for withdrawal credentials with `prefix`.
inline constexpr std::uint64_t max_deposit_amount(std::uint8_t prefix) {
    return prefix == COMPOUNDING_WITHDRAWAL_PREFIX ? MAX_COMPOUNDING_DEPOSIT_AMOUNT : MAX_DEPOSIT_AMOUNT;
}

// The folders below the output folder that the files of each kind go in.
inline constexpr const char* DEFAULT_VALIDATOR_KEYS_FOLDER_NAME = "validator_keys";
inline constexpr const char* DEFAULT_BLS_TO_EXECUTION_CHANGES_FOLDER_NAME = "bls_to_execution_changes";
inline constexpr const char* DEFAULT_VOLUNTARY_EXITS_FOLDER_NAME = "voluntary_exits";
inline constexpr const char* DEFAULT_TOP_UP_DEPOSITS_FOLDER_NAME = "top_up_deposits";

// 32 bytes that begin with the execution-address prefix and eleven zero bytes.
bool is_zel1_address_withdrawal_credentials(std::span<const std::uint8_t> withdrawal_credentials);

// The prefix of withdrawal credentials of a known kind: 32 bytes that begin with 0x00, or with
// 0x01 or 0x02 followed by eleven zero bytes (and an address); absent for any others.
std::optional<std::uint8_t> withdrawal_credentials_prefix(std::span<const std::uint8_t> withdrawal_credentials);

}  // namespace quelvar::protocol::constants
