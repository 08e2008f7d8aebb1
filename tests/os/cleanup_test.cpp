#include "quelvar/os/cleanup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string>

namespace cleanup = quelvar::os::cleanup;

namespace {

// What the command layer would say last; here a word of the test's own.
void say_farewell() noexcept {
    constexpr char message[] = "\nfarewell\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
}

std::string ran;  // the actions that ran, in order

template <char Name>
void action() noexcept {
    ran += Name;
}

// Registers `actions` for its lifetime.
struct Registered {
    std::vector<cleanup::Action> actions;
    explicit Registered(std::vector<cleanup::Action> list) : actions(std::move(list)) {
        for (const auto a : actions) cleanup::add(a);
    }
    ~Registered() {
        for (const auto a : actions) cleanup::remove(a);
    }
};

// Writes its name to standard error, as a signal handler may.
void say_undone() noexcept {
    constexpr char message[] = "undone";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
}

}  // namespace

TEST(Cleanup, ActionsRunNewestFirstAndOnce) {
    ran.clear();
    {
        const Registered registered({action<'a'>, action<'b'>, action<'a'>, action<'c'>});
        cleanup::remove(action<'b'>);
        cleanup::add(action<'b'>);  // again, now the newest
        cleanup::run_all();
        EXPECT_EQ(ran, "bca");
    }
    ran.clear();
    cleanup::run_all();
    EXPECT_EQ(ran, "");
}

TEST(Cleanup, RoomForEightActions) {
    const Registered registered(
        {action<'1'>, action<'2'>, action<'3'>, action<'4'>, action<'5'>, action<'6'>, action<'7'>, action<'8'>});
    EXPECT_THROW(cleanup::add(action<'9'>), std::length_error);
    cleanup::remove(action<'9'>);  // never registered: ignored
}

TEST(CleanupDeathTest, ASignalRunsTheActionsAndEndsTheRun) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal_number);
        EXPECT_EXIT(
            {
                cleanup::add(say_undone);
                cleanup::install_signal_handlers(say_farewell);
                std::raise(signal_number);
            },
            testing::ExitedWithCode(128 + signal_number), "^undone\nfarewell\n$");
    }
}
