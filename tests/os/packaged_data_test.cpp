// The data tree carried inside the program: what the build embeds, how a run unpacks it into a
// private temporary folder, and that the folder goes again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "quelvar/os/packaged_data.hpp"
#include "tests/dist/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace packaged_data = quelvar::os::packaged_data;
using packaged_data::EmbeddedFile;
using quelvar::tests::ScopedEnv;
using quelvar::tests::TempDir;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

std::string slurp(const fs::path& path) {
    // Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string,
    // not an error.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The span does not own its bytes, so the text has to outlive it; the callers pass views of string
// literals, which last for the whole program.
std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

unsigned mode_of(const fs::path& path) {
    // lstat describes a link itself, not its target. The mask keeps the set-ID and sticky bits
    // too, so a comparison with 0700 also demands that those are off.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path.string());
    return st.st_mode & 07777;
}

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found{fs::directory_iterator(folder), fs::directory_iterator()};
    std::sort(found.begin(), found.end());
    return found;
}

constexpr std::string_view CATALOG = "{\"greeting\": \"bonjour\"}";
constexpr std::string_view WORDS = "abeille\nabîme\n";
// Small enough to check by hand, yet it has nested folders, a folder with both a file and a
// subfolder, an empty file and text beyond ASCII.
const std::array<EmbeddedFile, 3> SMALL_TREE = {{
    {"quelvar/intl/fr/cli/a.json", bytes_of(CATALOG)},
    {"quelvar/intl/fr/empty.json", {}},
    {"quelvar/key_handling/key_derivation/word_lists/french.txt", bytes_of(WORDS)},
}};

// What a body run by packaged_data::run saw; bodies are plain functions.
struct Seen {
    fs::path base;
    std::string catalog;
    int argc = 0;
};
// Global because a plain function can capture nothing; a test that relies on it sets it anew.
Seen seen;
int look_around(int argc, char**) noexcept {
    seen.base = packaged_data::resource_base();
    // Read while the body runs: by the time `run` has returned, the folder is gone and the path
    // leads nowhere.
    seen.catalog = slurp(packaged_data::resource_path("quelvar/intl/fr/cli/a.json"));
    seen.argc = argc;
    return 7;
}

}  // namespace

TEST(PackagedData, EmbeddedFilesAreTheWholeDataTreeInPathOrder) {
    const fs::path source(QUELVAR_SOURCE_DIR);
    std::vector<std::string> expected;
    for (const auto* tree : {"quelvar/intl", "quelvar/key_handling/key_derivation/word_lists"}) {
        for (const auto& entry : fs::recursive_directory_iterator(source / tree)) {
            // Relative to the source folder and with forward slashes, the form in which the
            // embedded paths are written.
            if (entry.is_regular_file()) expected.push_back(entry.path().lexically_relative(source).generic_string());
        }
    }
    std::sort(expected.begin(), expected.end());
    const auto files = packaged_data::embedded_files();
    std::vector<std::string> paths;
    for (const auto& file : files) paths.emplace_back(file.path);
    // Compares names and order at once, so a file missing from the build, a surplus one or an
    // unsorted table stops the test before the contents are compared.
    ASSERT_EQ(paths, expected);
    for (const auto& file : files) {
        SCOPED_TRACE(std::string(file.path));
        EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), slurp(source / file.path));
    }
}

