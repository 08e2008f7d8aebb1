#pragma once

#include <string_view>

namespace quelvar::cli::ascii_art {

// The rhinoceros shown before keys are created: a line end, then 22 lines of 66 characters
// of "#" and spaces, the first and the last blank, 1,474 characters in all.
extern const std::string_view RHINO_0;

}  // namespace quelvar::cli::ascii_art
