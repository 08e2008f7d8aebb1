#include "quelvar/os/cleanup.hpp"

#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace quelvar::os::cleanup {

namespace {

constexpr std::size_t MAX_ACTIONS = 8;

// Written by the run's own thread with the signals it guards against allowed, so every slot
// holds a whole pointer or null when a handler reads it.
std::array<volatile Action, MAX_ACTIONS> actions{};

// What a handler does last, before the process ends; set before the handlers are installed.
volatile Action farewell_action = nullptr;

extern "C" void end_run_on_signal(int signal_number) {
    run_all();
    if (const Action farewell = farewell_action) farewell();
    _exit(128 + signal_number);
}

extern "C" void run_all_at_exit() { run_all(); }

[[noreturn]] void terminate_after_cleanup() noexcept {
    run_all();
    std::abort();
}

}  // namespace

void add(Action action) {
    for (const Action registered : actions) {
        if (registered == action) return;
    }
    // After the newest action, so that it runs first.
    std::size_t next = 0;
    for (std::size_t i = 0; i < MAX_ACTIONS; ++i) {
        if (actions[i] != nullptr) next = i + 1;
    }
    if (next == MAX_ACTIONS) throw std::length_error("cleanup: more than 8 actions");
    actions[next] = action;
}

void remove(Action action) noexcept {
    for (auto& slot : actions) {
        if (slot == action) slot = nullptr;
    }
}

void run_all() noexcept {
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        if (const Action action = *it) action();
    }
}

void install_signal_handlers(Action farewell) {
    farewell_action = farewell;
    struct sigaction action {};
    action.sa_handler = end_run_on_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaction(signal_number, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal_number : {SIGPIPE, SIGXFSZ}) sigaction(signal_number, &ignore, nullptr);
    static const bool at_exit = std::atexit(run_all_at_exit) == 0;
    (void)at_exit;
    std::set_terminate(terminate_after_cleanup);
}

}  // namespace quelvar::os::cleanup
