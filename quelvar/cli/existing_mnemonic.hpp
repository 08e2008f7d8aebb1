#pragma once

#include "quelvar/toolkit/options.hpp"

namespace quelvar::cli::existing_mnemonic {

// The canonical mnemonic of the typed text; throws ValidationError with the catalog's
// err_invalid_mnemonic when it is not a valid mnemonic in any word list.
toolkit::options::Value validate_mnemonic(toolkit::options::Context& ctx, const toolkit::options::Option& param,
                                          toolkit::options::Value mnemonic);

// Adds --mnemonic and the hidden --mnemonic-password.
void load_mnemonic_arguments_decorator(toolkit::options::Command& command);

// The existing-mnemonic command with all its options.
toolkit::options::Command command();

}  // namespace quelvar::cli::existing_mnemonic
