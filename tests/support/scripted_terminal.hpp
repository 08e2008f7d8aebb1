#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "quelvar/toolkit/terminal.hpp"

namespace quelvar::tests {

// A terminal that answers prompts from a list of lines and keeps everything written.
// Running out of lines is the end of input. Input and output are terminals when `is_tty`, unless
// `output_is_tty` says otherwise for the output; every channel goes to the output. It takes the process's terminal's
// place for its lifetime.
class ScriptedTerminal final : public toolkit::terminal::Terminal {
public:
    explicit ScriptedTerminal(std::vector<std::string> lines, bool is_tty = false,
                              std::optional<bool> output_is_tty = std::nullopt)
        : lines_(lines.begin(), lines.end()),
          tty_(is_tty),
          output_tty_(output_is_tty.value_or(is_tty)),
          scope_(*this) {}

    void write(std::string_view text) override { output_ += text; }
    std::optional<crypto::SecretString> read_line(std::string_view prompt, bool hidden) override {
        output_ += prompt;
        hidden_reads_.push_back(hidden);
        if (lines_.empty()) return std::nullopt;
        crypto::SecretString line(lines_.front());
        lines_.pop_front();
        return line;
    }
    bool input_is_terminal() const override { return tty_; }
    bool output_is_terminal() const override { return output_tty_; }
    std::optional<std::size_t> columns(toolkit::terminal::Channel) const override {
        return output_tty_ ? columns_ : std::nullopt;
    }
    void read_key() override { ++keys_read_; }

    // The width that a terminal output tells; none at first.
    void set_columns(std::optional<std::size_t> columns) { columns_ = columns; }

    const std::string& output() const { return output_; }
    const std::vector<bool>& hidden_reads() const { return hidden_reads_; }
    std::size_t lines_left() const { return lines_.size(); }
    int keys_read() const { return keys_read_; }

private:
    std::deque<std::string> lines_;
    std::string output_;
    std::vector<bool> hidden_reads_;
    bool tty_;
    bool output_tty_;
    std::optional<std::size_t> columns_;
    int keys_read_ = 0;
    toolkit::terminal::ScopedTerminal scope_;
};

}  // namespace quelvar::tests
