#pragma once

#include <string>
#include <vector>

#include "quelvar/text/qr_code.hpp"
#include "quelvar/toolkit/options.hpp"

namespace quelvar::cli::show_qr {

// The show-qr command with all its options.
toolkit::options::Command command();

namespace detail {

// The text lines that draw `matrix` with its quiet zone of text::qr_code::QUIET_ZONE light modules,
// two rows of modules to a line, each pair of modules one character: U+2588 (both dark), U+2580
// (the upper one), U+2584 (the lower one) or a space (neither). The row below the last, which an
// odd number of rows leaves, is light.
std::vector<std::string> half_block_lines(const text::qr_code::Matrix& matrix);

}  // namespace detail

}  // namespace quelvar::cli::show_qr
