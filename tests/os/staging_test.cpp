#include "quelvar/os/staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quelvar/exceptions.hpp"
#include "quelvar/os/cleanup.hpp"
#include "quelvar/os/file_handling.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace file_handling = quelvar::os::file_handling;
namespace staging = quelvar::os::staging;
using quelvar::exceptions::OSError;
using quelvar::tests::entries;
using quelvar::tests::TempDir;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// What the command layer would say last; here a word of the test's own.
void say_farewell() noexcept {
    constexpr char message[] = "\nfarewell\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
}

void stage(const staging::Staging& run, const std::string& name) {
    file_handling::write_read_only(run.folder() / name, "text of " + name);
}

// Descriptors that a case keeps open while the run starts: locks that a live run would hold, and
// files watched after their names are gone.
struct Held {
    std::vector<int> locks;
    std::vector<std::pair<int, std::size_t>> watched;  // descriptor, size when opened
    ~Held() {
        for (int fd : locks) ::close(fd);
        for (const auto& [fd, size] : watched) ::close(fd);
    }
};

// A private folder as a run killed outright leaves it: `count` read-only files of signed exits.
fs::path leave_private_folder(const fs::path& output, const std::string& suffix, int count) {
    const fs::path folder = output / (".quelvar-staging-" + suffix);
    fs::create_directory(folder);
    for (int k = 0; k < count; ++k) {
        file_handling::write_read_only(folder / ("voluntary_exit-" + std::to_string(k) + "-1700000000.json"),
                                       "signed exit " + std::to_string(k));
    }
    return folder;
}

// The files of `folder`, open for reading, so that their bytes can be read once they are unlinked.
void watch_files(const fs::path& folder, Held& held) {
    for (const auto& file : entries(folder)) {
        held.watched.emplace_back(::open(file.c_str(), O_RDONLY | O_CLOEXEC), fs::file_size(file));
    }
}

// The whole content of an open file, from its start.
std::string content(int fd) {
    std::string text;
    char buffer[256];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

}  // namespace

TEST(Staging, PublishesEveryFileUnderItsNameAndNothingElse) {
    TempDir dir;
    const fs::path output = dir.path() / "out";
    {
        staging::Staging run(output);
        EXPECT_EQ(run.folder().parent_path(), output);
        EXPECT_TRUE(run.folder().filename().string().starts_with(".quelvar-staging-"));
        for (const std::string name : {"b.json", "a.json", "c.json"}) stage(run, name);
        EXPECT_THAT(entries(output), ElementsAre(run.folder()));  // nothing under a final name yet
        run.publish();
    }
    EXPECT_THAT(entries(output), ElementsAre(output / "a.json", output / "b.json", output / "c.json"));
    for (const auto& file : entries(output)) {
        EXPECT_EQ(file_handling::read_file(file), "text of " + file.filename().string());
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read);
    }
}

TEST(Staging, WithoutPublishingNothingOfTheRunStays) {
    TempDir dir;
    // An output folder the run made goes with it.
    const fs::path made = dir.path() / "made";
    {
        staging::Staging run(made);
        stage(run, "a.json");
    }
    EXPECT_FALSE(fs::exists(made));
    // One that stood before stays, as it was.
    const fs::path standing = dir.path() / "standing";
    fs::create_directory(standing);
    file_handling::write_read_only(standing / "earlier.json", "earlier");
    {
        staging::Staging run(standing);
        stage(run, "a.json");
    }
    EXPECT_THAT(entries(standing), ElementsAre(standing / "earlier.json"));
}

TEST(Staging, ATakenNameStopsThePublicationBeforeAnyFileMoves) {
    TempDir dir;
    const fs::path output = dir.path() / "out";
    fs::create_directory(output);
    file_handling::write_read_only(output / "b.json", "earlier");
    {
        staging::Staging run(output);
        for (const std::string name : {"a.json", "b.json", "c.json"}) stage(run, name);
        EXPECT_THAT([&] { run.publish(); }, ThrowsMessage<OSError>(StrEq("The file " + (output / "b.json").string() +
                                                                         " already exists; nothing was replaced.")));
    }
    EXPECT_THAT(entries(output), ElementsAre(output / "b.json"));
    EXPECT_EQ(file_handling::read_file(output / "b.json"), "earlier");
}

TEST(Staging, OneRunAtATime) {
    TempDir dir;
    const staging::Staging first(dir.path() / "first");
    EXPECT_THROW(staging::Staging(dir.path() / "second"), std::logic_error);
    EXPECT_FALSE(fs::exists(dir.path() / "second"));
}

