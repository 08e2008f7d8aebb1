#include "quelvar/os/file_handling.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "quelvar/exceptions.hpp"

namespace quelvar::os::file_handling {

namespace {

// Walks objects and arrays by hand because dump(-1) puts no spaces after separators: it would give
// {"a":[1,2]} where this gives {"a": [1, 2]}. Only keys and values that are neither object nor
// array go through dump. Recursion goes as deep as the value is nested.
void append_json(std::string& out, const nlohmann::ordered_json& value) {
    if (value.is_object()) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            // Wrapping the key in a JSON value makes dump quote and escape it as it does any
            // string. The last argument asks for ASCII output; a string that is not valid UTF-8
            // makes dump throw.
            out += nlohmann::ordered_json(key).dump(-1, ' ', true);
            out += ": ";
            append_json(out, member);
        }
        out.push_back('}');
    } else if (value.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            append_json(out, element);
        }
        out.push_back(']');
    } else {
        out += value.dump(-1, ' ', true);
    }
}

// Serves read_file. Inside Publication the member of the same name hides this one and throws
// OSError instead.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Sixteen hex digits that differ from run to run; the name they go into is created
// exclusively, so they need to be unlikely to repeat, not secret.
std::string random_suffix() {
    std::uint64_t value = 0;
    // GRND_NONBLOCK makes the call fail early in a boot instead of waiting for entropy. The clock
    // mixed with the process id then takes its place, so two processes at the same tick still get
    // different values.
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        value = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                (static_cast<std::uint64_t>(::getpid()) << 32);
    }
    constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(16, '0');
    for (auto& c : out) {
        // The lowest four bits come first: 0x1F gives "f1" and then fourteen zeros. Sixteen digits
        // use up all 64 bits.
        c = DIGITS[value & 0xF];
        value >>= 4;
    }
    return out;
}

// A folder open for the files written into it; closed when it goes. Errors name `shown`, the
// path of the file that the folder is opened for.
class OpenFolder {
public:
    explicit OpenFolder(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int fd() const noexcept { return fd_; }
    // The error of opening it, 0 when it is open.
    int error() const noexcept { return fd_ >= 0 ? 0 : error_; }

private:
    int fd_;
    int error_ = errno;
};

[[noreturn]] void fail_to_write(const std::filesystem::path& path, int error) {
    throw exceptions::OSError("Cannot write the file " + path.string() + ": " + std::generic_category().message(error) +
                              "; nothing was written under that name.");
}

// Syncs the folder so that the names made in it last. EINVAL: a file system that cannot sync
// folders; there is nothing more to wait for.
void sync_folder(const OpenFolder& folder, const std::filesystem::path& shown) {
    if (::fsync(folder.fd()) != 0 && errno != EINVAL) fail_to_write(shown, errno);
}

// One file written under a temporary name in an open folder and then published under its
// final name. Whatever has not been kept when it ends is removed: the temporary file always,
// the final name when a step after publishing failed.
class Publication {
public:
    Publication(const OpenFolder& folder, const std::filesystem::path& path, detail::Publish method)
        : folder_(folder), path_(path), method_(method), final_name_(path.filename().string()) {}
    ~Publication() {
        if (fd_ >= 0) ::close(fd_);
        if (!temporary_name_.empty()) ::unlinkat(folder_.fd(), temporary_name_.c_str(), 0);
        if (published_ && !kept_) ::unlinkat(folder_.fd(), final_name_.c_str(), 0);
    }
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;

    // The whole text in a temporary file beside the final name, read-only and closed; on disk
    // when `sync`, otherwise once the caller syncs the file system.
    void write(std::string_view text, bool sync) {
        if (final_name_.empty() || final_name_ == "." || final_name_ == "..") fail(EISDIR);
        if (folder_.error() != 0) fail(folder_.error());
        create_temporary();
        write_all(text);
        // The mode is set before the sync, so the sync makes it durable along with the text.
        if (::fchmod(fd_, S_IRUSR | S_IRGRP) != 0) fail(errno);
        if (sync && ::fsync(fd_) != 0) fail(errno);
        const int closed = ::close(fd_);
        fd_ = -1;
        // After EINTR the descriptor is closed all the same, and the text is already written.
        if (closed != 0 && errno != EINTR) fail(errno);
    }

    // Gives the written file its final name, which must be free.
    void publish() {
        const detail::Placed placed =
            detail::place_without_replacing(folder_.fd(), temporary_name_, folder_.fd(), final_name_, method_);
        if (placed.error != 0 && !placed.placed) fail_to_publish(placed.error);
        published_ = true;
        if (placed.error != 0) fail(placed.error);
        temporary_name_.clear();
    }

