#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quelvar/crypto/crypto.hpp"

// What the user sees and answers on the terminal: lines, the cleared screen, prompts, the
// key-press wait and the progress display.
namespace quelvar::toolkit::prompts {

// Writes `text` and a line end.
void echo(std::string_view text);
// Clears the screen when standard output is a terminal.
void clear_screen();
// Shows `text` and waits for a key press when standard input is a terminal; otherwise returns at once.
// Throws Abort at the end of input.
void pause(std::string_view text);

// Asks with `text` until an answer is given: an empty answer takes the default when there is
// one and asks again otherwise. Throws Abort at the end of input.
crypto::SecretString prompt(std::string_view text, const std::optional<std::string>& default_text = std::nullopt,
                            bool hide_input = false);

// A progress display over `total` steps: on a terminal one line updated in place with the
// label, a bar and count/total; elsewhere the label alone, once.
class ProgressBar {
public:
    ProgressBar(std::string label, std::size_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    void update(std::size_t steps = 1);

private:
    void draw_();
    std::string label_;
    std::size_t total_, done_ = 0;
    bool tty_;
};

}  // namespace quelvar::toolkit::prompts
