#pragma once

// What must be undone however a run ends: on return and exception its owners undo it
// themselves; on a signal that ends the run, the handlers installed here run the registered
// actions. A run's terminal settings and its unpacked data folder are such things.
namespace quelvar::os::cleanup {

// An action that undoes part of a run. It may run inside a signal handler, so it must be
// async-signal-safe.
using Action = void (*)() noexcept;

// Registers `action`; registering one that is there already does nothing. Actions run newest
// first. Throws std::length_error beyond 8 actions.
void add(Action action);
// Forgets `action`; one that is not there is ignored.
void remove(Action action) noexcept;
// Runs every registered action, newest first.
void run_all() noexcept;

// Installs the handlers of the interrupt, quit, hang-up and termination signals: each runs the
// registered actions, then `farewell` (the last one given, when not null: it tells the user, and
// must be async-signal-safe too) and ends the process with status 128 + the signal number. The actions also run when
// the process ends through std::exit or std::terminate. A write to a closed pipe or past the file-size limit fails with
// its error (EPIPE, EFBIG) instead of ending the process, so that the run reports it.
void install_signal_handlers(Action farewell);

}  // namespace quelvar::os::cleanup
