/*
 * Exercises the file-handling functions on real files in temporary folders and compares bytes,
 * permission bits, folder listings and whole error sentences. The sentences for refused and failed
 * writes come from two helpers, so a change of wording in the code under test must be matched
 * there. Single-file writes run through both publishing methods, and the outcome has to be the
 * same for either. Conditions that would spoil the test process, such as a file size limit or
 * dropped root rights, are set in a forked child by in_child, which sends the outcome back as text
 * through a pipe. No test needs another to have run first.
 */
#include "quelvar/os/file_handling.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "quelvar/exceptions.hpp"
#include "tests/support/temp_dir.hpp"

namespace file_handling = quelvar::os::file_handling;
namespace fs = std::filesystem;
using file_handling::detail::Publish;
using nlohmann::ordered_json;
using quelvar::exceptions::LookupError;
using quelvar::exceptions::OSError;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The detail overload takes the method as an argument, so the tests can force either one instead
// of depending on what the file system under the temporary folder supports.
constexpr Publish METHODS[] = {Publish::rename_noreplace, Publish::link};
// Octal 0440. The tests compare it after masking with fs::perms::all, which is 07777, so a stray
// set-user-ID or sticky bit fails them as well as a write bit.
constexpr auto MODE_0440 = fs::perms::owner_read | fs::perms::group_read;

// Labels a failure in SCOPED_TRACE. Whatever is not link reads as rename_noreplace, so a further
// Publish value needs a branch of its own here.
std::string method_name(Publish method) { return method == Publish::link ? "link" : "rename_noreplace"; }

// The names in `folder`, hidden ones included, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    // directory_iterator leaves out "." and ".." but does return names that begin with a dot, so a
    // forgotten temporary file shows up whatever it is called. Its order is unspecified, hence the
    // sort.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string already_exists(const fs::path& path) {
    return "The file " + path.string() + " already exists; nothing was replaced.";
}
// `cause` is the system's wording for an errno value, such as "No such file or directory" for
// ENOENT. The tests match the sentence whole, so the path must appear exactly as it was passed in.
std::string cannot_write(const fs::path& path, const std::string& cause) {
    return "Cannot write the file " + path.string() + ": " + cause + "; nothing was written under that name.";
}

