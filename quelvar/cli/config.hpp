#pragma once

#include <string>

namespace quelvar::cli::config {

// The run settings. The entry point creates them with the values below, binds them for the
// length of the run, and the command group writes them once, after it has settled its own
// options and before the command's options are processed. (Whether the run is non-interactive
// travels with the command's context instead.)
struct Config {
    std::string language = "en";  // interface-language code, a key of INTL_LANG_OPTIONS
};

// Makes `config` the settings that catalog lookups read, for as long as the binding lives; the
// binding it replaced comes back after it. One binding per run, made by the entry point (and by
// tests that run texts in another language).
class Binding {
public:
    explicit Binding(const Config& config);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

private:
    const Config* previous_;
};

// The bound settings, or the initial values when nothing is bound.
const Config& current();

}  // namespace quelvar::cli::config
