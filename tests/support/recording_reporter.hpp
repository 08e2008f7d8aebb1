#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "quelvar/os/progress.hpp"

namespace quelvar::tests {

// A progress reporter that keeps every step it heard: its kind, its total, how many items were
// reported done, and whether it was ended.
class RecordingReporter final : public os::progress::Reporter {
public:
    struct Phase {
        os::progress::Step step;
        std::size_t total = 0;
        std::size_t done = 0;
        bool ended = false;
        bool operator==(const Phase&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Phase& phase) {
            return out << "step " << static_cast<int>(phase.step) << ": " << phase.done << "/" << phase.total
                       << (phase.ended ? ", ended" : ", open");
        }
    };

    void begin(os::progress::Step step, std::size_t total) override { steps_.push_back({step, total, 0, false}); }
    void advance(std::size_t items) override { steps_.back().done += items; }
    void partial(double items) override { partials_.push_back(items); }
    void end() noexcept override { steps_.back().ended = true; }

    const std::vector<Phase>& steps() const { return steps_; }
    // Every partial figure heard, in order.
    const std::vector<double>& partials() const { return partials_; }
    void clear() {
        steps_.clear();
        partials_.clear();
    }

private:
    std::vector<Phase> steps_;
    std::vector<double> partials_;
};

}  // namespace quelvar::tests
