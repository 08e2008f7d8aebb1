#include "quelvar/entry_point.hpp"

#include <exception>
#include <iostream>

namespace quelvar::entry_point {

int run(int /*argc*/, char** /*argv*/) noexcept {
    try {
        std::cout << "\n***Using the tool on an offline and secure device is highly recommended to keep your mnemonic "
                     "safe.***\n"
                  << std::endl;
        throw std::runtime_error("No command is available yet.");
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    } catch (...) {
        std::cerr << "Unexpected error\n";
        return 1;
    }
}

}  // namespace quelvar::entry_point