TEST(PackagedData, UnpacksIntoAPrivateFolderUnderTmpdirAndRemovesIt) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().string());
    // Declared outside the block so that the path can still be examined after the tree object has
    // gone.
    fs::path root;
    {
        packaged_data::UnpackedTree tree(SMALL_TREE);
        root = tree.root();
        EXPECT_EQ(root.parent_path(), tmp.path());
        EXPECT_TRUE(root.filename().string().starts_with("quelvar-"));
        EXPECT_EQ(mode_of(root), 0700u);
        EXPECT_EQ(mode_of(root / "quelvar" / "intl" / "fr"), 0700u);
        EXPECT_EQ(mode_of(root / "quelvar/intl/fr/cli/a.json"), 0600u);
        EXPECT_EQ(slurp(root / "quelvar/intl/fr/cli/a.json"), CATALOG);
        EXPECT_EQ(slurp(root / "quelvar/intl/fr/empty.json"), "");
        EXPECT_EQ(slurp(root / "quelvar/key_handling/key_derivation/word_lists/french.txt"), WORDS);
        // Removal on request, ahead of the destructor, which then runs on a tree that is already
        // gone and has to accept that.
        tree.remove();
        EXPECT_FALSE(fs::exists(root));
        tree.remove();  // a second removal finds nothing to do
    }
    EXPECT_THAT(entries(tmp.path()), IsEmpty());
    {
        // This time nothing calls remove, so the destructor alone has to delete the folder.
        packaged_data::UnpackedTree tree(SMALL_TREE);
        root = tree.root();
        EXPECT_TRUE(fs::exists(root / "quelvar/intl/fr/cli/a.json"));
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_THAT(entries(tmp.path()), IsEmpty());
}

TEST(PackagedData, PathsThatLeaveTheTreeAreRefusedBeforeAnythingIsMade) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().string());
    for (const std::string_view path :
         {"", "/etc/passwd", "../outside", "quelvar/../../outside", "quelvar/./a", "quelvar/a/"}) {
        SCOPED_TRACE(std::string(path));
        // The good path stands first, so a check made file by file would already have written
        // ok.json when it met the bad one. "quelvar/./a" is refused although it stays inside: the
        // parts are judged, not where they lead.
        const std::array<EmbeddedFile, 2> files = {{{"quelvar/ok.json", bytes_of(CATALOG)}, {path, bytes_of(WORDS)}}};
        try {
            packaged_data::UnpackedTree tree(files);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "not a path inside the data tree: '" + std::string(path) + "'");
        }
        EXPECT_THAT(entries(tmp.path()), IsEmpty());
    }
}

TEST(PackagedData, AFileThatCannotBeMadeRemovesWhatWasMade) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().string());
    struct Case {
        std::vector<EmbeddedFile> files;
        std::string failing;  // the path below the root that cannot be made
        std::errc error;
    };
    // In the first case the same path comes twice, and the second must not overwrite the first. In
    // the second, "quelvar/a" is already a file when b.json needs it as a folder, so the error
    // names that folder, not b.json.
    const std::vector<Case> cases = {
        {{{"quelvar/a.json", bytes_of(CATALOG)}, {"quelvar/a.json", bytes_of(WORDS)}},
         "quelvar/a.json",
         std::errc::file_exists},
        {{{"quelvar/a", bytes_of(CATALOG)}, {"quelvar/a/b.json", bytes_of(WORDS)}},
         "quelvar/a",
         std::errc::file_exists},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        try {
            packaged_data::UnpackedTree tree(c.files);
            ADD_FAILURE() << "unpacked";
        } catch (const std::system_error& e) {
            // Two error codes are equal only if their categories match as well, so the exception
            // has to carry the generic category that make_error_code uses.
            EXPECT_EQ(e.code(), std::make_error_code(c.error));
            // The message names the path: <temporary folder>/quelvar-XXXXXX/<failing path>.
            const std::string what = e.what();
            const std::string prefix = (tmp.path() / "quelvar-").string();
            // Stops here on a foreign message, since substr below throws when its start lies past
            // the end.
            ASSERT_TRUE(what.starts_with(prefix)) << what;
            // Skips the six varying characters of the folder name: from
            // ".../quelvar-XXXXXX/quelvar/a: File exists" remains "/quelvar/a: File exists".
            EXPECT_EQ(what.substr(prefix.size() + 6), "/" + c.failing + ": " + std::make_error_code(c.error).message());
        }
        EXPECT_THAT(entries(tmp.path()), IsEmpty());
    }
}

