#pragma once

#include <string>

namespace quelvar::utils::config {

// The run settings. They start as below and the command group writes them once, after it
// has settled its own options and before the command's options are processed. (Whether the
// run is non-interactive travels with the command's context instead.)
struct Config {
    std::string language = "en";  // interface-language code, a key of INTL_LANG_OPTIONS
};

// The one settings object of the process.
Config& config();

}  // namespace quelvar::utils::config
