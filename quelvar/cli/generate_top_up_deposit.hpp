#pragma once

#include "quelvar/toolkit/options.hpp"

namespace quelvar::cli::generate_top_up_deposit {

// The generate-top-up-deposit command with all its options.
toolkit::options::Command command();

}  // namespace quelvar::cli::generate_top_up_deposit