// Runs `work` in a child process under `prepare` (limits, identity) and returns what it
// ended with: "done", or the kind and message of the error that it threw.
std::string in_child(const std::function<void()>& prepare, const std::function<void()>& work) {
    // channel[0] is the end the parent reads, channel[1] the one the child writes. The pipe must
    // exist before the fork for both processes to share it.
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // The child works on a copy of the parent's memory, so `work` may use the caller's variables
    // by reference, but its changes to them never reach the parent. Only files and the text in the
    // pipe do.
    if (pid == 0) {
        ::close(channel[0]);
        std::string outcome;
        // No exception may leave this block: it would unwind into the copied test frames and run a
        // second copy of the test's cleanup in the child.
        try {
            prepare();
            work();
            outcome = "done";
        } catch (const OSError& e) {
            outcome = std::string("OSError: ") + e.what();
        } catch (const std::exception& e) {
            outcome = std::string("other: ") + e.what();
        }
        // The file size limit binds regular files and not pipes, so the message gets out even when
        // it is set. A short or failed write becomes exit status 1, which the parent reports as a
        // failed child.
        const auto written = ::write(channel[1], outcome.data(), outcome.size());
        // _exit skips destructors, exit handlers and the flushing of stdio buffers. With a plain
        // return or exit the child could remove the parent's temporary folder or print buffered
        // test output twice.
        _exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string outcome;
    char buffer[512];
    // Read to the end before waiting: a child blocked on a full pipe would never exit. The end
    // comes only once all write ends are closed, which is why the parent has closed its own first.
    for (;;) {
        const auto n = ::read(channel[0], buffer, sizeof buffer);
        // EINTR means that a signal arrived before any data, not that the pipe failed. A result of
        // 0 is the end of the data.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outcome.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(channel[0]);
    // Collects the child, so no zombie stays behind, and tells a normal exit from death by a
    // signal. In the second case WIFEXITED is false and the text received so far goes into the
    // "child failed" answer.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + outcome;
    return outcome;
}

// No file may grow past `bytes`; going past fails the write with EFBIG instead of a signal.
// Root is bound by this limit too.
void limit_file_size(rlim_t bytes) {
    // The default action of SIGXFSZ ends the process, and the writer would then have no chance to
    // clean up or to report anything.
    std::signal(SIGXFSZ, SIG_IGN);
    // Sets the soft and the hard limit together. An unprivileged process cannot raise its hard
    // limit again, so call this only inside in_child.
    const struct rlimit limit { bytes, bytes };
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

}  // namespace

TEST(FileHandling, JsonTextLayout) {
    // Members keep the order in which they were given, b before a. The separators carry a space,
    // and é, U+00E9, comes out as an ASCII escape.
    EXPECT_EQ(file_handling::json_text({{"b", 1}, {"a", {"é", "x"}}}), R"({"b": 1, "a": ["\u00e9", "x"]})");
    EXPECT_EQ(file_handling::json_text(ordered_json::array()), "[]");
    EXPECT_EQ(file_handling::json_text(ordered_json::object()), "{}");
    // Above U+FFFF: a surrogate pair; quotes, backslashes and control characters escaped.
    EXPECT_EQ(file_handling::json_text(ordered_json("\xF0\x9F\x94\x91 \"q\\\n")), R"("\ud83d\udd11 \"q\\\n")");
    // 32000000000 does not fit in 32 bits, whose unsigned maximum is 4294967295. It must be
    // printed digit for digit, without an exponent.
    EXPECT_EQ(file_handling::json_text({{"n", {{"x", 32000000000}, {"y", ordered_json::object()}}}}),
              R"({"n": {"x": 32000000000, "y": {}}})");
}

TEST(FileHandling, WriteReadOnlyWritesExactTextWithMode0440) {
    // 1048576 + 17 = 1048593 bytes, so writing or reading in blocks of a power of two ends with a
    // partial block.
    std::string large((1 << 20) + 17, '\0');
    // The values run from 0 to 250 and repeat every 251 bytes. As 251 is odd, neighbouring blocks
    // of a power of two differ, and a block lost, doubled or swapped with its neighbour shows in
    // the comparison. Zero bytes and newlines occur too.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
    for (const Publish method : METHODS) {
        // The explicit length 4 keeps the bytes after the zero; without it the string would end at
        // "a". The empty text must still give a file.
        for (const std::string& text : {std::string("[1, 2]"), std::string(), std::string("a\0b\n", 4), large}) {
            SCOPED_TRACE(method_name(method) + ", " + std::to_string(text.size()) + " bytes");
            // A new folder for each round: a second write to out.json in the same folder would be
            // refused because the name is taken.
            quelvar::tests::TempDir dir;
            const auto path = dir.path() / "out.json";
            file_handling::detail::write_read_only(path, text, method);
            EXPECT_EQ(file_handling::read_file(path), text);
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, MODE_0440);
            // No temporary file is left beside it.
            EXPECT_THAT(names_in(dir.path()), ElementsAre("out.json"));
        }
    }
    // The public call, and a bare file name written into the working folder.
    quelvar::tests::TempDir dir;
    // `previous` is initialised before the constructor's body changes the folder, so it holds the
    // old one. The destructor goes back even when the write throws, and the inner block ends
    // before `dir` is destroyed, so the process does not stay in a removed folder.
    struct WorkingFolder {
        fs::path previous = fs::current_path();
        explicit WorkingFolder(const fs::path& folder) { fs::current_path(folder); }
        ~WorkingFolder() { fs::current_path(previous); }
    };
    {
        const WorkingFolder inside(dir.path());
        // The parent_path() of a bare name is empty, so the folder to write in cannot simply be
        // taken from the path.
        file_handling::write_read_only("bare.json", "{}");
    }
    EXPECT_EQ(file_handling::read_file(dir.path() / "bare.json"), "{}");
    EXPECT_EQ(fs::status(dir.path() / "bare.json").permissions() & fs::perms::all, MODE_0440);
    EXPECT_THAT(names_in(dir.path()), ElementsAre("bare.json"));
}

// An earlier file of the same name, whatever it is, stays as it was. These tests run as root
// here, who can open a mode 0440 file for writing, so the refusal cannot come from the
// file's mode: it comes from the name being taken.
TEST(FileHandling, WriteReadOnlyNeverReplacesAnExistingName) {
    enum class Kind { read_only_file, writable_file, folder, dangling_link };
    for (const Publish method : METHODS) {
        for (const Kind kind : {Kind::read_only_file, Kind::writable_file, Kind::folder, Kind::dangling_link}) {
            SCOPED_TRACE(method_name(method) + ", kind " + std::to_string(static_cast<int>(kind)) + ", euid " +
                         std::to_string(::geteuid()));
            quelvar::tests::TempDir dir;
            const auto path = dir.path() / "deposit_data-1700000000.json";
            const std::string earlier = "[{\"earlier\": true}]";
            switch (kind) {
                case Kind::read_only_file:
                    file_handling::write_read_only(path, earlier);
                    break;
                case Kind::writable_file:
                    // The temporary stream is destroyed at the end of this statement, so the text
                    // is flushed and the file closed before the refused write is tried.
                    std::ofstream(path, std::ios::binary) << earlier;
                    break;
                case Kind::folder:
                    fs::create_directory(path);
                    break;
                case Kind::dangling_link:
                    // The target does not exist, so fs::exists(path) would answer false although
                    // the name is taken. A check that follows links would miss this case.
                    fs::create_symlink(dir.path() / "target.json", path);
                    break;
            }
            // symlink_status looks at the link itself. fs::status would follow it and find nothing
            // for the dangling one.
            const auto mode_before = fs::symlink_status(path).permissions();

            EXPECT_THAT([&] { file_handling::detail::write_read_only(path, "[]", method); },
                        ThrowsMessage<OSError>(StrEq(already_exists(path))));
            EXPECT_EQ(fs::symlink_status(path).permissions(), mode_before);
            switch (kind) {
                case Kind::read_only_file:
                case Kind::writable_file:
                    EXPECT_EQ(file_handling::read_file(path), earlier);
                    break;
                case Kind::folder:
                    EXPECT_TRUE(fs::is_directory(path));
                    EXPECT_THAT(names_in(path), IsEmpty());
                    break;
                case Kind::dangling_link:
                    // The link is not followed: its target is not created.
                    EXPECT_EQ(fs::read_symlink(path), dir.path() / "target.json");
                    EXPECT_FALSE(fs::exists(dir.path() / "target.json"));
                    break;
            }
            // The refused write must also have removed whatever temporary file it made on the way.
            EXPECT_THAT(names_in(dir.path()), ElementsAre("deposit_data-1700000000.json"));
        }
    }
}

TEST(FileHandling, WriteReadOnlyThatCannotWriteNamesTheFileAndTheCause) {
    quelvar::tests::TempDir dir;
    std::ofstream(dir.path() / "plain", std::ios::binary) << "x";
    struct Case {
        fs::path path;
        std::string cause;
    };
    for (const Publish method : METHODS) {
        // The second path uses a regular file as a folder. In the third, `sub` is never created,
        // so a plain lookup of sub/.. would end in "No such file or directory"; the expected cause
        // means that a path ending in ".." counts as a folder by its name.
        for (const Case& c : {Case{dir.path() / "missing" / "out.json", "No such file or directory"},
                              Case{dir.path() / "plain" / "out.json", "Not a directory"},
                              Case{dir.path() / "sub" / "..", "Is a directory"}}) {
            SCOPED_TRACE(method_name(method) + ", " + c.path.string());
            EXPECT_THAT([&] { file_handling::detail::write_read_only(c.path, "[]", method); },
                        ThrowsMessage<OSError>(StrEq(cannot_write(c.path, c.cause))));
        }
    }
    // One look after all rounds: neither `missing` nor `sub` may have been created to make room
    // for the file.
    EXPECT_THAT(names_in(dir.path()), ElementsAre("plain"));
    EXPECT_EQ(file_handling::read_file(dir.path() / "plain"), "x");
}

// The file size limit fails a write with EFBIG for any user, root included: the disk-full
// path without filling a disk. It runs in a child process so the limit stays there.
TEST(FileHandling, WriteReadOnlyThatFailsMidWayLeavesNothing) {
    for (const Publish method : METHODS) {
        SCOPED_TRACE(method_name(method));
        quelvar::tests::TempDir dir;
        const auto path = dir.path() / "keystore-m_12381_3600_0_0_0-1700000000.json";
        // With a limit of 1000, Linux accepts the first 1000 of these 4096 bytes as a short write
        // and fails the next one with EFBIG. The writer has to carry on after a short write to
        // meet the error at all. With a limit of exactly 4096 the text fits, since only growth
        // past the limit fails.
        const std::string text(4096, 'k');
        EXPECT_EQ(in_child([] { limit_file_size(1000); },
                           [&] { file_handling::detail::write_read_only(path, text, method); }),
                  "OSError: " + cannot_write(path, "File too large"));
        EXPECT_THAT(names_in(dir.path()), IsEmpty());
        // Within the limit the same write goes through.
        EXPECT_EQ(in_child([] { limit_file_size(4096); },
                           [&] { file_handling::detail::write_read_only(path, text, method); }),
                  "done");
        // The same path served for the failed write and for this one, so the failure left the name
        // free. The parent reads what the child wrote.
        EXPECT_EQ(file_handling::read_file(path), text);
        EXPECT_THAT(names_in(dir.path()), ElementsAre(path.filename().string()));
    }
}

// A folder that the writer may not write into. Root may write anywhere, so a root run drops
// to the unprivileged user in the child; any other user meets the folder's mode.
TEST(FileHandling, WriteReadOnlyIntoAFolderWithoutWriteAccessLeavesNothing) {
    quelvar::tests::TempDir dir;
    const auto folder = dir.path() / "read_only";
    fs::create_directory(folder);
    // Mode 0755 on the outer folder lets the unprivileged user pass through it. Otherwise the
    // refusal could come from there, with the same message, and `read_only` would not be tested.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // Mode 0555: the folder can be listed and entered, but no name can be added to it.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const auto path = folder / "out.json";
    const auto drop_root = [] {
        if (::geteuid() != 0) return;
        constexpr uid_t NOBODY = 65534;
        // The group goes first: after setuid the process no longer has the right to change its
        // group. If either call fails, the exception comes back as "other: ..." and the comparison
        // fails.
        if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) throw std::runtime_error("cannot drop root");
    };
    for (const Publish method : METHODS) {
        SCOPED_TRACE(method_name(method));
        EXPECT_EQ(in_child(drop_root, [&] { file_handling::detail::write_read_only(path, "[]", method); }),
                  "OSError: " + cannot_write(path, "Permission denied"));
        EXPECT_THAT(names_in(folder), IsEmpty());
    }
    // Gives the owner write access again, so that a file left by a failed round can be deleted
    // with the temporary folder.
    fs::permissions(folder, fs::perms::owner_all);
}