    // The file stays under its final name, whatever happens next.
    void keep() noexcept { kept_ = true; }

private:
    [[noreturn]] void fail(int error) const { fail_to_write(path_, error); }
    [[noreturn]] void fail_to_publish(int error) const {
        if (error == EEXIST) {
            throw exceptions::OSError("The file " + path_.string() + " already exists; nothing was replaced.");
        }
        fail(error);
    }

    // A dot-name beside the final one, so that it stays out of listings; created exclusively,
    // readable by the owner only until the text is complete.
    void create_temporary() {
        constexpr std::size_t KEPT_NAME_LENGTH = 200;  // leaves room for the suffix within NAME_MAX
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = "." + final_name_.substr(0, KEPT_NAME_LENGTH) + "." + random_suffix() + ".tmp";
            fd_ = ::openat(folder_.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
            if (fd_ >= 0) {
                temporary_name_ = std::move(name);
                return;
            }
            if (errno != EEXIST && errno != EINTR) fail(errno);
        }
        fail(EEXIST);
    }

    // A single write may take only part of the text: if 4 of 10 bytes are taken, the next round
    // offers the 6 from offset 4. An empty text writes nothing and leaves an empty file.
    void write_all(std::string_view text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
            if (written < 0) {
                if (errno == EINTR) continue;
                fail(errno);
            }
            // Without this, a write that makes no progress would repeat forever.
            if (written == 0) fail(EIO);
            done += static_cast<std::size_t>(written);
        }
    }

    const OpenFolder& folder_;
    const std::filesystem::path& path_;
    const detail::Publish method_;
    std::string final_name_, temporary_name_;
    int fd_ = -1;
    bool published_ = false, kept_ = false;
};

std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

std::string json_text(const nlohmann::ordered_json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

void write_read_only(const std::filesystem::path& path, std::string_view text) {
    detail::write_read_only(path, text, detail::Publish::rename_noreplace);
}

void write_read_only_files(const std::filesystem::path& folder, std::span<const NamedText> files) {
    if (files.empty()) return;
    const OpenFolder open(folder);
    std::vector<std::filesystem::path> paths;
    paths.reserve(files.size());
    for (const auto& file : files) paths.push_back(folder / file.name);
    // Publications neither move nor copy: a deque keeps every one where it was made.
    std::deque<Publication> publications;
    for (std::size_t k = 0; k < files.size(); ++k) {
        publications.emplace_back(open, paths[k], detail::Publish::rename_noreplace).write(files[k].text, false);
    }
    // One sync of the file system for every text and mode, where a sync of each file waited for
    // the disk once per file: thousands of small files took seconds.
    if (::syncfs(open.fd()) != 0) fail_to_write(paths.front(), errno);
    for (auto& publication : publications) publication.publish();
    sync_folder(open, paths.front());
    for (auto& publication : publications) publication.keep();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // The standard does not promise that a stream sets errno, hence EIO when it is zero.
    if (!file) fail("cannot open file", path, errno ? errno : EIO);
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) fail("cannot read file", path, errno ? errno : EIO);
    return content.str();
}

namespace {

// Uses size and cap for too_large alone, and error for unreadable alone. That last reason leaves
// the switch and gets the system's own message.
std::string refusal_text(const std::filesystem::path& path, InputRefusal reason, std::uint64_t size, std::uint64_t cap,
                         int error) {
    const std::string name = path.string();
    switch (reason) {
        case InputRefusal::missing:
            return "There is no file at " + name + ".";
        case InputRefusal::dangling_link:
            return name + " is a symbolic link to a file that does not exist.";
        case InputRefusal::not_a_folder:
            return "The path " + name + " goes through something that is not a folder.";
        case InputRefusal::name_too_long:
            return "The path " + name + " is longer than the system allows.";
        case InputRefusal::denied:
            return "This user may not read the file " + name + ".";
        case InputRefusal::directory:
            return name + " is a folder, not a file.";
        case InputRefusal::fifo:
            return name + " is a named pipe, not a regular file; only regular files are read.";
        case InputRefusal::socket:
            return name + " is a socket, not a regular file; only regular files are read.";
        case InputRefusal::device:
            return name + " is a device, not a regular file; only regular files are read.";
        case InputRefusal::too_large:
            return "The file " + name + " holds " + std::to_string(size) + " bytes, more than the " +
                   std::to_string(cap) + " bytes that are read for this kind of file; it was not read.";
        case InputRefusal::unreadable:
            break;
    }
    return "The file " + name + " cannot be read: " + std::error_code(error, std::generic_category()).message() + ".";
}

// The refusal of a path that open() refused with `error`.
[[noreturn]] void refuse_open(const std::filesystem::path& path, int error) {
    struct stat link {};
    switch (error) {
        case ENOENT:
            // open() follows links, so it reports ENOENT for a missing name and for a link to
            // nothing alike; lstat looks at the link itself and tells them apart.
            if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
                throw InputRefused(path, InputRefusal::dangling_link);
            }
            throw InputRefused(path, InputRefusal::missing);
        case ENOTDIR:
            throw InputRefused(path, InputRefusal::not_a_folder);
        case ENAMETOOLONG:
            throw InputRefused(path, InputRefusal::name_too_long);
        case EACCES:
        case EPERM:
            throw InputRefused(path, InputRefusal::denied);
        case ENXIO:  // a socket, or a device with nothing behind it
            // stat follows links as open() did, so a link to a socket is also reported as a
            // socket.
            if (::stat(path.c_str(), &link) == 0 && S_ISSOCK(link.st_mode)) {
                throw InputRefused(path, InputRefusal::socket);
            }
            throw InputRefused(path, InputRefusal::device);
        default:
            throw InputRefused(path, InputRefusal::unreadable, 0, 0, error);
    }
}