TEST(PackagedData, RunUnpacksForTheBodyAndRemovesAfterIt) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().string());
    // Kept to show at the end that `run` puts the resource base back, so that later lookups do not
    // point into the deleted folder.
    const fs::path base_before = packaged_data::resource_base();
    seen = {};
    std::array<char*, 2> argv = {nullptr, nullptr};
    // The body's 7 has to come back unchanged as the status.
    EXPECT_EQ(packaged_data::run(SMALL_TREE, 1, argv.data(), look_around, {}), 7);
    EXPECT_EQ(seen.argc, 1);
    EXPECT_EQ(seen.base.parent_path(), tmp.path());
    EXPECT_EQ(seen.catalog, CATALOG);
    EXPECT_FALSE(fs::exists(seen.base));
    EXPECT_THAT(entries(tmp.path()), IsEmpty());
    EXPECT_EQ(packaged_data::resource_base(), base_before);
}

TEST(PackagedData, RunWithoutEmbeddedFilesOnlyRunsTheBody) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().string());
    const fs::path base_before = packaged_data::resource_base();
    std::array<char*, 1> argv = {nullptr};
    // A lambda without captures converts to the plain function pointer that `run` takes; `seen` is
    // global and needs no capture.
    const auto body = [](int argc, char**) noexcept {
        seen.base = packaged_data::resource_base();
        return argc + 40;
    };
    // 2 + 40 = 42 shows that argc reached the body and that its result came back.
    EXPECT_EQ(packaged_data::run({}, 2, argv.data(), body, {}), 42);
    EXPECT_EQ(seen.base, base_before);
    EXPECT_THAT(entries(tmp.path()), IsEmpty());
}

TEST(PackagedData, RunEndsWithStatusOneWhenTheTreeCannotBeUnpacked) {
    TempDir tmp;
    const fs::path not_a_folder = tmp.path() / "file";
    std::ofstream(not_a_folder) << "x";
    // TMPDIR names a regular file, which makes the library's temp_directory_path fail before any
    // folder is made.
    ScopedEnv env("TMPDIR", not_a_folder.string());
    std::array<char*, 1> argv = {nullptr};
    // Static, because the captureless callback below could not reach an ordinary local variable.
    static std::string reason;
    const packaged_data::RunTexts texts{.farewell = nullptr,
                                        .unpack_failed = [](const char* why) noexcept { reason = why; }};
    testing::internal::CaptureStderr();
    const int status = packaged_data::run(SMALL_TREE, 0, argv.data(), look_around, texts);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    // Builds the library's own exception for its text, so the test does not depend on how the
    // standard library words it.
    const fs::filesystem_error expected("temp_directory_path", std::make_error_code(std::errc::not_a_directory));
    // The reason goes to the caller, which words it; the data layer itself writes nothing.
    EXPECT_EQ(reason, expected.what());
    EXPECT_EQ(err, "");
    EXPECT_THAT(entries(tmp.path()), ElementsAre(not_a_folder));
}

namespace {

// What an exception that leaves a noexcept function does.
int terminate_early(int, char**) noexcept { std::terminate(); }
// std::exit runs atexit handlers but does not unwind the stack, so the destructor of a tree held
// in a local variable would not run; the removal needs another way.
int exit_early(int, char**) noexcept { std::exit(3); }

}  // namespace

TEST(PackagedDataDeathTest, TheTreeGoesWhenTheRunEndsThroughTerminateOrExit) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().string());
    std::array<char*, 1> argv = {nullptr};
    // The statement runs in a child process, and the folder is inspected from the parent
    // afterwards. The child still has to die of SIGABRT: the cleanup may not turn the abort into
    // an ordinary exit.
    EXPECT_EXIT(packaged_data::run(SMALL_TREE, 0, argv.data(), terminate_early, {}), testing::KilledBySignal(SIGABRT),
                "");
    EXPECT_THAT(entries(tmp.path()), IsEmpty());
    EXPECT_EXIT(packaged_data::run(SMALL_TREE, 0, argv.data(), exit_early, {}), testing::ExitedWithCode(3), "");
    EXPECT_THAT(entries(tmp.path()), IsEmpty());
}