TEST(FileHandling, WriteReadOnlyFilesWritesEveryFileWithOneSync) {
    quelvar::tests::TempDir dir;
    std::vector<file_handling::NamedText> files;
    for (std::size_t k = 0; k < 300; ++k) {
        // File k holds k bytes, from an empty one up to 299, so texts that ended up under each
        // other's names would show by their length.
        files.push_back({"voluntary_exit-" + std::to_string(k) + ".json", std::string(k, 'x')});
    }
    file_handling::write_read_only_files(dir.path(), files);
    std::vector<std::string> expected;
    for (const auto& file : files) {
        expected.push_back(file.name);
        EXPECT_EQ(file_handling::read_file(dir.path() / file.name), file.text);
        EXPECT_EQ(fs::status(dir.path() / file.name).permissions() & fs::perms::all, MODE_0440);
    }
    // Names sort as text, not by number: voluntary_exit-10.json comes before
    // voluntary_exit-2.json. names_in sorts the same way, so the two lists can be compared
    // directly.
    std::sort(expected.begin(), expected.end());
    // No temporary file is left beside them.
    EXPECT_EQ(names_in(dir.path()), expected);
    // Nothing to write writes nothing, even where nothing could be written.
    EXPECT_NO_THROW(file_handling::write_read_only_files(dir.path() / "missing", {}));
}

