/*
 * Passes a step's progress on to a Reporter, with Phase pairing begin and end and prefix_progress
 * feeding it from finished items.
 */
#include "quelvar/os/progress.hpp"

namespace quelvar::os::progress {

namespace {

class Silent final : public Reporter {
public:
    void begin(Step, std::size_t) override {}
    void advance(std::size_t) override {}
    void partial(double) override {}
    void end() noexcept override {}
};

}  // namespace

Reporter& silent() {
    static Silent reporter;
    return reporter;
}

// When begin() throws, no end() follows, since the destructor does not run.
Phase::Phase(Reporter& reporter, Step step, std::size_t total) : reporter_(reporter) { reporter_.begin(step, total); }

Phase::~Phase() { reporter_.end(); }

void Phase::advance(std::size_t items) { reporter_.advance(items); }

void Phase::partial(double items) { reporter_.partial(items); }

parallel::OnDone prefix_progress(Phase& phase, parallel::CompletedPrefix& prefix) {
    // Holds references only, so both objects must outlive the callback.
    return [&phase, &prefix](std::size_t k) {
        // Items 1 and 2 finishing first report nothing; item 0 then advances by 3.
        if (const std::size_t grown = prefix.mark(k)) phase.advance(grown);
    };
}

}  // namespace quelvar::os::progress
