#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

// The files of one run, published together or not at all. They are written into a private
// folder inside their output folder, read back and checked there, and only then given their
// final names in the output folder, none replacing a file. Until publish() has returned, every
// way out of the run leaves nothing of it behind: not the files, not the private folder, and not
// the output folder when this run made it and nothing else is in it. A signal that ends the run
// does the same through the cleanup registry. A run that is killed outright (SIGKILL, a power
// cut) cannot: the next run in that output folder removes what it left.
namespace quelvar::os::staging {

// What a run removed of the runs before it that ended without taking their files back.
struct Cleared {
    std::size_t folders = 0;  // their private folders, removed whole
    std::size_t files = 0;    // the files in them, overwritten with zeros and synced, then removed
    bool operator==(const Cleared&) const = default;
};

class Staging {
public:
    // Makes `output_folder` when it is missing, syncing its parent so that the folder and the
    // files synced into it survive a power cut together, then the private folder inside it.
    // A run locks its private folder for as long as it lives, so a private folder in an output
    // folder that stood before, whose lock is free, was left by a run that is gone: it is removed
    // first (see cleared()). Removing is done through the output folder without following links
    // and never fails the run; a folder whose lock is held (a live run's), an entry that is not
    // a folder and every other name are left alone.
    // Errors of making the output folder pass through (filesystem_error); OSError names a folder
    // that cannot be opened, made or synced. One Staging at a time (std::logic_error otherwise).
    explicit Staging(const std::filesystem::path& output_folder);
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    // Where the run writes its files, under their final names.
    const std::filesystem::path& folder() const { return private_folder_; }
    // What the constructor removed of earlier runs: nothing in most runs.
    const Cleared& cleared() const { return cleared_; }

    // Gives every file of folder() its name in the output folder, in name order, then syncs the
    // output folder. A name that is taken already stops it before any file moves: OSError "The
    // file <path> already exists; nothing was replaced."; any other failure takes back the names
    // given so far and throws OSError "Cannot write the file <path>: <cause>; nothing was written
    // under that name.".
    void publish();
    // The names that publish() gave, in name order.
    const std::vector<std::string>& published() const { return published_; }

private:
    std::filesystem::path output_folder_, private_folder_;
    std::vector<std::string> published_;  // reserved before the first name is given, never moves
    bool done_ = false;
    Cleared cleared_;
};

// One check of the files of a run, read back: `passes` answers, and `failure` is the text of the
// ValidationError thrown when it answers false.
struct Check {
    std::function<bool()> passes;
    std::string failure;
};

// Where a run writes (Staging::folder()), and what its Staging cleared of earlier runs, for the
// caller to report when its screen is ready for it.
using Write = std::function<void(const std::filesystem::path& folder, const Cleared& cleared)>;

// The one way a run publishes: a Staging of `output_folder`, write() into its private folder,
// every check in order, then Staging::publish(). A check that answers false throws
// ValidationError with its failure text; that, or any exception of write() or of a check, takes
// the run back as Staging does: nothing published, no private folder left. Throws as Staging and
// Staging::publish. Returns the paths of the published files in the output folder, in name order.
std::vector<std::filesystem::path> publish_verified(const std::filesystem::path& output_folder, const Write& write,
                                                    std::span<const Check> checks);

}  // namespace quelvar::os::staging
