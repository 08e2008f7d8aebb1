#pragma once

#include "quelvar/toolkit/options.hpp"

namespace quelvar::cli::new_mnemonic {

// The new-mnemonic command with all its options.
toolkit::options::Command command();

}  // namespace quelvar::cli::new_mnemonic
