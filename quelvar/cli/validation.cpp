
/*
 * Turns what a user types into checked values: passwords, integers, deposit amounts, addresses,
 * withdrawal credentials and lists of validator indices. A check that refuses throws
 * ValidationError with a message loaded from the catalog section of its own name, while the plain
 * hex normaliser lets ArgumentError through for its callers to translate. The list checks split
 * the text first and run the single-value check on each piece in order, so the first bad piece
 * refuses the whole list. No state is kept between calls.
 */
#include <algorithm>
#include <unordered_set>

#include "quelvar/cli/catalogs.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/protocol/constants.hpp"
#include "quelvar/text/text.hpp"
#include "quelvar/text/unicode.hpp"

namespace quelvar::cli::validation {

namespace {

constexpr std::string_view MODULE_PATH = "utils/validation";

// The message is loaded when a check fails, not held ready beforehand; `section` is the name of
// the check that refuses.
std::string text_of(std::string_view section, std::string_view key) {
    return catalogs::load_text({std::string(key)}, MODULE_PATH, section);
}

// "\n<text>\n", the framing of the withdrawal-credential messages.
exceptions::ValidationError credentials_error(std::string_view key) {
    return exceptions::ValidationError("\n" + text_of("validate_bls_withdrawal_credentials", key) + "\n");
}

// The pieces of a typed list: split at "; ", ", ", " ", "," and ";", tried in that order.
std::vector<std::string_view> list_pieces(std::string_view input) {
    return text::split(input, {"; ", ", ", " ", ",", ";"});
}

// True when `n` read as a real number (a double, rounded to nearest) keeps its value exactly.
bool is_exact_real(std::int64_t n) {
    // Above 2^53 not every integer has a double of its own: 9007199254740992 comes back unchanged,
    // but 9007199254740993 rounds to 9007199254740992 and so gives false.
    const double real = static_cast<double>(n);
    // 2^63 itself lies outside int64; every double below it converts back without overflow.
    if (real >= 9223372036854775808.0) return false;
    // The lower end needs no guard like the one above, because -2^63 is itself a double and
    // converts back exactly.
    return static_cast<std::int64_t>(real) == n;
}

}  // namespace

std::string_view validate_password_strength(std::string_view password) {
    // Only characters that reach the keystore's key derivation count: it removes control
    // characters, so a password made of them alone would encrypt with the empty password.
    std::size_t length = 0;
    // An ArgumentError from either call below is reported as text that is not UTF-8, so the caller
    // sees only ValidationError.
    try {
        // Code points count, not bytes: eight letters of two bytes each pass as 8, while seven
        // ASCII letters and a tab count as 7 and are refused.
        length = text::unicode::code_point_count(
            text::unicode::without_code_points(password, text::unicode::is_unicode_control_char).view());
    } catch (const exceptions::ArgumentError&) {
        throw exceptions::ValidationError(text_of("validate_password_strength", "err_password_not_utf8"));
    }
    if (length < 8) throw exceptions::ValidationError(text_of("validate_password_strength", "msg_password_length"));
    // The text goes back as typed, control characters included; their removal served the count
    // alone. The view still points into the caller's buffer.
    return password;
}

// The upper bound is exclusive: with low 0 and high 4294967296, the number 4294967295 passes and
// 4294967296 is refused.
std::int64_t validate_int_range(std::int64_t num, std::int64_t low, std::int64_t high) {
    // The number read as a real number must keep its value, as for text.
    if (!is_exact_real(num) || num < low || num >= high) {
        throw exceptions::ValidationError(text_of("validate_int_range", "err_not_positive_integer"));
    }
    return num;
}

std::int64_t validate_int_range(std::string_view num, std::int64_t low, std::int64_t high) {
    const auto value = text::read_int64(num);
    // Text that is no integer gets the same message as a number out of range, so the overload for
    // numbers can do the rest.
    if (!value) throw exceptions::ValidationError(text_of("validate_int_range", "err_not_positive_integer"));
    return validate_int_range(*value, low, high);
}

// Works in integers throughout, so no digit is lost to rounding. "33.5" splits into "33" and "5",
// which become 33 coins and 500000000 units, together 33500000000.
std::uint64_t validate_deposit_amount(std::string_view amount, std::uint64_t max_amount) {
    // Builds the general refusal only when it is thrown; the caller's bound picks the message, so
    // the text names the limits that apply.
    const auto refused = [max_amount] {
        return exceptions::ValidationError(
            text_of("validate_deposit_amount", max_amount == protocol::constants::MAX_COMPOUNDING_DEPOSIT_AMOUNT
                                                   ? "err_compounding_deposit_amount"
                                                   : "err_deposit_amount"));
    };
    constexpr std::uint64_t UNITS_PER_COIN = 1'000'000'000;
    const auto point = amount.find('.');
    const std::string_view whole = amount.substr(0, point);
    // "32" and "32." both leave an empty fraction; the check below tells them apart by whether a
    // point was found.
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : amount.substr(point + 1);
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Refuses "32.", ".5", "+1" and "1e3". "1.2.3" fails too, since the split is at the first
    // point and the second one stays in the fraction as a non-digit.
    if (!digits(whole) || (point != std::string_view::npos && (!digits(fraction) || fraction.size() > 9))) {
        throw refused();
    }
    // Leading zeros are allowed; more than 13 significant whole digits lies beyond every bound.
    const std::string_view significant = whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
    if (significant.size() > 13) throw refused();
    std::uint64_t coins = 0, units = 0;
    for (const char c : significant) coins = coins * 10 + static_cast<std::uint64_t>(c - '0');
    // Always takes nine places, with zeros for the missing ones: "5" gives 500000000 and
    // "000000001" gives 1.
    for (std::size_t k = 0; k < 9; ++k) {
        units = units * 10 + (k < fraction.size() ? static_cast<std::uint64_t>(fraction[k] - '0') : 0);
    }
    const std::uint64_t total = coins * UNITS_PER_COIN + units;
    // An amount that only a compounding validator takes says so.
    if (total > max_amount && max_amount < protocol::constants::MAX_COMPOUNDING_DEPOSIT_AMOUNT &&
        total <= protocol::constants::MAX_COMPOUNDING_DEPOSIT_AMOUNT) {
        throw exceptions::ValidationError(text_of("validate_deposit_amount", "err_deposit_amount_needs_compounding"));
    }
    // Both bounds are inclusive.
    if (total < protocol::constants::MIN_DEPOSIT_AMOUNT || total > max_amount) throw refused();
    return total;
}

std::optional<std::string> validate_zel1_withdrawal_address(const std::optional<std::string_view>& address) {
    if (!address) return std::nullopt;
    // The form is tested before the checksum, so the message tells a malformed address from one
    // with a wrong letter case.
    if (!crypto::is_hex_address(*address)) {
        throw exceptions::ValidationError(text_of("validate_zel1_withdrawal_address", "err_invalid_ECDSA_hex_addr"));
    }
    if (!crypto::is_checksum_address(*address)) {
        throw exceptions::ValidationError(
            text_of("validate_zel1_withdrawal_address", "err_invalid_ECDSA_hex_addr_checksum"));
    }
    return crypto::to_normalized_address(*address);
}

std::vector<std::string> normalize_input_list(std::string_view input) {
    const auto pieces = list_pieces(input);
    return {pieces.begin(), pieces.end()};
}

crypto::Bytes normalize_bls_withdrawal_credentials_to_bytes(std::string_view bls_withdrawal_credentials) {
    // Only one prefix is removed. The length is not looked at here; the callers check it on the
    // bytes.
    if (bls_withdrawal_credentials.starts_with("0x")) bls_withdrawal_credentials.remove_prefix(2);
    return crypto::hex_to_bytes(bls_withdrawal_credentials);
}

crypto::Bytes validate_withdrawal_credentials(std::string_view withdrawal_credentials) {
    crypto::Bytes bytes;
    try {
        bytes = normalize_bls_withdrawal_credentials_to_bytes(withdrawal_credentials);
    } catch (const exceptions::ArgumentError&) {
        // Text that is not hex goes on as an empty value, so the check of the kind below answers
        // both cases with one message.
        bytes.clear();
    }
    if (!protocol::constants::withdrawal_credentials_prefix(bytes)) {
        throw exceptions::ValidationError(text_of("validate_withdrawal_credentials", "err_withdrawal_credentials"));
    }
    return bytes;
}

crypto::Bytes validate_bls_withdrawal_credentials(std::string_view bls_withdrawal_credentials) {
    crypto::Bytes bytes;
    try {
        bytes = normalize_bls_withdrawal_credentials_to_bytes(bls_withdrawal_credentials);
    } catch (const exceptions::ArgumentError&) {
        throw credentials_error("err_not_bls_form");
    }
    // Tested before the general form, so that credentials which already name an address get their
    // own message instead of the one for a wrong form.
    if (protocol::constants::is_zel1_address_withdrawal_credentials(bytes))
        throw credentials_error("err_is_already_zel1_form");
    // The size comes first, so that the first byte is read only from a value of 32 bytes.
    if (bytes.size() != 32 || bytes[0] != protocol::constants::BLS_WITHDRAWAL_PREFIX)
        throw credentials_error("err_not_bls_form");
    return bytes;
}

std::vector<crypto::Bytes> validate_bls_withdrawal_credentials_list(
    std::string_view input_bls_withdrawal_credentials_list) {
    std::vector<crypto::Bytes> list;
    // Empty pieces stay in the split, so a trailing comma leaves one that fails the check.
    for (const auto piece : list_pieces(input_bls_withdrawal_credentials_list)) {
        list.push_back(validate_bls_withdrawal_credentials(piece));
    }
    return list;
}

std::vector<std::uint64_t> validate_validator_indices(std::string_view input_validator_indices) {
    std::vector<std::uint64_t> indices;
    for (const auto piece : list_pieces(input_validator_indices)) {
        // The range check has already refused negative numbers, so the cast to unsigned keeps the
        // value.
        indices.push_back(static_cast<std::uint64_t>(validate_int_range(piece, 0, 4294967296)));
    }
    return indices;
}

std::optional<std::uint64_t> repeated_validator_index(std::span<const std::uint64_t> validator_indices) {
    std::unordered_set<std::uint64_t> seen;
    for (const std::uint64_t index : validator_indices) {
        // The insertion fails when the index is already in the set, so the walk ends at the first
        // position that repeats an earlier one.
        if (!seen.insert(index).second) return index;
    }
    return std::nullopt;
}

std::vector<std::uint64_t> validate_distinct_validator_indices(std::vector<std::uint64_t> validator_indices) {
    if (const auto repeated = repeated_validator_index(validator_indices)) {
        throw exceptions::ValidationError(text_of("validate_distinct_validator_indices", "err_repeated_index") +
                                          std::to_string(*repeated));
    }
    return validator_indices;
}

}  // namespace quelvar::cli::validation