// Closes the descriptor on every way out of read_input, exceptions included. It closes without a
// check, so it must be given an open descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// The base class is built before the members, so refusal_text still sees the full path_ before it
// is moved into path.
InputRefused::InputRefused(std::filesystem::path path_, InputRefusal reason_, std::uint64_t size_, std::uint64_t cap_,
                           int error_)
    : exceptions::OSError(refusal_text(path_, reason_, size_, cap_, error_)),
      path(std::move(path_)),
      reason(reason_),
      size(size_),
      cap(cap_),
      error(error_) {}

std::uint64_t input_size_cap(InputKind kind) {
    switch (kind) {
        case InputKind::keystore:
        case InputKind::exit:
            return 64 * 1024;
        case InputKind::deposit_data:
        case InputKind::change_data:
            break;
    }
    // Room for about 90,000 deposits, or 140,000 changes.
    return 64 * 1024 * 1024;
}

std::string read_input(const std::filesystem::path& path, InputKind kind) {
    const std::uint64_t cap = input_size_cap(kind);
    // O_NOCTTY keeps a terminal given as the path from becoming the controlling terminal.
    // O_NONBLOCK matters for the open; reads of a regular file are unaffected.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) refuse_open(path, errno);
    const Descriptor file(fd);
    struct stat status {};
    // Asks about the open descriptor and not the path, so the file that is checked is the one
    // read, even if the path is pointed elsewhere in between.
    if (::fstat(file.get(), &status) != 0) throw InputRefused(path, InputRefusal::unreadable, 0, 0, errno);
    if (S_ISDIR(status.st_mode)) throw InputRefused(path, InputRefusal::directory);
    if (S_ISFIFO(status.st_mode)) throw InputRefused(path, InputRefusal::fifo);
    if (S_ISSOCK(status.st_mode)) throw InputRefused(path, InputRefusal::socket);
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) throw InputRefused(path, InputRefusal::device);
    if (!S_ISREG(status.st_mode)) throw InputRefused(path, InputRefusal::unreadable, 0, 0, EINVAL);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    // A file of exactly the cap is accepted.
    if (size > cap) throw InputRefused(path, InputRefusal::too_large, size, cap);

    // The size may change while the file is read: read at most one byte past the cap.
    std::string content;
    // The spare byte lets the end be found without growing: for 100 bytes the buffer is 101, the
    // first read normally fills 100 and the next gets 0.
    content.resize(static_cast<std::size_t>(size) + 1);
    std::size_t filled = 0;
    for (;;) {
        // A full buffer means the file has grown since fstat. It doubles, but never beyond cap +
        // 1: with a cap of 65536, 40001 becomes 65537 and not 80002. Once that is full too, the
        // file is known to be too large and reading stops.
        if (filled == content.size()) {
            if (content.size() > cap) break;
            content.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap + 1, 2 * content.size())));
        }
        const ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw InputRefused(path, InputRefusal::unreadable, 0, 0, errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // The size reported here is cap + 1, where reading stopped, and not the file's real size.
    if (filled > cap) throw InputRefused(path, InputRefusal::too_large, filled, cap);
    // Cuts off the unused end, which is longer than one byte when the file shrank while it was
    // read.
    content.resize(filled);
    return content;
}

