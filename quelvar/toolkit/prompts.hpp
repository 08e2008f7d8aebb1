#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quelvar/crypto/crypto.hpp"
#include "quelvar/text/unicode.hpp"
#include "quelvar/toolkit/terminal.hpp"

// What the user sees and answers on the terminal: lines, the cleared screen, prompts, the
// key-press wait and the progress display.
namespace quelvar::toolkit::prompts {

// Writes `text` and a line end to standard output.
void echo(std::string_view text);
// Writes `text` and a line end where the prompts go: what a refused answer is told before
// the question comes again.
void tell(std::string_view text);
// Writes `shown` to `channel`, its lines broken at `breaks` to fit the width of the terminal
// there when they are wider; as it is when it fits or the width is unknown.
void write_wrapped(terminal::Channel channel, std::string_view shown, text::unicode::LineBreaks breaks);
// Clears the screen when `channel` goes to a terminal.
void clear_screen(terminal::Channel channel = terminal::Channel::output);
// Shows `text` and waits for a key press when standard input is a terminal and the prompts go
// to one; otherwise returns at once.
// Throws Abort at the end of input.
void pause(std::string_view text);

// `text` without the no-break space (U+00A0) it may end with, and that space: a prompt that ends in
// one keeps it right before its colon, after the default or the list of choices (French typography).
std::pair<std::string_view, std::string_view> split_colon_space(std::string_view text);

// Asks with `text` until an answer is given: an empty answer takes the default when there is
// one and asks again otherwise. Throws Abort at the end of input.
crypto::SecretString prompt(std::string_view text, const std::optional<std::string>& default_text = std::nullopt,
                            bool hide_input = false);

// A progress display over `total` steps: on a terminal one line updated in place with the
// label, a bar and count/total, and while steps are in progress the time since the start and an
// estimate of the time left, "[01:05<02:10]" ("--:--" before any work is reported); elsewhere
// the label alone, once. The line never runs wider than the terminal: the bar shrinks first,
// then goes, then the times go, then the label is cut.
class ProgressBar {
public:
    ProgressBar(std::string label, std::size_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void update(std::size_t steps = 1);
    // The work stands at `steps`, in fractions of steps: the bar and the estimate follow it,
    // the count stays that of update().
    void set_partial(double steps);

private:
    void draw_();
    std::string label_;
    std::size_t total_, done_ = 0;
    double partial_ = 0;
    bool tty_;
    std::size_t drawn_ = 0;       // display columns of the last line drawn
    std::size_t drawn_mark_ = 0;  // where the bar of the last line drawn stood, out of 36
    std::chrono::steady_clock::time_point start_, drawn_at_;
};

}  // namespace quelvar::toolkit::prompts
