#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The data tree carried inside the program. The release build embeds the catalogs and the word
// lists in the executable, so that it runs alone on a machine where nothing is installed; each
// run unpacks them into a private temporary folder that serves as the resource base and is
// removed again on every way out: a normal end, an error, an exception and the interrupt,
// hang-up and termination signals.
namespace quelvar::os::packaged_data {

// The folder below which the data tree "quelvar/..." lies: `../share/quelvar` beside the
// running executable when it holds the data tree, otherwise the working directory at
// start-up. Settled on the first call.
const std::filesystem::path& resource_base();
// Puts `base` in place of the folder found at start-up, for a program that unpacks its data
// tree itself; an empty path goes back to the folder found at start-up.
void set_resource_base(const std::filesystem::path& base);
// resource_base() joined with `relative_path`.
std::filesystem::path resource_path(const std::filesystem::path& relative_path);

// One file of the data tree: its path below the resource base ("quelvar/intl/en/...") and its bytes.
struct EmbeddedFile {
    std::string_view path;
    std::span<const unsigned char> bytes;
};

// The files embedded in this executable, in path order; none in a build that finds its data
// tree on disk. Defined by a source that the build generates from the data files.
std::span<const EmbeddedFile> embedded_files();

// A fresh folder under the system temporary folder ($TMPDIR, else /tmp), mode 0700, holding
// `files` (mode 0600, folders 0700). The destructor removes it. Throws std::system_error when
// the folder or a file cannot be made, after removing what was made, and std::invalid_argument
// for a path that is empty, absolute or climbs out with "..".
class UnpackedTree {
public:
    explicit UnpackedTree(std::span<const EmbeddedFile> files);
    ~UnpackedTree();
    UnpackedTree(const UnpackedTree&) = delete;
    UnpackedTree& operator=(const UnpackedTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Removes every file and folder made, deepest first, with unlink and rmdir only: safe in a
    // signal handler. Removing twice does nothing the second time.
    void remove() noexcept;

private:
    std::filesystem::path root_;
    // Everything made, in the order it was made; folders end with '/'. Filled before any
    // signal can reach remove() and never changed after.
    std::vector<std::string> made_;
    bool removed_ = false;
};

// What a run of packaged data tells the user: it says nothing itself.
struct RunTexts {
    // Tells the user when a signal ends the run (see cleanup::install_signal_handlers).
    void (*farewell)() noexcept = nullptr;
    // Told why the tree could not be unpacked, before the run ends with status 1.
    void (*unpack_failed)(const char* reason) noexcept = nullptr;
};

// Runs `body(argc, argv)` and returns its status. With `files` empty that is all. Otherwise the
// files are unpacked first (see UnpackedTree), the folder becomes the resource base and the
// signal handlers remove it before the run ends; it is removed when `body` returns, and also
// when the run ends through std::terminate. A tree that cannot be unpacked ends the run with
// status 1 after `texts.unpack_failed` has been told the reason. A run with files reads no
// OpenSSL configuration file of the machine.
int run(std::span<const EmbeddedFile> files, int argc, char** argv, int (*body)(int, char**) noexcept,
        const RunTexts& texts) noexcept;

}  // namespace quelvar::os::packaged_data
