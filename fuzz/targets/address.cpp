/*
 * Checks the hex and address functions against one another on arbitrary text. The same text goes
 * first through the two hex decoders, then through the address predicates and conversions.
 * Refusing hex text with ArgumentError is accepted, while refusing an address is accepted only if
 * is_hex_address says no as well. A broken property throws Finding, which is not an ArgumentError
 * and so passes the handlers.
 */
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/exceptions.hpp"

namespace crypto = quelvar::crypto;
namespace support = quelvar::fuzz::support;
using quelvar::exceptions::ArgumentError;

namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char matters because std::tolower is undefined for negative values,
    // which a plain char above 0x7f can have.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return out;
}

void hex(std::string_view text) {
    try {
        const auto bytes = crypto::hex_to_bytes(text);
        // Case is lost in decoding, so the text is lowered before the comparison: "AB" must come
        // back as "ab".
        support::check(crypto::to_hex(bytes) == lower_ascii(text), "hex_to_bytes does not invert to_hex");
    } catch (const ArgumentError&) {
    }
    try {
        const auto bytes = crypto::decode_hex(text);
        const bool prefixed = text.starts_with("0x") || text.starts_with("0X");
        // One prefix at most comes off, so "0xAB" is compared as "ab".
        const auto digits = prefixed ? text.substr(2) : text;
        support::check(crypto::to_hex(bytes) == lower_ascii(digits), "decode_hex does not invert to_hex");
    } catch (const ArgumentError&) {
    }
}

void address(std::string_view text) {
    const bool is_address = crypto::is_hex_address(text);
    support::check(!crypto::is_checksum_address(text) || is_address, "a checksum address that is not an address");
    try {
        const auto normalized = crypto::to_normalized_address(text);
        // The && keeps substr(2) from running on text that is no address, where one shorter than
        // two characters would throw std::out_of_range.
        support::check(is_address && normalized == "0x" + lower_ascii(text.substr(2)),
                       "to_normalized_address disagrees with is_hex_address");
    } catch (const ArgumentError&) {
        support::check(!is_address, "to_normalized_address refused an address");
    }
    try {
        const auto checksummed = crypto::to_checksum_address(text);
        support::check(crypto::is_checksum_address(checksummed), "to_checksum_address gave a failing checksum");
        // Compared as two booleans, so it fails both when a wrong checksum is accepted and when
        // the right one is refused.
        support::check(crypto::is_checksum_address(text) == (checksummed == text),
                       "is_checksum_address disagrees with to_checksum_address");
        const auto bytes = crypto::address_to_bytes(text);
        support::check("0x" + crypto::to_hex(bytes) == crypto::to_normalized_address(checksummed),
                       "address_to_bytes disagrees with the address text");
    } catch (const ArgumentError&) {
        support::check(!is_address, "to_checksum_address or address_to_bytes refused an address");
    }
}

}  // namespace

int quelvar::fuzz::fuzz_address(const std::uint8_t* data, std::size_t size) {
    const auto text = support::text_of(data, size);
    hex(text);
    address(text);
    return 0;
}
