#pragma once

#include "quelvar/toolkit/options.hpp"

namespace quelvar::cli::check_deposit_data {

// The check-deposit-data command with all its options.
toolkit::options::Command command();

}  // namespace quelvar::cli::check_deposit_data
