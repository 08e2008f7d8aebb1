#include "quelvar/toolkit/prompts.hpp"

#include <algorithm>
#include <utility>

#include "quelvar/exceptions.hpp"
#include "quelvar/toolkit/terminal.hpp"

namespace quelvar::toolkit::prompts {

namespace {

terminal::Terminal& term() { return terminal::current(); }

}  // namespace

void echo(std::string_view text) {
    term().write(text);
    term().write("\n");
}

void clear_screen() {
    if (term().output_is_terminal()) term().write("\033[2J\033[1;1H");
}

void pause(std::string_view text) {
    if (!term().input_is_terminal()) return;
    term().wait_for_key(text);
    term().write("\n");
}

crypto::SecretString prompt(std::string_view text, const std::optional<std::string>& default_text, bool hide_input) {
    // A text that already ends in white space (a choice list ending in ": ", or line ends)
    // gets no suffix; otherwise the default in brackets, then ": ".
    std::string shown;
    if (text.ends_with(": ")) {
        shown = std::string(text.substr(0, text.size() - 2));
        if (default_text && !hide_input) shown += " [" + *default_text + "]";
        shown += ": ";
    } else if (!text.empty() && std::string_view(" \n\t").find(text.back()) != std::string_view::npos) {
        shown = std::string(text);
    } else {
        shown = std::string(text);
        if (default_text && !hide_input) shown += " [" + *default_text + "]";
        shown += ": ";
    }
    for (;;) {
        auto answer = term().read_line(shown, hide_input);
        if (!answer) {
            term().write("\n");
            throw terminal::Abort();
        }
        if (!answer->empty()) return std::move(*answer);
        if (default_text) return crypto::SecretString(*default_text);
    }
}

ProgressBar::ProgressBar(std::string label, std::size_t total)
    : label_(std::move(label)), total_(total), tty_(term().output_is_terminal()) {
    if (tty_) {
        draw_();
    } else {
        echo(label_);
    }
}

ProgressBar::~ProgressBar() {
    if (!tty_) return;
    try {
        term().write("\n");
    } catch (const exceptions::OSError&) {
        // The output is gone: the next write, or the error that ends the step, reports it.
    }
}

void ProgressBar::update(std::size_t steps) {
    done_ = std::min(total_, done_ + steps);
    if (tty_) draw_();
}

void ProgressBar::draw_() {
    constexpr std::size_t width = 36;
    const std::size_t filled = total_ == 0 ? width : done_ * width / total_;
    term().write("\r" + label_ + "  [" + std::string(filled, '#') + std::string(width - filled, '-') + "]  " +
                 std::to_string(done_) + "/" + std::to_string(total_));
}

}  // namespace quelvar::toolkit::prompts
