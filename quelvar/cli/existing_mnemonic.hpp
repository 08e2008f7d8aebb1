#pragma once

#include <functional>
#include <string>

#include "quelvar/toolkit/options.hpp"

namespace quelvar::cli::existing_mnemonic {

// The canonical mnemonic of the typed text; throws ValidationError with the catalog's
// err_invalid_mnemonic when it is not a valid mnemonic in any word list.
toolkit::options::Value validate_mnemonic(toolkit::options::Context& ctx, const toolkit::options::Option& param,
                                          toolkit::options::Value mnemonic);

// Adds --mnemonic and the hidden --mnemonic-password. With `unasked_help`, the mnemonic is
// never asked for, stays absent unless it is given, and has that help.
void load_mnemonic_arguments_decorator(toolkit::options::Command& command,
                                       std::function<std::string()> unasked_help = nullptr);

// The existing-mnemonic command with all its options.
toolkit::options::Command command();

}  // namespace quelvar::cli::existing_mnemonic
