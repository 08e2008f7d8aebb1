#pragma once

#include "quelvar/utils/options.hpp"

namespace quelvar::cli::existing_mnemonic {

// The canonical mnemonic of the typed text; throws ValidationError with the catalog's
// err_invalid_mnemonic when it is not a valid mnemonic in any word list.
utils::options::Value validate_mnemonic(utils::options::Context& ctx, const utils::options::Option& param,
                                        utils::options::Value mnemonic);

// Adds --mnemonic and the hidden --mnemonic-password.
void load_mnemonic_arguments_decorator(utils::options::Command& command);

// The existing-mnemonic command with all its options.
utils::options::Command command();

}  // namespace quelvar::cli::existing_mnemonic
