#include "quelvar/toolkit/prompts.hpp"

#include <algorithm>
#include <utility>

#include "quelvar/exceptions.hpp"
#include "quelvar/toolkit/terminal.hpp"

namespace quelvar::toolkit::prompts {

namespace {

namespace unicode = text::unicode;
using terminal::Channel;

terminal::Terminal& term() { return terminal::current(); }

}  // namespace

void echo(std::string_view text) {
    term().write(text);
    term().write("\n");
}

void tell(std::string_view text) {
    term().write_to(Channel::prompt, text);
    term().write_to(Channel::prompt, "\n");
}

void write_wrapped(Channel channel, std::string_view shown, unicode::LineBreaks breaks) {
    const auto columns = term().columns(channel);
    if (!columns) {
        term().write_to(channel, shown);
        return;
    }
    // Line by line, so that no copy of the text is made: it may be a mnemonic. Lines that fit
    // come out as they are.
    bool first = true;
    for (const std::string_view line : unicode::wrap_lines(shown, *columns, breaks)) {
        if (!first) term().write_to(channel, "\n");
        term().write_to(channel, line);
        first = false;
    }
}

void clear_screen(Channel channel) {
    if (term().is_terminal(channel)) term().write_to(channel, "\033[2J\033[1;1H");
}

void pause(std::string_view text) {
    // Nobody waits at a key press whose prompt goes to a file or a pipe.
    if (!term().input_is_terminal() || !term().is_terminal(Channel::prompt)) return;
    term().wait_for_key(text);
    term().write_to(Channel::prompt, "\n");
}

std::pair<std::string_view, std::string_view> split_colon_space(std::string_view text) {
    constexpr std::string_view NO_BREAK_SPACE = "\u00a0";
    if (!text.ends_with(NO_BREAK_SPACE)) return {text, {}};
    return {text.substr(0, text.size() - NO_BREAK_SPACE.size()), NO_BREAK_SPACE};
}

crypto::SecretString prompt(std::string_view text, const std::optional<std::string>& default_text, bool hide_input) {
    // A text that already ends in white space (a choice list ending in ": ", or line ends)
    // gets no suffix; otherwise the default in brackets, then ": ". A no-break space that ends
    // the text stays right before the colon.
    const bool has_colon = text.ends_with(": ");
    std::string shown;
    if (!has_colon && !text.empty() && std::string_view(" \n\t").find(text.back()) != std::string_view::npos) {
        shown = std::string(text);
    } else {
        const auto [body, space] = split_colon_space(has_colon ? text.substr(0, text.size() - 2) : text);
        shown = std::string(body);
        if (default_text && !hide_input) shown += " [" + *default_text + "]";
        shown += std::string(space) + ": ";
    }
    for (;;) {
        auto answer = term().read_line(shown, hide_input);
        if (!answer) {
            term().write_to(Channel::prompt, "\n");
            throw terminal::Abort();
        }
        if (!answer->empty()) return std::move(*answer);
        if (default_text) return crypto::SecretString(*default_text);
    }
}

ProgressBar::ProgressBar(std::string label, std::size_t total)
    : label_(std::move(label)),
      total_(total),
      tty_(term().output_is_terminal()),
      start_(std::chrono::steady_clock::now()) {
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
    partial_ = std::max(partial_, static_cast<double>(done_));
    if (tty_) draw_();
}

void ProgressBar::set_partial(double steps) {
    partial_ = std::clamp(steps, static_cast<double>(done_), static_cast<double>(total_));
    if (tty_) draw_();
}

namespace {

// "mm:ss", or "h:mm:ss" from an hour on.
std::string clock_text(double seconds) {
    const auto whole = static_cast<std::uint64_t>(std::max(0.0, seconds) + 0.5);
    const auto two = [](std::uint64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    if (whole >= 3600) return std::to_string(whole / 3600) + ":" + two(whole / 60 % 60) + ":" + two(whole % 60);
    return two(whole / 60) + ":" + two(whole % 60);
}

}  // namespace

void ProgressBar::draw_() {
    constexpr std::size_t full_bar = 36;
    const double fraction = total_ == 0 ? 1.0 : partial_ / static_cast<double>(total_);
    // A step of thousands of items would redraw thousands of times: within a twentieth of a
    // second the line is drawn again only when the bar moves or the step ends.
    constexpr auto SOON = std::chrono::milliseconds(50);
    const auto now = std::chrono::steady_clock::now();
    const auto mark = static_cast<std::size_t>(fraction * static_cast<double>(full_bar));
    if (drawn_ > 0 && done_ < total_ && mark == drawn_mark_ && now - drawn_at_ < SOON) return;
    drawn_mark_ = mark;
    drawn_at_ = now;
    const std::size_t columns = term().columns(Channel::output).value_or(80);
    const std::string count = "  " + std::to_string(done_) + "/" + std::to_string(total_);
    // The time while steps are in progress, from the first second on or once work is reported;
    // the finished line is the count alone.
    std::string times;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (done_ < total_ && (partial_ > 0 || elapsed >= 1.0)) {
        const std::string left = partial_ > 0 ? clock_text(elapsed * (1.0 - fraction) / fraction) : "--:--";
        times = "  [" + clock_text(elapsed) + "<" + left + "]";
    }
    // Within the terminal's width: the bar shrinks first, then goes with its brackets, then
    // the times go, then the label is cut.
    const std::size_t label_columns = unicode::display_width(label_);
    const std::size_t bar_frame = 4;  // "  [" and "]"
    const std::size_t rest = label_columns + count.size() + times.size();
    std::size_t width = 0;
    if (rest + bar_frame < columns) width = std::min(full_bar, columns - rest - bar_frame);
    std::string line;
    if (width > 0) {
        const auto filled = std::min(width, static_cast<std::size_t>(fraction * static_cast<double>(width)));
        line = label_ + "  [" + std::string(filled, '#') + std::string(width - filled, '-') + "]" + count + times;
    } else if (rest <= columns) {
        line = label_ + count + times;
    } else {
        const std::size_t room = columns > count.size() ? columns - count.size() : 0;
        line = std::string(unicode::first_columns(label_, room)) + count;
    }
    const std::size_t line_columns = unicode::display_width(line);
    // A shorter line than the last one overwrites its end with blanks, and is written again
    // after them so that the cursor stays at its end.
    std::string shown = "\r" + line;
    if (line_columns < drawn_) shown += std::string(drawn_ - line_columns, ' ') + "\r" + line;
    drawn_ = line_columns;
    term().write(shown);
}

}  // namespace quelvar::toolkit::prompts
