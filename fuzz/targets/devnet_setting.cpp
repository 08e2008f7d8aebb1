/*
 * Reads the input as a devnet setting and, when that succeeds, parses the same text again as plain
 * JSON to compare the two. ArgumentError and LookupError are accepted as refusals of bad text.
 */
#include <cstddef>
#include <cstdint>

#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/protocol/settings.hpp"

namespace settings = quelvar::protocol::settings;
namespace crypto = quelvar::crypto;
namespace support = quelvar::fuzz::support;

int quelvar::fuzz::fuzz_devnet_setting(const std::uint8_t* data, std::size_t size) {
    const auto text = support::text_of(data, size);
    try {
        const auto setting = settings::devnet_chain_setting_from_json(text);
        const auto object = support::json_of(text);
        support::check(object.is_object(), "a devnet setting was read from text that is not a JSON object");
        // at throws when the key is missing, and get when its value is not a string.
        const auto member = [&object](const char* key) { return object.at(key).get<std::string>(); };
        // The hex members are compared as decoded bytes, so their letter case and a 0x prefix make
        // no difference.
        support::check(setting.NETWORK_NAME == member("network_name") &&
                           setting.GENESIS_FORK_VERSION == crypto::decode_hex(member("genesis_fork_version")) &&
                           setting.GENESIS_VALIDATORS_ROOT == crypto::decode_hex(member("genesis_validator_root")),
                       "the devnet setting does not hold the values of its JSON text");
    } catch (const exceptions::ArgumentError&) {
    } catch (const exceptions::LookupError&) {
    }
    return 0;
}
