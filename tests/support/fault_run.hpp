#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelvar::tests {

// How the built program is run, and what goes wrong around it.
struct FaultRun {
    std::vector<std::string> args = {};
    std::filesystem::path cwd = {};
    std::optional<rlim_t> file_size_limit = {};              // RLIMIT_FSIZE; SIGXFSZ keeps its default action
    std::optional<rlim_t> address_space_limit = {};          // RLIMIT_AS
    std::optional<std::filesystem::path> cgroup_procs = {};  // the cgroup.procs file the program joins
    std::optional<std::chrono::milliseconds> signal_after = {};
    std::function<bool()> signal_when = {};  // the signal goes as soon as this holds, looked at every millisecond
    int signal_number = SIGTERM;
    std::optional<std::size_t> close_output_after = {};  // bytes of standard output read before the pipe closes
    std::chrono::seconds timeout{120};
};

struct FaultResult {
    int status = -1;  // exit status, or 128 + n after signal n
    bool signalled = false;
    std::string out, err;
};

// Runs the program with standard input empty and both output streams read through pipes, as
// `run` says. A child that outlives the timeout is killed.
inline FaultResult run_with_faults(const FaultRun& run) {
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    const std::string program = QUELVAR_BINARY;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Without a controlling terminal, as in a script: the program has nowhere to send what it
        // keeps off a redirected output, whatever terminal the tests run from.
        ::setsid();
        const int in_fd = ::open("/dev/null", O_RDONLY);
        if (in_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0 ||
            ::chdir(run.cwd.c_str()) != 0) {
            _exit(127);
        }
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // The signals keep their default actions, whatever the test runner set.
        for (int signal_number : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(signal_number, SIG_DFL);
        if (run.file_size_limit) {
            const struct rlimit limit { *run.file_size_limit, *run.file_size_limit };
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        if (run.address_space_limit) {
            const struct rlimit limit { *run.address_space_limit, *run.address_space_limit };
            if (::setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        if (run.cgroup_procs) {
            std::ofstream procs(*run.cgroup_procs);
            procs << ::getpid() << std::flush;
            if (!procs) _exit(127);
        }
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    FaultResult result;
    const auto start = std::chrono::steady_clock::now();
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    bool sent = false;
    while (open_pipes > 0) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (!sent && ((run.signal_after && elapsed >= *run.signal_after) || (run.signal_when && run.signal_when()))) {
            ::kill(pid, run.signal_number);
            sent = true;
        }
        if (elapsed >= run.timeout) {
            ::kill(pid, SIGKILL);
            break;
        }
        int wait_ms = run.signal_when && !sent ? 1 : 100;
        if (run.signal_after && !sent) {
            wait_ms = static_cast<int>(std::max<long>(0, (*run.signal_after - elapsed).count()));
        }
        if (::poll(fds, 2, wait_ms) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buffer[4096];
            const auto n = ::read(fds[k].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open_pipes;
                continue;
            }
            sinks[k]->append(buffer, static_cast<std::size_t>(n));
            if (k == 0 && run.close_output_after && result.out.size() >= *run.close_output_after) {
                ::close(fds[0].fd);
                fds[0].fd = -1;
                --open_pipes;
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    result.signalled = WIFSIGNALED(raw);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return result;
}

}  // namespace quelvar::tests
