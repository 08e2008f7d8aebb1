#pragma once

#include <cstddef>

#include "quelvar/parallel.hpp"

// How the work of a run tells how far it is. The work is given a Reporter and calls it; the
// command layer shows what it hears, and nothing below it writes to the terminal.
namespace quelvar::os::progress {

// The steps of a run that report their progress, one item per validator.
enum class Step {
    key_creation,
    keystore_creation,
    deposit_data_creation,
    keystore_verification,
    bls_to_execution_change_creation,
    deposit_verification,
    bls_to_execution_change_verification,
    voluntary_exit_creation,
    voluntary_exit_verification,
};

// Receives the progress of one step at a time.
class Reporter {
public:
    virtual ~Reporter() = default;
    // A step of `total` items begins.
    virtual void begin(Step step, std::size_t total) = 0;
    // `items` more items of the current step are done.
    virtual void advance(std::size_t items) = 0;
    // The work of the current step stands at `items`, counted in fractions of items: the done
    // ones and what is in progress of the others. For a display that moves while an item takes
    // long; the count of done items is still what advance() says.
    virtual void partial(double items) = 0;
    // The current step ends, done or failed.
    virtual void end() noexcept = 0;
};

// A reporter that shows nothing.
Reporter& silent();

// One step reported for the lifetime of the object: begun on construction, ended on
// destruction, whichever way the step ends.
class Phase {
public:
    Phase(Reporter& reporter, Step step, std::size_t total);
    ~Phase();
    Phase(const Phase&) = delete;
    Phase& operator=(const Phase&) = delete;
    void advance(std::size_t items = 1);
    void partial(double items);

private:
    Reporter& reporter_;
};

// For items done out of order over the executor: advances `phase` by what `prefix` grows by as
// each item k is done, so that the count shown is what an in-order run would have finished, and
// it ends where such a run would stop at a failure.
parallel::OnDone prefix_progress(Phase& phase, parallel::CompletedPrefix& prefix);

}  // namespace quelvar::os::progress