TEST(FileHandling, WriteReadOnlyFilesThatFailLeavesNoneOfThem) {
    // A name taken by an earlier file stops the whole set: the earlier file stays as it was, and
    // none of the other names nor any temporary file is left.
    quelvar::tests::TempDir dir;
    file_handling::write_read_only(dir.path() / "b.json", "earlier");
    // The taken name stands in the middle, so the listing below covers both a file that comes
    // before the conflict and one that comes after it.
    const std::vector<file_handling::NamedText> files = {{"a.json", "1"}, {"b.json", "2"}, {"c.json", "3"}};
    EXPECT_THAT([&] { file_handling::write_read_only_files(dir.path(), files); },
                ThrowsMessage<OSError>(StrEq(already_exists(dir.path() / "b.json"))));
    EXPECT_THAT(names_in(dir.path()), ElementsAre("b.json"));
    EXPECT_EQ(file_handling::read_file(dir.path() / "b.json"), "earlier");
    // A text that cannot be written all the way names its file and leaves nothing either.
    quelvar::tests::TempDir other;
    // small.json is within the limit and stands first, so its absence afterwards shows that a file
    // which could be written is taken back with the one that failed.
    const std::vector<file_handling::NamedText> large = {{"small.json", "[]"}, {"large.json", std::string(4096, 'k')}};
    EXPECT_EQ(
        in_child([] { limit_file_size(1000); }, [&] { file_handling::write_read_only_files(other.path(), large); }),
        "OSError: " + cannot_write(other.path() / "large.json", "File too large"));
    EXPECT_THAT(names_in(other.path()), IsEmpty());
    const fs::path missing = dir.path() / "missing";
    // With no folder to write into, the error names the first file of the list and not the folder.
    EXPECT_THAT([&] { file_handling::write_read_only_files(missing, files); },
                ThrowsMessage<OSError>(StrEq(cannot_write(missing / "a.json", "No such file or directory"))));
}