TEST(StagingDeathTest, ASignalTakesTheRunBack) {
    TempDir dir;
    const fs::path output = dir.path() / "out";
    EXPECT_EXIT(
        {
            quelvar::os::cleanup::install_signal_handlers(say_farewell);
            staging::Staging run(output);
            stage(run, "a.json");
            stage(run, "b.json");
            std::raise(SIGTERM);
        },
        testing::ExitedWithCode(128 + SIGTERM), "farewell");
    EXPECT_FALSE(fs::exists(output));
    EXPECT_THAT(entries(dir.path()), IsEmpty());
}

// A live run holds the lock of its private folder for as long as it lives: another open
// description of the folder cannot take it.
TEST(Staging, HoldsTheLockOfItsFolderWhileItLives) {
    TempDir dir;
    staging::Staging run(dir.path() / "out");
    const int other = ::open(run.folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(other);
}

// What a run clears, as it starts, of the runs before it in its output folder: only the private
// folders that no live run holds, never through a link, and never anything else.
TEST(Staging, ClearsOnlyWhatRunsNoLongerAliveLeft) {
    struct Case {
        std::string name;
        // Leaves entries in the output folder; `outside` holds keep.json and linked.json.
        std::function<void(const fs::path& output, const fs::path& outside, Held& held)> leave;
        std::size_t folders, files;      // what the run reports it cleared
        std::vector<std::string> stays;  // the names left in the output folder beside the run's own
    };
    const Case cases[] = {
        {"a stale folder is wiped and removed",
         [](const fs::path& output, const fs::path&, Held& held) {
             watch_files(leave_private_folder(output, "k1lled", 3), held);
         },
         1,
         3,
         {}},
        {"every stale folder goes, the empty one too",
         [](const fs::path& output, const fs::path&, Held&) {
             leave_private_folder(output, "first1", 2);
             leave_private_folder(output, "second", 0);
         },
         2,
         2,
         {}},
        {"a folder locked by a live run stays as it is",
         [](const fs::path& output, const fs::path&, Held& held) {
             const fs::path folder = leave_private_folder(output, "l1veRn", 2);
             const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
             held.locks.push_back(fd);
             leave_private_folder(output, "st4le0", 1);
         },
         1,
         1,
         {".quelvar-staging-l1veRn"}},
        {"a link named as a private folder is not followed",
         [](const fs::path& output, const fs::path& outside, Held&) {
             fs::create_directory_symlink(outside, output / ".quelvar-staging-l1nked");
         },
         0,
         0,
         {".quelvar-staging-l1nked"}},
        {"links inside a stale folder go, what they name stays",
         [](const fs::path& output, const fs::path& outside, Held&) {
             const fs::path folder = leave_private_folder(output, "l1nks0", 1);
             fs::create_symlink(outside / "keep.json", folder / "symbolic.json");
             fs::create_hard_link(outside / "linked.json", folder / "hard.json");
         },
         1,
         1,
         {}},
        {"other names and other kinds stay",
         [](const fs::path& output, const fs::path&, Held&) {
             fs::create_directory(output / "quelvar-staging-n0dot0");
             file_handling::write_read_only(output / "quelvar-staging-n0dot0" / "a.json", "kept");
             fs::create_directory(output / ".quelvar-other-abcdef");
             file_handling::write_read_only(output / ".quelvar-staging-f1le00", "a file, not a folder");
             file_handling::write_read_only(output / "voluntary_exit-1-1700000000.json", "published");
         },
         0,
         0,
         {".quelvar-other-abcdef", ".quelvar-staging-f1le00", "quelvar-staging-n0dot0",
          "voluntary_exit-1-1700000000.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path output = dir.path() / "out", outside = dir.path() / "outside";
        fs::create_directory(output);
        fs::create_directory(outside);
        file_handling::write_read_only(outside / "keep.json", "outside");
        file_handling::write_read_only(outside / "linked.json", "linked");
        Held held;
        c.leave(output, outside, held);
        const auto kept_before = [&] {
            std::vector<std::pair<fs::path, std::string>> kept;
            for (const auto& name : c.stays) {
                if (fs::is_directory(fs::symlink_status(output / name))) {
                    for (const auto& file : entries(output / name)) {
                        kept.emplace_back(file, file_handling::read_file(file));
                    }
                }
            }
            return kept;
        }();
        const staging::Staging run(output);
        EXPECT_EQ(run.cleared().folders, c.folders);
        EXPECT_EQ(run.cleared().files, c.files);
        std::vector<std::string> left;
        for (const auto& entry : entries(output)) {
            if (entry != run.folder()) left.push_back(entry.filename().string());
        }
        EXPECT_EQ(left, c.stays);
        for (const auto& [file, text] : kept_before) {
            if (!fs::exists(file)) {
                ADD_FAILURE() << "removed: " << file;
                continue;
            }
            EXPECT_EQ(file_handling::read_file(file), text) << file;
        }
        // What lives elsewhere is untouched, whatever linked to it.
        EXPECT_THAT(entries(outside), ElementsAre(outside / "keep.json", outside / "linked.json"));
        EXPECT_EQ(file_handling::read_file(outside / "keep.json"), "outside");
        EXPECT_EQ(file_handling::read_file(outside / "linked.json"), "linked");
        // The files of a stale folder were overwritten with zeros before their names went.
        for (const auto& [fd, size] : held.watched) EXPECT_EQ(content(fd), std::string(size, '\0'));
    }
}

// A run through publish_verified: what write() hears, which checks are asked, and what stays of
// the run when a check says no, when a check or write() throws, and when every check passes.
TEST(PublishVerified, PublishesOnlyWhatPassesEveryCheck) {
    using quelvar::exceptions::ValidationError;
    struct Case {
        std::string name;
        bool write_throws;
        bool first_passes;
        bool first_throws;
        std::optional<std::string> error;  // absent: the run publishes
        std::vector<std::string> asked;    // the checks asked, in order
    };
    const Case cases[] = {
        {"a check says no", false, false, false, "The first check failed.", {"first"}},
        {"a check throws", false, true, true, "unreadable", {"first"}},
        {"write throws", true, true, false, "disk full", {}},
        {"every check passes", false, true, false, std::nullopt, {"first", "second"}},
    };
    TempDir dir;
    const fs::path output = dir.path() / "out";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(output);
        fs::create_directory(output);
        file_handling::write_read_only(output / "earlier.json", "earlier");
        // What a run killed outright left: cleared, and heard of by write().
        leave_private_folder(output, "stale", 2);
        std::vector<std::string> asked;
        staging::Cleared heard;
        fs::path staged;
        const staging::Check checks[] = {{[&] {
                                              asked.push_back("first");
                                              if (c.first_throws) throw std::runtime_error("unreadable");
                                              // The check reads what write() wrote, where it wrote it.
                                              return c.first_passes &&
                                                     file_handling::read_file(staged / "a.json") == "a.json";
                                          },
                                          "The first check failed."},
                                         {[&] {
                                              asked.push_back("second");
                                              return true;
                                          },
                                          "The second check failed."}};
        const auto write = [&](const fs::path& folder, const staging::Cleared& cleared) {
            staged = folder;
            heard = cleared;
            for (const std::string name : {"b.json", "a.json"}) file_handling::write_read_only(folder / name, name);
            if (c.write_throws) throw std::runtime_error("disk full");
        };
        const auto run = [&] { return staging::publish_verified(output, write, checks); };
        if (!c.error) {
            EXPECT_THAT(run(), ElementsAre(output / "a.json", output / "b.json"));
            EXPECT_THAT(entries(output), ElementsAre(output / "a.json", output / "b.json", output / "earlier.json"));
            EXPECT_EQ(file_handling::read_file(output / "a.json"), "a.json");
        } else {
            if (c.first_passes) {
                EXPECT_THAT(run, ThrowsMessage<std::runtime_error>(StrEq(*c.error)));
            } else {
                EXPECT_THAT(run, ThrowsMessage<ValidationError>(StrEq(*c.error)));
            }
            // Nothing published and no private folder left.
            EXPECT_THAT(entries(output), ElementsAre(output / "earlier.json"));
        }
        EXPECT_EQ(staged.parent_path(), output);
        EXPECT_EQ(heard, (staging::Cleared{.folders = 1, .files = 2}));
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(file_handling::read_file(output / "earlier.json"), "earlier");
    }
}

// A name taken in the output folder: the run ends and replaces nothing.
TEST(PublishVerified, ReplacesNothing) {
    TempDir dir;
    const fs::path output = dir.path() / "out";
    fs::create_directory(output);
    file_handling::write_read_only(output / "a.json", "earlier");
    const staging::Check checks[] = {{[] { return true; }, "The check failed."}};
    EXPECT_THAT(
        [&] {
            staging::publish_verified(
                output,
                [](const fs::path& folder, const staging::Cleared&) {
                    file_handling::write_read_only(folder / "a.json", "new");
                },
                checks);
        },
        ThrowsMessage<OSError>(
            StrEq("The file " + (output / "a.json").string() + " already exists; nothing was replaced.")));
    EXPECT_THAT(entries(output), ElementsAre(output / "a.json"));
    EXPECT_EQ(file_handling::read_file(output / "a.json"), "earlier");
}
