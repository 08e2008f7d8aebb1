#pragma once

namespace quelvar::entry_point {

// Runs the tool on the command line; returns the exit status. Never throws.
int run(int argc, char** argv) noexcept;

}  // namespace quelvar::entry_point
