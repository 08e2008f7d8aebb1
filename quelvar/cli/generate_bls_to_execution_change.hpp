#pragma once

#include "quelvar/utils/options.hpp"

namespace quelvar::cli::generate_bls_to_execution_change {

// The generate-bls-to-execution-change command with all its options.
utils::options::Command command();

}  // namespace quelvar::cli::generate_bls_to_execution_change
