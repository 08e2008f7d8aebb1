/*
 * Holds the settings in force as a pointer that each binding replaces and later puts back, so
 * nested bindings must end in reverse order.
 */
#include "quelvar/cli/config.hpp"

namespace quelvar::cli::config {

namespace {

const Config INITIAL;
const Config* bound = nullptr;

}  // namespace

Binding::Binding(const Config& config) : previous_(bound) { bound = &config; }

Binding::~Binding() { bound = previous_; }

const Config& current() { return bound != nullptr ? *bound : INITIAL; }

}  // namespace quelvar::cli::config
