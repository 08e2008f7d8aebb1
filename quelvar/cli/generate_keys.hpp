#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quelvar/toolkit/options.hpp"

namespace quelvar::cli::generate_keys {

// Adds --num_validators, --folder, --chain, --keystore_password and --zel1_withdrawal_address,
// then --compounding and --amount, which are never asked for.
void generate_keys_arguments_decorator(toolkit::options::Command& command);

// What a key-generation run needs. The views point into the command's context or the
// command's own secrets, which outlive the run.
struct KeyGenerationRequest {
    std::string_view mnemonic;  // canonical form
    std::string_view mnemonic_password;
    std::uint64_t validator_start_index;
    std::uint64_t num_validators;
    std::filesystem::path folder;  // where validator_keys goes
    std::string chain;
    std::string_view keystore_password;
    std::optional<std::string> zel1_withdrawal_address;  // "0x" and 40 lower-case hex digits
    bool compounding = false;                            // 0x02 withdrawal credentials
    std::uint64_t amount = 32'000'000'000;               // each validator's deposit, in base units
};

// The request of the options that generate_keys_arguments_decorator added, with the mnemonic,
// its password and the first validator index that the command supplies.
KeyGenerationRequest key_generation_request(const toolkit::options::Context& ctx, std::string_view mnemonic,
                                            std::string_view mnemonic_password, std::uint64_t validator_start_index);

// Derives, writes and verifies the keystores and the deposit-data file of a run of validators.
void generate_keys(const KeyGenerationRequest& request);

}  // namespace quelvar::cli::generate_keys
