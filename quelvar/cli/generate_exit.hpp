#pragma once

#include "quelvar/toolkit/options.hpp"

namespace quelvar::cli::generate_exit {

// The generate-exit command with all its options.
toolkit::options::Command command();

}  // namespace quelvar::cli::generate_exit
