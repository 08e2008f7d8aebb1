#pragma once

#include <string_view>

#include "quelvar/utils/options.hpp"

namespace quelvar::cli::generate_keys {

// Adds --num_validators, --folder, --chain, --keystore_password and --zel1_withdrawal_address.
void generate_keys_arguments_decorator(utils::options::Command& command);

// Derives, writes and verifies the keystores and the deposit-data file of a run of
// validators, taking the mnemonic and its password from the context's shared record.
void generate_keys(utils::options::Context& ctx);

// The processing of a chain name: the closest of the five known names.
utils::options::Value process_chain(const utils::options::Value& value);
// The first chain prompt (without "prater") and the re-ask prompt (all five names).
std::function<std::string()> chain_prompt(std::string_view module_path, std::string_view section, std::string_view key,
                                          bool with_prater);

// A producer of the catalog text at `key` (or at its `member`, when one is named) in the
// section `section` of the catalog `module_path`, looked up anew at every call.
std::function<std::string()> catalog_text(std::string_view module_path, std::string_view section, std::string_view key,
                                          std::string_view member = {});
// The same, as the optional text that an option's prompt takes.
std::function<std::optional<std::string>()> catalog_prompt(std::string_view module_path, std::string_view section,
                                                           std::string_view key);

// A whole number in [low, high) from a value that is a number or text.
std::int64_t int_in_range(const utils::options::Value& value, std::int64_t low, std::int64_t high);
// The text of a text value.
std::string_view text_of(const utils::options::Value& value);

}  // namespace quelvar::cli::generate_keys
