#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace quelvar::tests {

// The line that secrets given as options draw on standard error before anything else.
inline const std::string SECRET_WARNING =
    "Warning: a secret was given on the command line, where other users of this machine can see it and your shell "
    "history may keep it. Prefer typing it at the prompt.\n";

// Standard error without that warning.
inline std::string error_text(const std::string& err) {
    return err.starts_with(SECRET_WARNING) ? err.substr(SECRET_WARNING.size()) : err;
}

struct ProgramResult {
    int status = -1;  // exit status, or 128 + n after signal n
    std::string out, err;
};

// Runs the built program in `cwd` with `args` (no shell in between, so arguments need no
// quoting), `input` on standard input and both output streams captured. Every stream is a
// file, not a terminal, so the program runs as it does in a script.
inline ProgramResult run_program(const std::vector<std::string>& args, const std::string& input,
                                 const std::filesystem::path& cwd = std::filesystem::current_path(),
                                 const std::string& program = QUELVAR_BINARY) {
    TempDir io;
    const auto in = io.path() / "in", out = io.path() / "out", err = io.path() / "err";
    std::ofstream(in, std::ios::binary) << input;
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Without a controlling terminal, as in a script: the program has nowhere to send what it
        // keeps off a redirected output, whatever terminal the tests run from.
        ::setsid();
        const int in_fd = ::open(in.c_str(), O_RDONLY);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
            ::dup2(err_fd, 2) < 0 || ::chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), slurp(out), slurp(err)};
}

}  // namespace quelvar::tests
