#include "quelvar/toolkit/terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <vector>

#include "quelvar/exceptions.hpp"
#include "quelvar/os/cleanup.hpp"

namespace quelvar::toolkit::terminal {

namespace cleanup = os::cleanup;

namespace {

// The terminal settings to put back when a signal ends the run in the middle of a hidden
// prompt or a key-press wait. Written only by the guard below; read by the signal handler.
struct termios saved_termios;
volatile std::sig_atomic_t termios_saved = 0;
// Set while the alternate screen is shown, so that the signal handler can leave it.
volatile std::sig_atomic_t alternate_screen_shown = 0;
// The controlling terminal, open when standard output is not a terminal and the process has
// one; -1 otherwise. Opened once by the console and kept until the process ends.
volatile std::sig_atomic_t controlling_terminal = -1;

constexpr std::string_view ENTER_ALTERNATE_SCREEN = "\033[?1049h";
constexpr std::string_view LEAVE_ALTERNATE_SCREEN = "\033[?1049l";

// The file descriptor that `channel` writes to: the one place that decides (see Channel).
// Async-signal-safe for Channel::screen.
int descriptor(Channel channel) noexcept {
    if (channel == Channel::output || controlling_terminal < 0) return STDOUT_FILENO;
    if (channel == Channel::prompt && ::isatty(STDIN_FILENO) != 1) return STDOUT_FILENO;
    return static_cast<int>(controlling_terminal);
}

// The cleanup action of the terminal: async-signal-safe. The settings are those of standard
// input, the terminal that is read; the alternate screen is left where it was entered.
void restore_terminal() noexcept {
    if (termios_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    if (alternate_screen_shown) {
        [[maybe_unused]] const auto written =
            ::write(descriptor(Channel::screen), LEAVE_ALTERNATE_SCREEN.data(), LEAVE_ALTERNATE_SCREEN.size());
    }
}

// Writes all of `text` to `fd`; `what` names it in the error.
void write_all(int fd, std::string_view text, const char* what) {
    std::fflush(stdout);
    while (!text.empty()) {
        const auto n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            throw exceptions::OSError(std::string("Cannot write to ") + what + ": " +
                                      std::generic_category().message(n < 0 ? errno : EIO));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Switches terminal flags off for its lifetime and always puts them back.
class TermiosGuard {
public:
    explicit TermiosGuard(tcflag_t local_flags_off) {
        if (tcgetattr(STDIN_FILENO, &saved_termios) != 0) return;
        termios_saved = 1;
        struct termios changed = saved_termios;
        changed.c_lflag &= ~local_flags_off;
        changed.c_cc[VMIN] = 1;
        changed.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &changed);
    }
    ~TermiosGuard() {
        if (termios_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
        termios_saved = 0;
    }
    TermiosGuard(const TermiosGuard&) = delete;
    TermiosGuard& operator=(const TermiosGuard&) = delete;
};

class ConsoleTerminal final : public Terminal {
public:
    // The controlling terminal is opened only when standard output is not a terminal; without
    // one (a script with pipes), everything stays on standard output.
    ConsoleTerminal() {
        if (::isatty(STDOUT_FILENO) != 1) controlling_terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    }

    // Straight to the file descriptor: a stdio buffer would keep a copy of a shown mnemonic.
    void write(std::string_view text) override { write_all(STDOUT_FILENO, text, "standard output"); }

    void write_to(Channel channel, std::string_view text) override {
        const int fd = descriptor(channel);
        write_all(fd, text, fd == STDOUT_FILENO ? "standard output" : "the terminal");
    }

    std::optional<crypto::SecretString> read_line(std::string_view prompt, bool hidden) override {
        std::optional<TermiosGuard> no_echo;
        if (hidden && input_is_terminal()) no_echo.emplace(static_cast<tcflag_t>(ECHO));
        write_to(Channel::prompt, prompt);
        // A long line grows through the wiping allocator, so no buffer it leaves keeps a copy.
        std::vector<char, crypto::wiping_allocator<char>> line;
        line.reserve(4096);
        bool any = false;
        char c = 0;
        for (;;) {
            const auto n = ::read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            any = true;
            if (c == '\n') break;
            line.push_back(c);
        }
        crypto::wipe(&c, sizeof c);
        if (hidden && input_is_terminal()) write_to(Channel::prompt, "\n");
        if (!any) return std::nullopt;
        const std::size_t size = !line.empty() && line.back() == '\r' ? line.size() - 1 : line.size();
        return crypto::SecretString(std::string_view(line.data(), size));
    }

    bool input_is_terminal() const override { return ::isatty(STDIN_FILENO) == 1; }
    bool output_is_terminal() const override { return ::isatty(STDOUT_FILENO) == 1; }
    bool is_terminal(Channel channel) const override { return ::isatty(descriptor(channel)) == 1; }

    std::optional<std::size_t> columns(Channel channel) const override {
        struct winsize size {};
        if (::ioctl(descriptor(channel), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
        return size.ws_col;
    }

    std::optional<std::size_t> rows(Channel channel) const override {
        struct winsize size {};
        if (::ioctl(descriptor(channel), TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return std::nullopt;
        return size.ws_row;
    }

    void read_key() override { wait_for_key(""); }

    void wait_for_key(std::string_view text) override {
        TermiosGuard raw(static_cast<tcflag_t>(ICANON | ECHO));
        write_to(Channel::prompt, text);
        char c = 0;
        ssize_t n = 0;
        while ((n = ::read(STDIN_FILENO, &c, 1)) < 0 && errno == EINTR) {
        }
        // Without line mode the end-of-input key arrives as a character of its own.
        const bool end_of_input = n <= 0 || (termios_saved && static_cast<cc_t>(c) == saved_termios.c_cc[VEOF]);
        if (end_of_input) {
            write_to(Channel::prompt, "\n");
            throw Abort();
        }
    }
};

Terminal*& current_terminal() {
    static ConsoleTerminal console;
    static Terminal* current = &console;
    return current;
}

}  // namespace

Terminal& current() { return *current_terminal(); }

ScopedTerminal::ScopedTerminal(Terminal& replacement) : previous_(current_terminal()) {
    current_terminal() = &replacement;
}
ScopedTerminal::~ScopedTerminal() { current_terminal() = previous_; }

void say_aborted() noexcept {
    constexpr char message[] = "\nAborted!\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
}

void install_signal_handlers() {
    cleanup::add(restore_terminal);
    cleanup::install_signal_handlers(say_aborted);
}

// The flag is up from before the screen is entered until after it is left, so a signal at
// any moment finds the normal screen, at worst by leaving twice.
AlternateScreen::AlternateScreen() {
    if (alternate_screen_shown || !current().is_terminal(Channel::screen)) return;
    alternate_screen_shown = 1;
    entered_ = true;
    current().write_to(Channel::screen, ENTER_ALTERNATE_SCREEN);
}

AlternateScreen::~AlternateScreen() {
    if (!entered_) return;
    try {
        current().write_to(Channel::screen, LEAVE_ALTERNATE_SCREEN);
    } catch (const exceptions::OSError&) {
        // The terminal is gone; the write that failed first has ended the run with its error.
    }
    alternate_screen_shown = 0;
}

}  // namespace quelvar::toolkit::terminal
