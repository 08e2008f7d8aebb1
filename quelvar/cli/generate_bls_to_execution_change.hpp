#pragma once

#include "quelvar/toolkit/options.hpp"

namespace quelvar::cli::generate_bls_to_execution_change {

// The generate-bls-to-execution-change command with all its options.
toolkit::options::Command command();

}  // namespace quelvar::cli::generate_bls_to_execution_change
