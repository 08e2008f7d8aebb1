#pragma once

#include "quelvar/utils/options.hpp"

namespace quelvar::cli::new_mnemonic {

// The new-mnemonic command with all its options.
utils::options::Command command();

}  // namespace quelvar::cli::new_mnemonic
