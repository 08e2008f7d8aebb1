#pragma once

#include "quelvar/toolkit/options.hpp"

namespace quelvar::cli::check_keystore {

// The check-keystore command: opens a keystore with its password and compares the public key
// of the secret it holds with the one it names.
toolkit::options::Command command();

}  // namespace quelvar::cli::check_keystore
