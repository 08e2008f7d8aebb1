#include "quelvar/os/packaged_data.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "quelvar/os/cleanup.hpp"

namespace quelvar::os::packaged_data {

namespace {

std::filesystem::path& resource_base_override() {
    static std::filesystem::path base;
    return base;
}

}  // namespace

void set_resource_base(const std::filesystem::path& base) { resource_base_override() = base; }

const std::filesystem::path& resource_base() {
    if (!resource_base_override().empty()) return resource_base_override();
    static const std::filesystem::path base = [] {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec) {
            const auto share = std::filesystem::weakly_canonical(exe.parent_path() / ".." / "share" / "quelvar", ec);
            if (!ec && std::filesystem::is_directory(share / "quelvar" / "intl", ec) &&
                std::filesystem::is_directory(share / "quelvar" / "key_handling" / "key_derivation" / "word_lists",
                                              ec)) {
                return share;
            }
        }
        return std::filesystem::absolute(std::filesystem::current_path());
    }();
    return base;
}

std::filesystem::path resource_path(const std::filesystem::path& relative_path) {
    return resource_base() / relative_path;
}

namespace cleanup = quelvar::os::cleanup;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// A path below the tree's root that stays below it.
bool is_safe_relative(const fs::path& path) {
    if (path.empty() || path.is_absolute()) return false;
    for (const auto& part : path) {
        if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
}

void write_all(int fd, std::span<const unsigned char> bytes, const std::string& path) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(path);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

// The tree that the cleanup action removes on a signal, std::terminate or std::exit; null
// outside run().
UnpackedTree* volatile active_tree = nullptr;

void remove_active_tree() noexcept {
    if (UnpackedTree* tree = active_tree) tree->remove();
}

}  // namespace

UnpackedTree::UnpackedTree(std::span<const EmbeddedFile> files) {
    for (const auto& file : files) {
        if (!is_safe_relative(fs::path(file.path))) {
            throw std::invalid_argument("not a path inside the data tree: '" + std::string(file.path) + "'");
        }
    }
    // Room for every entry up front, so that nothing made goes unrecorded for want of memory.
    std::size_t entries = 1;
    for (const auto& file : files) {
        const fs::path relative(file.path);
        entries += static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
    }
    made_.reserve(entries);
    std::string pattern = (fs::temp_directory_path() / "quelvar-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail(pattern);
    root_ = pattern;
    made_.push_back(pattern + "/");
    try {
        std::set<fs::path> folders;
        for (const auto& file : files) {
            const fs::path relative(file.path);
            fs::path folder = root_;
            for (const auto& part : relative.parent_path()) {
                folder /= part;
                if (folders.insert(folder).second) {
                    if (::mkdir(folder.c_str(), 0700) != 0) fail(folder.string());
                    made_.push_back(folder.string() + "/");
                }
            }
            const std::string path = (root_ / relative).string();
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) fail(path);
            made_.push_back(path);
            try {
                write_all(fd, file.bytes, path);
            } catch (...) {
                ::close(fd);
                throw;
            }
            if (::close(fd) != 0) fail(path);
        }
    } catch (...) {
        remove();
        throw;
    }
}

UnpackedTree::~UnpackedTree() { remove(); }

void UnpackedTree::remove() noexcept {
    if (removed_) return;
    // Entries are made parents first: going backwards removes children first. A folder's
    // name is kept with its '/', which rmdir accepts.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        if (!it->empty() && it->back() == '/') {
            ::rmdir(it->c_str());
        } else {
            ::unlink(it->c_str());
        }
    }
    removed_ = true;
}

int run(std::span<const EmbeddedFile> files, int argc, char** argv, int (*body)(int, char**) noexcept,
        const RunTexts& texts) noexcept {
    if (files.empty()) return body(argc, argv);
    // The program brings everything it needs: the configuration file of the machine's own
    // OpenSSL, which may name modules built for another OpenSSL, is not read.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    // The signals that end a run wait until the tree is complete and its removal is in place.
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (int signal_number : {SIGINT, SIGHUP, SIGTERM}) sigaddset(&ending, signal_number);
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    std::optional<UnpackedTree> tree;
    try {
        tree.emplace(files);
    } catch (const std::exception& e) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (texts.unpack_failed != nullptr) texts.unpack_failed(e.what());
        return 1;
    }
    set_resource_base(tree->root());
    active_tree = &*tree;
    cleanup::add(remove_active_tree);
    cleanup::install_signal_handlers(texts.farewell);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    const int status = body(argc, argv);

    // Still armed while removing: a signal in between removes the rest.
    tree->remove();
    cleanup::remove(remove_active_tree);
    active_tree = nullptr;
    set_resource_base({});
    return status;
}

}  // namespace quelvar::os::packaged_data
