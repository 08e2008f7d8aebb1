#include "quelvar/utils/validation.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "quelvar/exceptions.hpp"
#include "quelvar/utils/constants.hpp"
#include "quelvar/utils/intl.hpp"
#include "quelvar/utils/options.hpp"

namespace quelvar::utils::validation {

namespace {

constexpr std::string_view MODULE_PATH = "utils/validation";

std::string text_of(std::string_view section, std::string_view key) {
    return intl::load_text({std::string(key)}, MODULE_PATH, section);
}

// "\n<text>\n", the framing of the withdrawal-credential messages.
exceptions::ValidationError credentials_error(std::string_view key) {
    return exceptions::ValidationError("\n" + text_of("validate_bls_withdrawal_credentials", key) + "\n");
}

constexpr std::string_view WHITE_SPACE = " \t\n\r\f\v";

// True when `n` read as a real number (a double, rounded to nearest) keeps its value exactly.
bool is_exact_real(std::int64_t n) {
    const double real = static_cast<double>(n);
    // 2^63 itself lies outside int64; every double below it converts back without overflow.
    if (real >= 9223372036854775808.0) return false;
    return static_cast<std::int64_t>(real) == n;
}

// The integer that `text` spells: optional sign, decimal digits, white space around. Absent
// when it spells none, or one outside int64 (which no range here can hold).
std::optional<std::int64_t> read_integer(std::string_view text) {
    const auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(WHITE_SPACE) - first + 1);
    // from_chars takes a minus sign but no plus sign; a plus sign must not hide another sign.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string_view validate_password_strength(std::string_view password) {
    if (intl::code_point_count(password) < 8) {
        throw exceptions::ValidationError(text_of("validate_password_strength", "msg_password_length"));
    }
    return password;
}

std::int64_t validate_int_range(std::int64_t num, std::int64_t low, std::int64_t high) {
    // The number read as a real number must keep its value, as for text.
    if (!is_exact_real(num) || num < low || num >= high) {
        throw exceptions::ValidationError(text_of("validate_int_range", "err_not_positive_integer"));
    }
    return num;
}

std::int64_t validate_int_range(std::string_view num, std::int64_t low, std::int64_t high) {
    const auto value = read_integer(num);
    if (!value) throw exceptions::ValidationError(text_of("validate_int_range", "err_not_positive_integer"));
    return validate_int_range(*value, low, high);
}

std::optional<std::string> validate_zel1_withdrawal_address(const std::optional<std::string_view>& address) {
    if (!address) return std::nullopt;
    if (!crypto::is_hex_address(*address)) {
        throw exceptions::ValidationError(text_of("validate_zel1_withdrawal_address", "err_invalid_ECDSA_hex_addr"));
    }
    if (!crypto::is_checksum_address(*address)) {
        throw exceptions::ValidationError(
            text_of("validate_zel1_withdrawal_address", "err_invalid_ECDSA_hex_addr_checksum"));
    }
    std::string normalized = crypto::to_normalized_address(*address);
    options::echo("\n" + text_of("validate_zel1_withdrawal_address", "msg_ECDSA_hex_addr_withdrawal") + "\n");
    return normalized;
}

std::vector<std::string> normalize_input_list(std::string_view input) {
    static constexpr std::string_view separators[] = {"; ", ", ", " ", ",", ";"};
    std::vector<std::string> pieces;
    std::string current;
    std::size_t i = 0;
    while (i < input.size()) {
        const auto separator = std::find_if(std::begin(separators), std::end(separators),
                                            [&](std::string_view s) { return input.substr(i).starts_with(s); });
        if (separator != std::end(separators)) {
            pieces.push_back(std::move(current));
            current.clear();
            i += separator->size();
        } else {
            current.push_back(input[i++]);
        }
    }
    pieces.push_back(std::move(current));
    return pieces;
}

crypto::Bytes normalize_bls_withdrawal_credentials_to_bytes(std::string_view bls_withdrawal_credentials) {
    if (bls_withdrawal_credentials.starts_with("0x")) bls_withdrawal_credentials.remove_prefix(2);
    return crypto::hex_to_bytes(bls_withdrawal_credentials);
}

bool is_zel1_address_withdrawal_credentials(std::span<const std::uint8_t> withdrawal_credentials) {
    return withdrawal_credentials.size() == 32 &&
           withdrawal_credentials[0] == constants::ZEL1_ADDRESS_WITHDRAWAL_PREFIX &&
           std::all_of(withdrawal_credentials.begin() + 1, withdrawal_credentials.begin() + 12,
                       [](std::uint8_t b) { return b == 0; });
}

crypto::Bytes validate_bls_withdrawal_credentials(std::string_view bls_withdrawal_credentials) {
    crypto::Bytes bytes;
    try {
        bytes = normalize_bls_withdrawal_credentials_to_bytes(bls_withdrawal_credentials);
    } catch (const exceptions::ArgumentError&) {
        throw credentials_error("err_not_bls_form");
    }
    if (is_zel1_address_withdrawal_credentials(bytes)) throw credentials_error("err_is_already_zel1_form");
    if (bytes.size() != 32 || bytes[0] != constants::BLS_WITHDRAWAL_PREFIX) throw credentials_error("err_not_bls_form");
    return bytes;
}

std::vector<crypto::Bytes> validate_bls_withdrawal_credentials_list(
    std::string_view input_bls_withdrawal_credentials_list) {
    std::vector<crypto::Bytes> list;
    for (const auto& piece : normalize_input_list(input_bls_withdrawal_credentials_list)) {
        list.push_back(validate_bls_withdrawal_credentials(piece));
    }
    return list;
}

std::vector<std::uint64_t> validate_validator_indices(std::string_view input_validator_indices) {
    std::vector<std::uint64_t> indices;
    for (const auto& piece : normalize_input_list(input_validator_indices)) {
        indices.push_back(static_cast<std::uint64_t>(validate_int_range(piece, 0, 4294967296)));
    }
    return indices;
}

}  // namespace quelvar::utils::validation