TEST(FileHandling, RequiredNamesTheMissingMember) {
    const ordered_json object = {{"a", 1}};
    EXPECT_EQ(file_handling::required(object, "a"), 1);
    EXPECT_THAT([&] { (void)file_handling::required(object, "crypto"); },
                ThrowsMessage<LookupError>(StrEq("Missing member \"crypto\"")));
}

TEST(FileHandling, MemberReadsOneTypeWithOneWording) {
    // The library stores 3 and -2, given as C++ ints, both as signed integers. "A whole number"
    // and "a negative number" in the messages below must therefore follow the value's sign, not
    // its stored type.
    const ordered_json object = {{"name", "x"},  {"count", 3},         {"below", -2},    {"real", 1.5},
                                 {"flag", true}, {"nothing", nullptr}, {"list", {1, 2}}, {"inner", {{"a", 1}}}};
    using file_handling::JsonType;
    EXPECT_EQ(file_handling::member(object, "name", JsonType::text), "x");
    EXPECT_EQ(file_handling::member(object, "count", JsonType::whole_number), 3);
    // whole_number lets negative values through, so a caller that needs a count has to check the
    // sign itself.
    EXPECT_EQ(file_handling::member(object, "below", JsonType::whole_number), -2);
    EXPECT_EQ(file_handling::member(object, "inner", JsonType::object), ordered_json({{"a", 1}}));
    // `owner` is the name of the enclosing object and serves the wording alone: "kdf" adds the
    // words of "kdf", although `object` has no such member. Empty leaves them out.
    struct Case {
        std::string key;
        JsonType type;
        std::string owner, message;
    };
    const Case cases[] = {
        {"count", JsonType::text, "", "The member \"count\" should be text. Got a whole number."},
        {"below", JsonType::text, "", "The member \"below\" should be text. Got a negative number."},
        {"real", JsonType::whole_number, "",
         "The member \"real\" should be a whole number. Got a number with a fraction or exponent."},
        {"flag", JsonType::object, "", "The member \"flag\" should be an object. Got a boolean."},
        {"nothing", JsonType::text, "", "The member \"nothing\" should be text. Got null."},
        {"list", JsonType::object, "kdf", "The member \"list\" of \"kdf\" should be an object. Got a list."},
        {"inner", JsonType::whole_number, "", "The member \"inner\" should be a whole number. Got an object."},
        {"name", JsonType::object, "", "The member \"name\" should be an object. Got text."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_THAT([&] { (void)file_handling::member(object, c.key, c.type, c.owner); },
                    ThrowsMessage<quelvar::exceptions::ArgumentError>(StrEq(c.message)));
    }
    // An absent member is a LookupError, as with required(), while a member of the wrong type is
    // an ArgumentError, so callers can tell the two apart.
    EXPECT_THAT([&] { (void)file_handling::member(object, "absent", JsonType::text); },
                ThrowsMessage<LookupError>(StrEq("Missing member \"absent\"")));
}

TEST(FileHandling, ReadFileOfMissingPathThrowsFilesystemError) {
    // Here a missing path gives the standard library's exception; read_input, tested below,
    // answers the same situation with InputRefused and a sentence for the user.
    EXPECT_THROW(file_handling::read_file("/nonexistent/quelvar/file"), std::filesystem::filesystem_error);
}

// A file that a user names is read whole when it is a regular file within the cap of its kind,
// and refused at once otherwise: one byte past the cap, a named pipe that nobody writes, a
// device without end. The English sentence names the path and the figures.
TEST(FileHandling, ReadInputReadsRegularFilesWithinTheCapOfTheirKind) {
    using file_handling::InputKind;
    using file_handling::InputRefusal;
    quelvar::tests::TempDir dir;
    for (const InputKind kind : {InputKind::keystore, InputKind::deposit_data}) {
        const auto cap = file_handling::input_size_cap(kind);
        SCOPED_TRACE(cap);
        // The cap is part of the name because both kinds share one folder. Were two caps ever
        // equal, the second round would be refused for a taken name.
        const fs::path at_cap = dir.path() / ("at-cap-" + std::to_string(cap));
        const fs::path beyond = dir.path() / ("beyond-" + std::to_string(cap));
        file_handling::write_read_only(at_cap, std::string(cap, 'x'));
        file_handling::write_read_only(beyond, std::string(cap + 1, 'x'));
        EXPECT_EQ(file_handling::read_input(at_cap, kind), std::string(cap, 'x'));
        // A try block instead of ThrowsMessage, because the fields reason, size and cap are
        // checked as well as the sentence. ADD_FAILURE does not throw, so a wrongly accepted file
        // is recorded and the test goes on.
        try {
            (void)file_handling::read_input(beyond, kind);
            ADD_FAILURE() << "read beyond the cap";
        } catch (const file_handling::InputRefused& e) {
            EXPECT_EQ(e.reason, InputRefusal::too_large);
            EXPECT_EQ(e.size, cap + 1);
            EXPECT_EQ(e.cap, cap);
            EXPECT_EQ(std::string(e.what()), "The file " + beyond.string() + " holds " + std::to_string(cap + 1) +
                                                 " bytes, more than the " + std::to_string(cap) +
                                                 " bytes that are read for this kind of file; it was not read.");
        }
    }
    // The keystore cap is fixed exactly, so changing it means changing this line. For deposit data
    // only a floor is set, 10000 * 1024 = 10240000 bytes.
    EXPECT_EQ(file_handling::input_size_cap(InputKind::keystore), 65536U);
    EXPECT_GE(file_handling::input_size_cap(InputKind::deposit_data), 10000U * 1024U);

    const fs::path fifo = dir.path() / "pipe";
    // Opening a named pipe for reading normally blocks until somebody opens it for writing, and
    // nobody does here. If read_input opened it that way, this test would hang rather than fail;
    // /dev/zero would likewise never reach an end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<fs::path, std::string> refused[] = {
        {fifo, fifo.string() + " is a named pipe, not a regular file; only regular files are read."},
        {"/dev/zero", "/dev/zero is a device, not a regular file; only regular files are read."},
        {dir.path(), dir.path().string() + " is a folder, not a file."},
        {dir.path() / "absent", "There is no file at " + (dir.path() / "absent").string() + "."},
    };
    for (const auto& [path, message] : refused) {
        SCOPED_TRACE(path.string());
        EXPECT_THAT([&] { (void)file_handling::read_input(path, InputKind::keystore); },
                    ThrowsMessage<file_handling::InputRefused>(StrEq(message)));
    }
}
