/*
 * Supplies chain records from two sources: a fixed table of known networks, and devnet settings
 * built from given values or a JSON text. The table is made on first use and then shared, so a
 * lookup returns a reference into it, while devnet records are returned by value. The JSON route
 * checks the shape of the text, passes its strings to the plain devnet builder and then fills in
 * the exit fork version if there is one.
 */
#include "quelvar/protocol/settings.hpp"

#include <nlohmann/json.hpp>

#include "quelvar/exceptions.hpp"
#include "quelvar/os/file_handling.hpp"

namespace quelvar::protocol::settings {

namespace crypto = crypto;

namespace {

BaseChainSetting chain(std::string name, std::string_view fork_version, std::string_view validators_root,
                       std::string_view exit_fork_version) {
    return {std::move(name), crypto::hex_to_bytes(fork_version), crypto::hex_to_bytes(validators_root),
            crypto::hex_to_bytes(exit_fork_version)};
}

}  // namespace

const std::vector<std::pair<std::string, BaseChainSetting>>& ALL_CHAINS() {
    // Initialised once, even when threads race to the first call, and never changed afterwards, so
    // references into the table stay valid until static objects are destroyed at exit.
    static const auto chains = [] {
        const auto mainnet =
            chain(MAINNET, "00000000", "4b3ad83e9905e4cf64f82c0ee528239b497d2790dd9bd226fc92ced75e61a4bd", "03000000");
        const auto goerli =
            chain(GOERLI, "00001020", "043d96a3715ac521106586d9399d39feb137bfd405d5926025d1dfa252b80867", "03001020");
        const auto sepolia =
            chain(SEPOLIA, "90000069", "d8e8b27e25882a933a79886d28a100384681ebc6c13a01eeea11e713bf4842f8", "90000072");
        const auto zhejiang =
            chain(ZHEJIANG, "00000069", "53ac1d655b1fefdd42144d460f30a271ed7b6b6d6b0110b37dbb697580b18021", "00000072");
        const auto hoodi =
            chain(HOODI, "10000910", "21255be40fa926b5143e88558544035a19274527094541408660cd2b9f3fa230", "40000910");
        // PRATER holds a copy of the goerli record, so looking up "prater" gives a setting whose
        // NETWORK_NAME is "goerli".
        return std::vector<std::pair<std::string, BaseChainSetting>>{{MAINNET, mainnet},   {GOERLI, goerli},
                                                                     {PRATER, goerli},     {SEPOLIA, sepolia},
                                                                     {ZHEJIANG, zhejiang}, {HOODI, hoodi}};
    }();
    return chains;
}

std::vector<std::string> chain_names() {
    std::vector<std::string> names;
    for (const auto& entry : ALL_CHAINS()) names.push_back(entry.first);
    return names;
}

const BaseChainSetting& get_chain_setting(std::string_view chain_name) {
    for (const auto& [name, setting] : ALL_CHAINS()) {
        if (name == chain_name) return setting;
    }
    throw exceptions::LookupError("Unknown chain: " + std::string(chain_name));
}

BaseChainSetting get_devnet_chain_setting(std::string_view network_name, std::string_view genesis_fork_version,
                                          std::string_view genesis_validator_root) {
    // EXIT_FORK_VERSION is not given here and so takes its default, empty bytes.
    return {std::string(network_name), crypto::decode_hex(genesis_fork_version),
            crypto::decode_hex(genesis_validator_root)};
}

BaseChainSetting devnet_chain_setting_from_json(std::string_view json_text) {
    nlohmann::ordered_json object;
    try {
        object = nlohmann::ordered_json::parse(json_text);
    } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number too large for a double
        throw exceptions::ArgumentError(std::string("The devnet chain setting is not valid JSON: ") + e.what());
    }
    // Texts such as `[]` or `3` parse without error, so the object test has to precede the member
    // lookups.
    if (!object.is_object()) throw exceptions::ArgumentError("The devnet chain setting should be a JSON object.");
    auto text = [&object](std::string_view key) {
        return os::file_handling::member(object, key, os::file_handling::JsonType::text).get<std::string>();
    };
    // When several members are missing, the error is about the first of them in this order.
    const auto network_name = text("network_name");
    const auto fork_version = text("genesis_fork_version");
    const auto validator_root = text("genesis_validator_root");
    BaseChainSetting setting = get_devnet_chain_setting(network_name, fork_version, validator_root);
    // A missing exit version leaves the field empty, but one that is present must be a string:
    // `null` is refused, not taken as missing.
    if (object.contains("exit_fork_version")) setting.EXIT_FORK_VERSION = crypto::decode_hex(text("exit_fork_version"));
    return setting;
}

}  // namespace quelvar::protocol::settings
