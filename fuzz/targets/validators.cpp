/*
 * Feeds one arbitrary input, read as text, to the command line validators and checks the results
 * they accept. The entry point tries the password check first, then one helper per remaining
 * group, all on the same text and with no state shared between them. A refusal by the expected
 * exception type is a normal outcome and is swallowed on the spot, so the next check still runs.
 */
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/cli/validation.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/protocol/constants.hpp"

namespace constants = quelvar::protocol::constants;
namespace validation = quelvar::cli::validation;
namespace support = quelvar::fuzz::support;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::ValidationError;

namespace {

// An empty text passes too, so the caller has to check the length itself.
bool is_lower_hex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void int_range(std::string_view text) {
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    // The upper bound is excluded: with {0, 4294967296} the text "4294967295" may pass and
    // "4294967296" may not.
    const std::pair<std::int64_t, std::int64_t> ranges[] = {{0, 4294967296}, {1, 4294967296}, {MIN, MAX}};
    for (const auto& [low, high] : ranges) {
        try {
            const auto value = validation::validate_int_range(text, low, high);
            support::check(low <= value && value < high, "validate_int_range let a number out of range pass");
        } catch (const ValidationError&) {
        }
    }
}

void input_list(std::string_view text) {
    const auto pieces = validation::normalize_input_list(text);
    std::size_t length = 0;
    for (const auto& piece : pieces) {
        // Every blank, comma and semicolon is a separator, so no piece keeps one.
        support::check(piece.find_first_of(" ,;") == std::string::npos, "a list piece holds a separator");
        length += piece.size();
    }
    // Even an empty text must give at least one piece. Separators only drop out, so the pieces of
    // "a,b" may add up to 3 characters at most.
    support::check(!pieces.empty() && length <= text.size(), "the list pieces do not come from the input");
}

void withdrawal_address(std::string_view text) {
    try {
        const auto address = validation::validate_zel1_withdrawal_address(text);
        // 42 characters are "0x" and 40 hex digits. The order matters: the optional is tested
        // before it is dereferenced, and the size before substr(2), which throws on a text shorter
        // than 2.
        support::check(address && address->size() == 42 && address->starts_with("0x") &&
                           is_lower_hex(std::string_view(*address).substr(2)),
                       "a validated address is not normalised");
    } catch (const ValidationError&) {
    }
}

void withdrawal_credentials(std::string_view text) {
    try {
        (void)validation::normalize_bls_withdrawal_credentials_to_bytes(text);
    } catch (const ArgumentError&) {
    }
    // A try block of its own lets this check run even after the conversion above has refused the
    // text.
    try {
        const auto credentials = validation::validate_bls_withdrawal_credentials(text);
        support::check(credentials.size() == 32 && credentials[0] == 0x00,
                       "validated BLS withdrawal credentials are not 32 bytes with prefix 0x00");
    } catch (const ValidationError&) {
    }
    try {
        for (const auto& credentials : validation::validate_bls_withdrawal_credentials_list(text)) {
            support::check(credentials.size() == 32 && credentials[0] == 0x00,
                           "a validated list holds credentials that are not 32 bytes with prefix 0x00");
        }
    } catch (const ValidationError&) {
    }
    // This views the bytes of the text without copying them, whatever their number.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    (void)constants::is_zel1_address_withdrawal_credentials(bytes);
}

void validator_indices(std::string_view text) {
    try {
        for (const auto index : validation::validate_validator_indices(text)) {
            support::check(index < 4294967296, "a validator index of 2^32 or more passed");
        }
    } catch (const ValidationError&) {
    }
}

}  // namespace

int quelvar::fuzz::fuzz_validators(const std::uint8_t* data, std::size_t size) {
    const auto text = support::text_of(data, size);
    try {
        support::check(validation::validate_password_strength(text) == text, "the password came back changed");
    } catch (const ValidationError&) {
        // Too short, or not UTF-8: both are refusals the prompt asks again after.
    }
    int_range(text);
    input_list(text);
    withdrawal_address(text);
    withdrawal_credentials(text);
    validator_indices(text);
    return 0;
}
