#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "quelvar/crypto/crypto.hpp"

// The process's terminal: writing, reading lines and single keys, the alternate screen, and
// the terminal state that a signal ending the run puts back.
namespace quelvar::toolkit::terminal {

// The user ended the input at a prompt. The run ends with a short message.
struct Abort : std::runtime_error {
    Abort() : std::runtime_error("Aborted!") {}
};

// Where a text goes. Standard output takes all of them, except when it is not a terminal
// (a file, a pipe) while the process has a controlling terminal: then the screens that only
// the person at that terminal may see go there, and so do the prompts and the key-press
// waits when that person answers them (standard input is a terminal). Without a controlling
// terminal, everything goes to standard output.
enum class Channel {
    output,  // what the run tells: standard output
    prompt,  // a question and what belongs to it, before its answer is read
    screen,  // a screen that must land in no file, the mnemonic's
};

// Standard input and output. Tests put a scripted one in its place.
class Terminal {
public:
    virtual ~Terminal() = default;
    // Writes to standard output. Throws OSError "Cannot write to standard output: <cause>" when
    // the output is gone.
    virtual void write(std::string_view text) = 0;
    // Writes to where `channel` goes (see Channel). Throws OSError "Cannot write to the
    // terminal: <cause>" when a controlling terminal taking the text is gone.
    virtual void write_to(Channel channel, std::string_view text) {
        static_cast<void>(channel);
        write(text);
    }
    // Writes `prompt` to the prompt channel, then reads one line of standard input without its
    // line end; std::nullopt at the end of input. With `hidden` the typed characters are not
    // shown, from before the prompt appears.
    virtual std::optional<crypto::SecretString> read_line(std::string_view prompt, bool hidden) = 0;
    virtual bool input_is_terminal() const = 0;
    virtual bool output_is_terminal() const = 0;
    // True when `channel` goes to a terminal.
    virtual bool is_terminal(Channel channel) const {
        static_cast<void>(channel);
        return output_is_terminal();
    }
    // The width in columns of the terminal that `channel` goes to; std::nullopt when it goes to
    // no terminal or the terminal does not tell.
    virtual std::optional<std::size_t> columns(Channel channel) const {
        static_cast<void>(channel);
        return std::nullopt;
    }
    // The height in rows of the terminal that `channel` goes to; std::nullopt as for columns().
    virtual std::optional<std::size_t> rows(Channel channel) const {
        static_cast<void>(channel);
        return std::nullopt;
    }
    // Waits for one key press; only called when input is a terminal.
    virtual void read_key() = 0;
    // Shows `text` on the prompt channel, then waits for one key press; only called when input
    // is a terminal. The console switches the terminal to single keys before the text appears,
    // so a key pressed as soon as it shows is never read as the start of a line; it throws
    // Abort at the end of input.
    virtual void wait_for_key(std::string_view text) {
        write_to(Channel::prompt, text);
        read_key();
    }
};

// The terminal in use: the console, or what a ScopedTerminal put in its place.
Terminal& current();
// Puts `replacement` in place of the process's terminal for its lifetime.
class ScopedTerminal {
public:
    explicit ScopedTerminal(Terminal& replacement);
    ~ScopedTerminal();
    ScopedTerminal(const ScopedTerminal&) = delete;
    ScopedTerminal& operator=(const ScopedTerminal&) = delete;

private:
    Terminal* previous_;
};

// Installs the handlers that restore the terminal (echo, line mode, the normal screen), run
// the other cleanup actions and end the run with status 128 + n on the interrupt and quit
// keys, hang-up and termination.
void install_signal_handlers();
// Writes "\nAborted!\n" to standard error: what a run ended by a signal says last. Safe in a
// signal handler.
void say_aborted() noexcept;

// Shows the alternate screen of the terminal that the screen channel goes to for its lifetime,
// so that what is written there stays out of the scrollback; the normal screen comes back on
// every way out, a signal that ends the run included. Does nothing when the screen channel
// goes to no terminal or the alternate screen is already shown.
class AlternateScreen {
public:
    AlternateScreen();
    ~AlternateScreen();
    AlternateScreen(const AlternateScreen&) = delete;
    AlternateScreen& operator=(const AlternateScreen&) = delete;

private:
    bool entered_ = false;
};

}  // namespace quelvar::toolkit::terminal
