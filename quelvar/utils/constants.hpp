#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quelvar::utils::constants {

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

// Paths relative to the resource base, and the output folder names.
inline const std::filesystem::path WORD_LISTS_PATH =
    std::filesystem::path("quelvar") / "key_handling" / "key_derivation" / "word_lists";
inline const std::filesystem::path INTL_CONTENT_PATH = std::filesystem::path("quelvar") / "intl";
inline constexpr const char* DEFAULT_VALIDATOR_KEYS_FOLDER_NAME = "validator_keys";
inline constexpr const char* DEFAULT_BLS_TO_EXECUTION_CHANGES_FOLDER_NAME = "bls_to_execution_changes";
inline constexpr const char* DEFAULT_VOLUNTARY_EXITS_FOLDER_NAME = "voluntary_exits";
inline constexpr const char* DEFAULT_TOP_UP_DEPOSITS_FOLDER_NAME = "top_up_deposits";

// Code points removed from passwords: 0 to 31 and 127 to 159.
inline constexpr bool is_unicode_control_char(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

// An option table: rows of a key and its aliases, both in a fixed order. The first alias of
// a row is its display name.
using OptionTable = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The interface languages and the word-list languages, numbered (see intl::add_index_to_options).
const OptionTable& INTL_LANG_OPTIONS();
const OptionTable& MNEMONIC_LANG_OPTIONS();

}  // namespace quelvar::utils::constants
