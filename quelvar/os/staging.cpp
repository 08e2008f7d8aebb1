#include "quelvar/os/staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "quelvar/exceptions.hpp"
#include "quelvar/os/cleanup.hpp"
#include "quelvar/os/file_handling.hpp"

namespace quelvar::os::staging {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view PRIVATE_PREFIX = ".quelvar-staging-";

// What the cleanup action needs to take a run back, set up before it is armed. Only plain data
// and open descriptors, so that a signal handler can use it.
struct Active {
    int output_fd = -1;
    int private_fd = -1;
    std::array<char, 64> private_name{};
    int parent_fd = -1;  // the output folder's parent, when this run made the output folder
    std::array<char, NAME_MAX + 1> output_name{};
    const std::string* published = nullptr;
    std::atomic<std::size_t> published_count{0};
    volatile sig_atomic_t armed = 0;
};
Active active;

// Removes every entry of the folder, with system calls only: safe in a signal handler. Removing
// while reading may skip entries, so it reads again until a pass removes nothing.
void empty_folder(int folder_fd) noexcept {
    alignas(8) char buffer[4096];
    for (int pass = 0; pass < 64; ++pass) {
        if (::lseek(folder_fd, 0, SEEK_SET) != 0) return;
        bool removed = false;
        for (;;) {
            const ssize_t length = ::getdents64(folder_fd, buffer, sizeof buffer);
            if (length <= 0) break;
            for (ssize_t offset = 0; offset < length;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
                offset += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                if (::unlinkat(folder_fd, name, 0) == 0) removed = true;
            }
        }
        if (!removed) return;
    }
}

// Takes the run back: the names it gave, the files of the private folder, the private folder,
// and the output folder when this run made it and it is empty now. Async-signal-safe.
void take_back() noexcept {
    if (!active.armed) return;
    const std::size_t given = active.published_count.load();
    for (std::size_t k = 0; k < given; ++k) ::unlinkat(active.output_fd, active.published[k].c_str(), 0);
    active.published_count.store(0);
    if (active.private_fd >= 0) empty_folder(active.private_fd);
    ::unlinkat(active.output_fd, active.private_name.data(), AT_REMOVEDIR);
    if (active.parent_fd >= 0) ::unlinkat(active.parent_fd, active.output_name.data(), AT_REMOVEDIR);
}

void close_all() noexcept {
    for (int* fd : {&active.output_fd, &active.private_fd, &active.parent_fd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

[[noreturn]] void fail(const fs::path& path, int error) {
    throw exceptions::OSError("Cannot write the file " + path.string() + ": " + std::generic_category().message(error) +
                              "; nothing was written under that name.");
}

[[noreturn]] void fail_folder(const fs::path& path, int error) {
    throw exceptions::OSError("Cannot use the folder " + path.string() + ": " + std::generic_category().message(error) +
                              ".");
}

// Syncs a folder so that the names made in it last; a file system that cannot sync folders
// (EINVAL) has nothing more to wait for.
bool sync_folder(int folder_fd) noexcept { return ::fsync(folder_fd) == 0 || errno == EINVAL; }

// An open descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_;
};

// True when `name` in the folder `folder_fd` is, right now, the folder open as `fd`.
bool names_this(int folder_fd, const char* name, int fd) noexcept {
    struct stat named {};
    struct stat opened {};
    return ::fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

// The names in the folder, without "." and "..", read through a description of its own.
std::vector<std::string> names_in(int folder_fd) {
    std::vector<std::string> names;
    const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    struct CloseFolder {
        void operator()(DIR* folder) const noexcept { ::closedir(folder); }
    };
    const std::unique_ptr<DIR, CloseFolder> folder(::fdopendir(fd));
    if (!folder) {
        ::close(fd);
        return names;
    }
    while (const struct dirent* entry = ::readdir(folder.get())) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    return names;
}

// Overwrites the file `name` of the folder with zeros and syncs it. False, with the file as it
// was, when the name is not that of a regular file with no other name, or the file cannot be
// overwritten. A link is not ours to overwrite, and neither is a file with a second name: that
// may be its published name, when a run was killed between the two steps of a hard-link publish.
bool overwrite_with_zeros(int folder_fd, const char* name) noexcept {
    const Descriptor reading(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat file {};
    if (!reading || ::fstat(reading.get(), &file) != 0 || !S_ISREG(file.st_mode) || file.st_nlink != 1) return false;
    // The files were left read-only; their owner may make them writable.
    if ((file.st_mode & S_IWUSR) == 0 && ::fchmod(reading.get(), S_IRUSR | S_IWUSR) != 0) return false;
    const Descriptor writing(::openat(folder_fd, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat reopened {};
    if (!writing || ::fstat(writing.get(), &reopened) != 0 || reopened.st_dev != file.st_dev ||
        reopened.st_ino != file.st_ino) {
        return false;
    }
    static constexpr std::array<char, 4096> ZEROS{};
    for (off_t offset = 0; offset < file.st_size;) {
        const auto length = static_cast<std::size_t>(std::min<off_t>(ZEROS.size(), file.st_size - offset));
        const ssize_t written = ::pwrite(writing.get(), ZEROS.data(), length, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        offset += written;
    }
    return ::fsync(writing.get()) == 0;
}

// Removes the private folder `name` of the output folder when no live run holds its lock:
// every file overwritten with zeros and synced first, then every entry but folders, then the
// folder. A folder that cannot be locked, or that the name no longer leads to, stays.
void clear_stale(int output_fd, const std::string& name, Cleared& cleared) {
    const Descriptor folder(::openat(output_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 ||
        !names_this(output_fd, name.c_str(), folder.get())) {
        return;
    }
    for (const auto& entry : names_in(folder.get())) {
        struct stat found {};
        if (::fstatat(folder.get(), entry.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(found.st_mode)) {
            continue;
        }
        // A file that cannot be overwritten goes all the same, uncounted: its name is no place for it.
        const bool overwritten = S_ISREG(found.st_mode) && overwrite_with_zeros(folder.get(), entry.c_str());
        if (::unlinkat(folder.get(), entry.c_str(), 0) == 0 && overwritten) ++cleared.files;
    }
    // The lock is held until the folder is gone, so that no run takes the name back meanwhile.
    if (::unlinkat(output_fd, name.c_str(), AT_REMOVEDIR) == 0) ++cleared.folders;
}

// Clears every private folder in the output folder that a run no longer alive left.
Cleared clear_stale_folders(int output_fd) {
    Cleared cleared;
    for (const auto& name : names_in(output_fd)) {
        if (name.starts_with(PRIVATE_PREFIX)) clear_stale(output_fd, name, cleared);
    }
    if (cleared.folders != 0) (void)sync_folder(output_fd);
    return cleared;
}

// Makes and locks the private folder of this run in the output folder. A run that clears stale
// folders at the same moment may take a folder made here before it is locked; a fresh one is
// made then. Where the file system takes no locks at all, the folder stays unlocked: no run
// can lock it there to clear it either.
void make_private_folder(const fs::path& output_folder, fs::path& private_folder) {
    constexpr int ATTEMPTS = 16;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        std::string pattern = (output_folder / (std::string(PRIVATE_PREFIX) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) fail_folder(output_folder, errno);
        const fs::path made = pattern;
        const std::string name = made.filename().string();
        const int fd = ::openat(active.output_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            const int error = errno;
            ::unlinkat(active.output_fd, name.c_str(), AT_REMOVEDIR);
            fail_folder(made, error);
        }
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno == EWOULDBLOCK) {
            ::close(fd);
            continue;
        }
        if (locked && !names_this(active.output_fd, name.c_str(), fd)) {
            ::close(fd);
            continue;
        }
        private_folder = made;
        active.private_fd = fd;
        std::copy(name.begin(), name.end(), active.private_name.begin());
        active.private_name[name.size()] = '\0';
        return;
    }
    fail_folder(output_folder, EAGAIN);
}

// The terminating signals wait while a folder is made or a name given and recorded, so that a
// signal finds all it must take back recorded.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal_number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaddset(&held, signal_number);
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

Staging::Staging(const fs::path& output_folder) : output_folder_(output_folder) {
    if (active.armed) throw std::logic_error("staging: one run at a time");
    // A signal while the folders are made waits until the cleanup action can take them back,
    // or until they are gone again when making them fails.
    const SignalsHeld held;
    const bool made = fs::create_directory(output_folder_);
    try {
        const fs::path parent = output_folder_.has_parent_path() ? output_folder_.parent_path() : fs::path(".");
        if (made) {
            active.parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (active.parent_fd < 0 || !sync_folder(active.parent_fd)) fail_folder(parent, errno);
            const std::string name = output_folder_.filename().string();
            if (name.size() >= active.output_name.size()) fail_folder(output_folder_, ENAMETOOLONG);
            std::copy(name.begin(), name.end(), active.output_name.begin());
            active.output_name[name.size()] = '\0';
        }
        active.output_fd = ::open(output_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (active.output_fd < 0) fail_folder(output_folder_, errno);
        if (!made) cleared_ = clear_stale_folders(active.output_fd);
        make_private_folder(output_folder_, private_folder_);
        active.published = nullptr;
        active.published_count.store(0);
        active.armed = 1;
        cleanup::add(take_back);
    } catch (...) {
        if (!private_folder_.empty()) ::rmdir(private_folder_.c_str());
        if (made) ::rmdir(output_folder_.c_str());
        close_all();
        throw;
    }
}

Staging::~Staging() {
    if (!done_) take_back();
    active.armed = 0;
    cleanup::remove(take_back);
    close_all();
}

void Staging::publish() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(private_folder_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        struct stat taken {};
        if (::fstatat(active.output_fd, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
            throw exceptions::OSError("The file " + (output_folder_ / name).string() +
                                      " already exists; nothing was replaced.");
        }
    }
    published_.reserve(names.size());
    active.published = published_.data();
    for (const auto& name : names) {
        const SignalsHeld held;
        const file_handling::detail::Placed placed = file_handling::detail::place_without_replacing(
            active.private_fd, name, active.output_fd, name, file_handling::detail::Publish::rename_noreplace);
        if (placed.placed) {
            published_.push_back(name);
            active.published_count.store(published_.size());
        }
        if (placed.error != 0) {
            take_back();
            if (placed.error == EEXIST && !placed.placed) {
                throw exceptions::OSError("The file " + (output_folder_ / name).string() +
                                          " already exists; nothing was replaced.");
            }
            fail(output_folder_ / name, placed.error);
        }
    }
    if (!sync_folder(active.output_fd)) {
        const int error = errno;
        take_back();
        fail(output_folder_ / (names.empty() ? std::string() : names.front()), error);
    }
    // The set stands: nothing of it is taken back from here on.
    active.armed = 0;
    done_ = true;
    ::unlinkat(active.output_fd, active.private_name.data(), AT_REMOVEDIR);
}

std::vector<fs::path> publish_verified(const fs::path& output_folder, const Write& write,
                                       std::span<const Check> checks) {
    Staging staging(output_folder);
    write(staging.folder(), staging.cleared());
    for (const Check& check : checks) {
        if (!check.passes()) throw exceptions::ValidationError(check.failure);
    }
    staging.publish();
    std::vector<fs::path> paths;
    paths.reserve(staging.published().size());
    for (const auto& name : staging.published()) paths.push_back(output_folder / name);
    return paths;
}

}  // namespace quelvar::os::staging
