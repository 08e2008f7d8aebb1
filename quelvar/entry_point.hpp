#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quelvar::entry_point {

// The options whose values are secrets; a value follows its option as the next argument or
// after "=".
inline constexpr std::array<std::string_view, 3> SECRET_OPTIONS = {"--mnemonic", "--mnemonic-password",
                                                                   "--keystore_password"};

// Takes the program's arguments out of the process's argument area, the first thing the program
// does. It copies them and points argv at the copies; when a secret option has a value, it then
// rewrites the whole area as one line of the arguments with each secret value shown as "***",
// so that other users who list the processes of the machine see neither the secrets nor their
// lengths. The copies are wiped when it goes.
class HiddenArguments {
public:
    HiddenArguments(int argc, char** argv);
    ~HiddenArguments();
    HiddenArguments(const HiddenArguments&) = delete;
    HiddenArguments& operator=(const HiddenArguments&) = delete;

private:
    std::vector<std::string> copies_;
};

// Runs the tool on the command line; returns the exit status. Never throws.
int run(int argc, char** argv) noexcept;

}  // namespace quelvar::entry_point
