#pragma once

#include <span>
#include <string>
#include <vector>

#include "quelvar/cli/config.hpp"
#include "quelvar/toolkit/options.hpp"

namespace quelvar::entry_point {

// The group `cli` and its commands, as the program declares them; the group writes the
// language it settles into `settings`. Declared while the interface language is still English,
// so command descriptions are English in every run.
struct Program {
    toolkit::options::Command group;
    std::vector<toolkit::options::Command> commands;
};
Program program(cli::config::Config& settings);

// The names of the options that take a value and are declared secret, in the group or in any
// of its commands; each name once, in declaration order.
std::vector<std::string> secret_options(const Program& program);

// Takes what was typed out of the process's argument area, the first thing the program does:
// it copies the arguments, points argv at the copies and blanks the area, which then shows the
// program's name alone. Once the declarations say which options are secret, show() writes the
// arguments back, each value of a secret option shown as "***", so that other users who list
// the processes of the machine see neither the secrets nor their lengths. The copies are wiped
// when it goes.
class HiddenArguments {
public:
    HiddenArguments(int argc, char** argv);
    ~HiddenArguments();
    HiddenArguments(const HiddenArguments&) = delete;
    HiddenArguments& operator=(const HiddenArguments&) = delete;

    // Puts the arguments back into the area: as they were when no option of `secret_names` has
    // a value there (the next argument, or after "="); otherwise as one line whose length does
    // not depend on the secrets. An area laid out otherwise than the kernel lays one out gets
    // every argument back in its place, but the secret values stay blank.
    void show(std::span<const std::string> secret_names);

    // The one that main made, while it lives; null otherwise.
    static HiddenArguments* current();

private:
    std::vector<std::string> copies_;
    std::vector<char*> original_;  // where each argument stood in the area
    bool contiguous_ = false;      // the arguments one after another, as the kernel lays them out
    std::size_t length_ = 0;       // of the whole area, when contiguous
    HiddenArguments* previous_ = nullptr;
};

// Runs the tool on the command line; returns the exit status. Never throws.
int run(int argc, char** argv) noexcept;

}  // namespace quelvar::entry_point
