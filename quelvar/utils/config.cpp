#include "quelvar/utils/config.hpp"

namespace quelvar::utils::config {

Config& config() {
    // A function-local object, so that option declarations built during static
    // initialisation of other files already see the initial values.
    static Config settings;
    return settings;
}

}  // namespace quelvar::utils::config
