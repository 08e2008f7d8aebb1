#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quelvar/crypto/crypto.hpp"

// Checks of what the user types. Each returns the converted value or throws ValidationError
// with a message from the validation catalog.
namespace quelvar::cli::validation {

// The password unchanged when it has at least 8 code points besides the control characters,
// which the keystore's processing of passwords removes; text that is not UTF-8 is refused too.
std::string_view validate_password_strength(std::string_view password);

// A whole number n with low <= n < high: a number, or text of a decimal integer with an
// optional sign and white space around it.
std::int64_t validate_int_range(std::int64_t num, std::int64_t low, std::int64_t high);
std::int64_t validate_int_range(std::string_view num, std::int64_t low, std::int64_t high);

// A deposit amount written in coins, digits with at most 9 after a point ("32", "33.5",
// "1.000000001"), as base units, from 1 coin to `max_amount` base units (MAX_DEPOSIT_AMOUNT, or
// MAX_COMPOUNDING_DEPOSIT_AMOUNT for compounding validators). Anything else throws
// ValidationError naming the bounds: err_deposit_amount, or err_compounding_deposit_amount.
std::uint64_t validate_deposit_amount(std::string_view amount, std::uint64_t max_amount);

// A hex address with a valid mixed-case checksum, normalised to "0x" and lower case; absent
// stays absent.
std::optional<std::string> validate_zel1_withdrawal_address(const std::optional<std::string_view>& address);

// Splits at "; ", ", ", " ", "," and ";" (tried in that order at each position); empty pieces stay.
std::vector<std::string> normalize_input_list(std::string_view input);

// Hex with one optional leading "0x"; throws ArgumentError when it is not hex.
crypto::Bytes normalize_bls_withdrawal_credentials_to_bytes(std::string_view bls_withdrawal_credentials);

// Withdrawal credentials of a known kind (see withdrawal_credentials_prefix) from 64 hex digits
// with one optional leading "0x"; anything else throws ValidationError err_withdrawal_credentials.
crypto::Bytes validate_withdrawal_credentials(std::string_view withdrawal_credentials);

// 32 bytes of BLS withdrawal credentials (first byte 0x00).
crypto::Bytes validate_bls_withdrawal_credentials(std::string_view bls_withdrawal_credentials);
std::vector<crypto::Bytes> validate_bls_withdrawal_credentials_list(
    std::string_view input_bls_withdrawal_credentials_list);

// Validator indices in [0, 2^32), in input order.
std::vector<std::uint64_t> validate_validator_indices(std::string_view input_validator_indices);

// The first index that the list holds a second time, in list order ({7, 8, 8, 7} gives 8); absent
// when every index appears once.
std::optional<std::uint64_t> repeated_validator_index(std::span<const std::uint64_t> validator_indices);
// The indices unchanged when none of them appears twice; otherwise throws ValidationError
// err_repeated_index followed by the repeated index. Every command that signs one message per
// validator index refuses a repeat: a second message for one validator, from another key, is wrong.
std::vector<std::uint64_t> validate_distinct_validator_indices(std::vector<std::uint64_t> validator_indices);

}  // namespace quelvar::cli::validation
