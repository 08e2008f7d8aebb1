#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelvar/crypto/crypto.hpp"

namespace quelvar::protocol::settings {

inline constexpr const char* QUELVAR_VERSION = "2.4.0";

// One chain: its name as written into files, the fork version that signing domains use, the
// validators root that the withdrawal-credential-change and exit domains mix in, and the fixed
// fork version that voluntary exits are signed with (empty for a devnet setting without one).
// A devnet setting may carry lengths other than 4 and 32 bytes; signing refuses them.
struct BaseChainSetting {
    std::string NETWORK_NAME;
    crypto::Bytes GENESIS_FORK_VERSION;
    crypto::Bytes GENESIS_VALIDATORS_ROOT;
    crypto::Bytes EXIT_FORK_VERSION = {};
    bool operator==(const BaseChainSetting&) const = default;
};

inline constexpr const char* MAINNET = "mainnet";
inline constexpr const char* GOERLI = "goerli";
inline constexpr const char* PRATER = "prater";
inline constexpr const char* SEPOLIA = "sepolia";
inline constexpr const char* ZHEJIANG = "zhejiang";
inline constexpr const char* HOODI = "hoodi";

// The known chains by name, in the order users see them; "prater" is the goerli record.
const std::vector<std::pair<std::string, BaseChainSetting>>& ALL_CHAINS();
// The names of ALL_CHAINS in order.
std::vector<std::string> chain_names();

// The record of `chain_name` (exact, case-sensitive); throws LookupError for any other name.
const BaseChainSetting& get_chain_setting(std::string_view chain_name = MAINNET);

// A development network's record from its name and two hex texts ("0x" optional); the
// byte lengths are not checked here. Throws ArgumentError for text that is not hex.
BaseChainSetting get_devnet_chain_setting(std::string_view network_name, std::string_view genesis_fork_version,
                                          std::string_view genesis_validator_root);

// The record of a devnet setting given as a JSON object with the string members
// "network_name", "genesis_fork_version" and "genesis_validator_root", and optionally
// "exit_fork_version". Text that is not a JSON object or a member that is not a string:
// ArgumentError; a missing member: LookupError.
BaseChainSetting devnet_chain_setting_from_json(std::string_view json_text);

}  // namespace quelvar::protocol::settings
