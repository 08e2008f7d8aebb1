#include "quelvar/utils/staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "quelvar/exceptions.hpp"
#include "quelvar/utils/cleanup.hpp"
#include "quelvar/utils/file_handling.hpp"

namespace quelvar::utils::staging {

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

// The terminating signals wait while a name is given and recorded, so that a signal finds every
// name it must take back recorded.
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
        std::string pattern = (output_folder_ / (std::string(PRIVATE_PREFIX) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) fail_folder(output_folder_, errno);
        private_folder_ = pattern;
        const std::string private_name = private_folder_.filename().string();
        std::copy(private_name.begin(), private_name.end(), active.private_name.begin());
        active.private_name[private_name.size()] = '\0';
        active.private_fd = ::open(private_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (active.private_fd < 0) fail_folder(private_folder_, errno);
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

}  // namespace quelvar::utils::staging
