#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quelvar::tests {

// A prompt as the toolkit shows it: the text, the default in brackets, then ": ".
inline std::string shown(const std::string& text, std::optional<std::string_view> default_text = std::nullopt) {
    return text + (default_text ? " [" + std::string(*default_text) + "]" : "") + ": ";
}

// Line ends as a terminal shows them.
inline std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// How a PtySession runs the program.
struct PtySettings {
    std::filesystem::path cwd = std::filesystem::current_path();
    // Wider than any line the program writes, so that nothing is wrapped to the width.
    unsigned short columns = 400;
    unsigned short rows = 50;
    // Standard output redirected to this file, as `> file` does in a shell; the pseudo-terminal
    // stays standard input, standard error and the controlling terminal.
    std::optional<std::filesystem::path> output_file = std::nullopt;
    std::string program = QUELVAR_BINARY;
};

// The built program run on a pseudo-terminal, driven like a person at a keyboard.
class PtySession {
public:
    PtySession(const std::vector<std::string>& args, const std::filesystem::path& cwd = std::filesystem::current_path(),
               const std::string& program = QUELVAR_BINARY)
        : PtySession(args, PtySettings{.cwd = cwd, .program = program}) {}

    PtySession(const std::vector<std::string>& args, const PtySettings& settings) {
        const std::string& program = settings.program;
        struct winsize size {};
        size.ws_row = settings.rows;
        size.ws_col = settings.columns;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
        if (pid_ == 0) {
            if (::chdir(settings.cwd.c_str()) != 0) _exit(127);
            if (settings.output_file) {
                const int out = ::open(settings.output_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) _exit(127);
                ::close(out);
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            _exit(127);
        }
        // Keep the terminal's other side open, so its settings can be read after the program ends.
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    }
    ~PtySession() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // Reads output until `text` has appeared after the last match; false on timeout or end.
    bool expect(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto found = output_.find(text, mark_);
            if (found != std::string::npos) {
                mark_ = found + text.size();
                return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
        }
    }
    void send(const std::string& text) {
        if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("write to terminal failed");
        }
    }
    void send_line(const std::string& text) { send(text + "\r"); }
    void interrupt() { send("\x03"); }
    void quit() { send("\x1c"); }
    void end_input() { send("\x04"); }
    // Sends `signal_number` to the program, as a hang-up or another process would.
    void signal(int signal_number) { ::kill(pid_, signal_number); }

    // Waits for the program to end and returns its exit status (128 + n after signal n).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            read_some(50);
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                while (read_some(50)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
        }
    }

    // True when the terminal echoes typed characters.
    bool echo_on() const {
        struct termios t {};
        tcgetattr(slave_, &t);
        return (t.c_lflag & ECHO) != 0;
    }
    // True when the terminal reads whole lines (the mode that a key-press wait switches off).
    bool line_mode_on() const {
        struct termios t {};
        tcgetattr(slave_, &t);
        return (t.c_lflag & ICANON) != 0;
    }
    const std::string& output() const { return output_; }
    pid_t pid() const { return pid_; }

private:
    bool read_some(int timeout_ms) {
        struct pollfd p {
            master_, POLLIN, 0
        };
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        const auto n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1, slave_ = -1;
    bool exited_ = false;
    std::string output_;
    std::size_t mark_ = 0;
};

}  // namespace quelvar::tests
