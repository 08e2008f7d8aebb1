#include <iostream>

#include "quelvar/entry_point.hpp"
#include "quelvar/os/packaged_data.hpp"
#include "quelvar/toolkit/terminal.hpp"

// The secrets leave the process's argument area before anything else happens. A packaged build
// carries its data tree inside and unpacks it for the run; the normal build has no embedded
// files and reads the data tree from disk.
int main(int argc, char** argv) {
    const quelvar::entry_point::HiddenArguments hidden(argc, argv);
    namespace packaged_data = quelvar::os::packaged_data;
    return packaged_data::run(
        packaged_data::embedded_files(), argc, argv, quelvar::entry_point::run,
        {.farewell = quelvar::toolkit::terminal::say_aborted, .unpack_failed = [](const char* reason) noexcept {
             std::cerr << "Cannot unpack the program's data files: " << reason << '\n';
         }});
}