nlohmann::ordered_json read_json_file(const std::filesystem::path& path, InputKind kind) {
    const std::string text = read_input(path, kind);
    // read_input stays outside the try block, so its InputRefused reaches the caller unchanged. An
    // empty file is a syntax error too.
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number too large for a double
        throw exceptions::ArgumentError("The file " + path.string() + " is not valid JSON: " + e.what());
    }
}

// The result refers into `object` and is valid only as long as that is alive and unchanged. A
// member that is present with the value null counts as found.
const nlohmann::ordered_json& required(const nlohmann::ordered_json& object, std::string_view key) {
    if (!object.is_object())
        throw exceptions::LookupError("Expected a JSON object holding \"" + std::string(key) + "\"");
    const auto it = object.find(key);
    if (it == object.end()) throw exceptions::LookupError("Missing member \"" + std::string(key) + "\"");
    return *it;
}

std::string kind_of(const nlohmann::ordered_json& value) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Type::null:
            return "null";
        case Type::boolean:
            return "a boolean";
        case Type::string:
            return "text";
        case Type::binary:
            return "hexadecimal text";
        case Type::number_unsigned:
            return "a whole number";
        case Type::number_integer:
            // The parser stores non-negative numbers as unsigned, but a value built in C++ from an
            // int has this type even when positive, so the sign has to be tested.
            return value.get<std::int64_t>() < 0 ? "a negative number" : "a whole number";
        case Type::number_float:
            return "a number with a fraction or exponent";
        case Type::object:
            return "an object";
        case Type::array:
            return "a list";
        case Type::discarded:
            break;
    }
    return "an invalid value";
}

// For key "amount", owner "exit", what "text" and the value 5, this gives: The member "amount" of
// "exit" should be text. Got a whole number.
std::string wrong_member(std::string_view key, std::string_view what, const nlohmann::ordered_json& value,
                         std::string_view owner) {
    std::string named = "The member \"" + std::string(key) + "\"";
    if (!owner.empty()) named += " of \"" + std::string(owner) + "\"";
    return named + " should be " + std::string(what) + ". Got " + kind_of(value) + ".";
}

// A missing member is reported by required before its type is looked at. The result refers into
// `object`, as that of required does.
const nlohmann::ordered_json& member(const nlohmann::ordered_json& object, std::string_view key, JsonType type,
                                     std::string_view owner) {
    const nlohmann::ordered_json& value = required(object, key);
    switch (type) {
        case JsonType::object:
            if (!value.is_object()) throw exceptions::ArgumentError(wrong_member(key, "an object", value, owner));
            break;
        case JsonType::text:
            if (!value.is_string()) throw exceptions::ArgumentError(wrong_member(key, "text", value, owner));
            break;
        case JsonType::whole_number:
            // True for signed and unsigned integers. The parser stores 1.0 and 1e3 as floating
            // point, and also integers beyond 64 bits, so those are refused.
            if (!value.is_number_integer()) {
                throw exceptions::ArgumentError(wrong_member(key, "a whole number", value, owner));
            }
            break;
    }
    return value;
}

namespace detail {

// Reports failure through Placed and does not throw; each errno is taken right after the call that
// set it.
Placed place_without_replacing(int from_folder, const std::string& from_name, int to_folder, const std::string& to_name,
                               Publish method) noexcept {
    if (method == Publish::rename_noreplace) {
        // The rename is one step, so the file is never seen under both names or under neither.
        if (::renameat2(from_folder, from_name.c_str(), to_folder, to_name.c_str(), RENAME_NOREPLACE) == 0) {
            return {.placed = true, .error = 0};
        }
        // Kernels or file systems without the flag answer EINVAL or ENOSYS: a hard link refuses a
        // taken name just the same.
        if (errno != EINVAL && errno != ENOSYS) return {.placed = false, .error = errno};
    }
    // Reached directly for Publish::link, or when the flag is not supported. A taken name makes
    // linkat fail with EEXIST.
    if (::linkat(from_folder, from_name.c_str(), to_folder, to_name.c_str(), 0) != 0) {
        return {.placed = false, .error = errno};
    }
    // Until this succeeds the file has both names. A failure is therefore returned as placed,
    // which tells Publication to take the new name back.
    if (::unlinkat(from_folder, from_name.c_str(), 0) != 0) return {.placed = true, .error = errno};
    return {.placed = true, .error = 0};
}

void write_read_only(const std::filesystem::path& path, std::string_view text, Publish method) {
    const OpenFolder folder(folder_of(path));
    Publication publication(folder, path, method);
    publication.write(text, true);
    publication.publish();
    sync_folder(folder, path);
    publication.keep();
}

}  // namespace detail

}  // namespace quelvar::os::file_handling
