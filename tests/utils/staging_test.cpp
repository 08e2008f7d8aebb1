/*
 * Runs staging against real temporary folders and compares what is left on disk afterwards. A run
 * collects its files in a hidden folder inside the output folder, and publish() brings them to
 * their final names; a run that ends without it, by leaving its scope or by a signal, takes its
 * files back. Runs sit in inner blocks because their destructors are part of what is tested, so
 * the folder is listed only after the block has closed.
 */
#include "quelvar/utils/staging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "quelvar/exceptions.hpp"
#include "quelvar/utils/cleanup.hpp"
#include "quelvar/utils/file_handling.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace file_handling = quelvar::utils::file_handling;
namespace staging = quelvar::utils::staging;
using quelvar::exceptions::OSError;
using quelvar::tests::entries;
using quelvar::tests::TempDir;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

void stage(const staging::Staging& run, const std::string& name) {
    // The text carries the file's own name, so a mix-up during publication would show: a.json must
    // hold "text of a.json".
    file_handling::write_read_only(run.folder() / name, "text of " + name);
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
        // An exact comparison of all permission bits: a write bit or any access for others fails
        // it, not just a missing read bit.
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
        // Only b.json is taken. A publication that looked at each name just before its move could
        // already have moved a.json, which the listing below would show.
        EXPECT_THAT([&] { run.publish(); }, ThrowsMessage<OSError>(StrEq("The file " + (output / "b.json").string() +
                                                                         " already exists; nothing was replaced.")));
    }
    EXPECT_THAT(entries(output), ElementsAre(output / "b.json"));
    EXPECT_EQ(file_handling::read_file(output / "b.json"), "earlier");
}

TEST(Staging, OneRunAtATime) {
    TempDir dir;
    const staging::Staging first(dir.path() / "first");
    // The folders differ, so the limit is on live runs and not on runs per folder.
    EXPECT_THROW(staging::Staging(dir.path() / "second"), std::logic_error);
    EXPECT_FALSE(fs::exists(dir.path() / "second"));
}

TEST(StagingDeathTest, ASignalTakesTheRunBack) {
    TempDir dir;
    const fs::path output = dir.path() / "out";
    // The block runs in a child process, so the handlers and the signal leave the test process
    // alone. The parent then looks at the same folder. With SIGTERM as 15 the expected exit code
    // is 143.
    EXPECT_EXIT(
        {
            quelvar::utils::cleanup::install_signal_handlers();
            staging::Staging run(output);
            stage(run, "a.json");
            stage(run, "b.json");
            std::raise(SIGTERM);
        },
        testing::ExitedWithCode(128 + SIGTERM), "Aborted!");
    EXPECT_FALSE(fs::exists(output));
    EXPECT_THAT(entries(dir.path()), IsEmpty());
}
