/*
 * Reads and checks JSON on one side and writes finished texts on the other. Reading goes from the
 * file's bytes through the parser to lookups that return references into the parsed value, with
 * errors worded for the user. Writing fills a temporary file beside the target, syncs it, and only
 * then gives it the final name, without replacing a file already there. The Publication object
 * holds the descriptors and names in between, and its destructor undoes whatever run() did not
 * complete.
 */
#include "quelvar/utils/file_handling.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "quelvar/exceptions.hpp"

namespace quelvar::utils::file_handling {

namespace {

// Recursive, because dump() has either no spaces or line breaks, while this layout is one line
// with a space after each comma and colon: {"a":[1,2]} comes out as {"a": [1, 2]}. Members keep
// the order of the ordered_json, and empty containers give {} and [].
void append_json(std::string& out, const nlohmann::ordered_json& value) {
    if (value.is_object()) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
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

// For the reading functions. Inside Publication the member of the same name hides this one and
// throws OSError instead.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Sixteen hex digits that differ from run to run; the name they go into is created
// exclusively, so they need to be unlikely to repeat, not secret.
std::string random_suffix() {
    std::uint64_t value = 0;
    // GRND_NONBLOCK returns an error rather than waiting while the kernel's random pool is not
    // ready; the clock mixed with the process number then serves.
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        value = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                (static_cast<std::uint64_t>(::getpid()) << 32);
    }
    constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(16, '0');
    for (auto& c : out) {
        // Takes the lowest four bits first, so the digits come out reversed: 0x1a gives "a1" and
        // fourteen zeros.
        c = DIGITS[value & 0xF];
        value >>= 4;
    }
    return out;
}

// One file written under a temporary name and then published under its final name. Whatever
// has not been kept when it ends is removed: the temporary file always, the final name when
// a step after publishing failed.
class Publication {
public:
    // Only a reference to the path is kept, so the path must outlive the object.
    Publication(const std::filesystem::path& path, detail::Publish method) : path_(path), method_(method) {}
    ~Publication() {
        // The folder is closed last, since both unlinkat calls name their files relative to it.
        // Errors are ignored here: a destructor must not throw, and the error that led here is
        // already on its way.
        if (fd_ >= 0) ::close(fd_);
        if (!temporary_name_.empty()) ::unlinkat(folder_fd_, temporary_name_.c_str(), 0);
        if (published_ && !kept_) ::unlinkat(folder_fd_, final_name_.c_str(), 0);
        if (folder_fd_ >= 0) ::close(folder_fd_);
    }
    Publication(const Publication&) = delete;
    Publication& operator=(const Publication&) = delete;

    void run(std::string_view text) {
        final_name_ = path_.filename().string();
        // A path such as "out/" has an empty file name and would name a folder, so it is refused
        // before anything is created.
        if (final_name_.empty() || final_name_ == "." || final_name_ == "..") fail(EISDIR);
        const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : ".";
        // The folder is held open so that the temporary file, the final name and the last sync all
        // concern the same folder, even if its path is renamed meanwhile.
        folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd_ < 0) fail(errno);
        create_temporary();
        write_all(text);
        // The mode is set before the sync, so the sync makes it durable along with the text.
        if (::fchmod(fd_, S_IRUSR | S_IRGRP) != 0) fail(errno);
        // Must come before publish(): otherwise a crash could leave the final name on a file whose
        // text never reached the disk.
        if (::fsync(fd_) != 0) fail(errno);
        const int closed = ::close(fd_);
        // Cleared before the result is looked at, so the destructor cannot close the same number a
        // second time.
        fd_ = -1;
        // After EINTR the descriptor is closed all the same, and the text is already synced.
        if (closed != 0 && errno != EINTR) fail(errno);
        publish();
        // EINVAL: a file system that cannot sync folders; there is nothing more to wait for.
        if (::fsync(folder_fd_) != 0 && errno != EINVAL) fail(errno);
        // Set only after the folder sync. Until then a failure makes the destructor take the
        // published name away again, which is what the message in fail() relies on.
        kept_ = true;
    }

private:
    [[noreturn]] void fail(int error) const {
        throw exceptions::OSError("Cannot write the file " + path_.string() + ": " +
                                  std::generic_category().message(error) + "; nothing was written under that name.");
    }
    [[noreturn]] void fail_to_publish(int error) const {
        if (error == EEXIST) {
            throw exceptions::OSError("The file " + path_.string() + " already exists; nothing was replaced.");
        }
        fail(error);
    }

    // A dot-name beside the final one, so that it stays out of listings; created exclusively,
    // readable by the owner only until the text is complete.
    void create_temporary() {
        // Counted in bytes: two dots, 200 of the name, 16 digits and ".tmp" make 222 at most,
        // below the usual limit of 255.
        constexpr std::size_t KEPT_NAME_LENGTH = 200;  // leaves room for the suffix within NAME_MAX
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = "." + final_name_.substr(0, KEPT_NAME_LENGTH) + "." + random_suffix() + ".tmp";
            fd_ = ::openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
            if (fd_ >= 0) {
                temporary_name_ = std::move(name);
                return;
            }
            // A taken name or an interrupted call gets another try with a new suffix; other
            // errors, such as a missing permission, would only repeat.
            if (errno != EEXIST && errno != EINTR) fail(errno);
        }
        fail(EEXIST);
    }

    void write_all(std::string_view text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
            // write() may take just part of the text, so `done` moves on by what was accepted and
            // the loop sends the rest.
            if (written < 0) {
                if (errno == EINTR) continue;
                fail(errno);
            }
            // Zero bytes accepted would otherwise loop forever, and errno says nothing in that
            // case.
            if (written == 0) fail(EIO);
            done += static_cast<std::size_t>(written);
        }
    }

    void publish() {
        const detail::Placed placed =
            detail::place_without_replacing(folder_fd_, temporary_name_, folder_fd_, final_name_, method_);
        if (placed.error != 0 && !placed.placed) fail_to_publish(placed.error);
        // Set before the second error check: when the link was made but the temporary name could
        // not be removed, the destructor must try to remove both names.
        published_ = true;
        if (placed.error != 0) fail(placed.error);
        // The temporary name no longer exists; emptying it keeps the destructor from unlinking it.
        temporary_name_.clear();
    }

    const std::filesystem::path& path_;
    const detail::Publish method_;
    std::string final_name_, temporary_name_;
    int folder_fd_ = -1, fd_ = -1;
    bool published_ = false, kept_ = false;
};

}  // namespace

std::string json_text(const nlohmann::ordered_json& value) {
    std::string out;
    append_json(out, value);
    return out;
}

void write_read_only(const std::filesystem::path& path, std::string_view text) {
    detail::write_read_only(path, text, detail::Publish::rename_noreplace);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // Streams need not set errno, so EIO stands in when it is zero.
    if (!file) fail("cannot open file", path, errno ? errno : EIO);
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) fail("cannot read file", path, errno ? errno : EIO);
    return content.str();
}

nlohmann::ordered_json read_json_file(const std::filesystem::path& path) {
    // Outside the try block, so a file that cannot be opened stays a filesystem_error and only bad
    // content becomes an ArgumentError. An empty file reads as an empty string, which the parser
    // refuses.
    const std::string text = read_file(path);
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number too large for a double
        throw exceptions::ArgumentError("The file " + path.string() + " is not valid JSON: " + e.what());
    }
}

// The result points into `object`, so do not pass a temporary and keep the reference. A member
// whose value is null counts as present.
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
            // The parser stores whole numbers without a minus sign as unsigned, but a value built
            // in code from a signed integer lands here even when it is positive, hence the look at
            // the sign.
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

// With key "amount", what "a whole number", owner "deposit" and a string as value: The member
// "amount" of "deposit" should be a whole number. Got text.
std::string wrong_member(std::string_view key, std::string_view what, const nlohmann::ordered_json& value,
                         std::string_view owner) {
    std::string named = "The member \"" + std::string(key) + "\"";
    if (!owner.empty()) named += " of \"" + std::string(owner) + "\"";
    return named + " should be " + std::string(what) + ". Got " + kind_of(value) + ".";
}

// A missing member throws LookupError from required(), one of the wrong type ArgumentError. The
// reference lives as long as `object` does.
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
            // True for signed and unsigned integers alike, so -1 passes and callers must check the
            // range; 1.0 is stored as a float and is refused.
            if (!value.is_number_integer()) {
                throw exceptions::ArgumentError(wrong_member(key, "a whole number", value, owner));
            }
            break;
    }
    return value;
}

namespace detail {

// Reports through its result instead of throwing. `placed` with a nonzero error means that the
// file now has both names, and the caller has to clean up.
Placed place_without_replacing(int from_folder, const std::string& from_name, int to_folder, const std::string& to_name,
                               Publish method) noexcept {
    if (method == Publish::rename_noreplace) {
        if (::renameat2(from_folder, from_name.c_str(), to_folder, to_name.c_str(), RENAME_NOREPLACE) == 0) {
            return {.placed = true, .error = 0};
        }
        // Kernels or file systems without the flag answer EINVAL or ENOSYS: a hard link refuses a
        // taken name just the same.
        if (errno != EINVAL && errno != ENOSYS) return {.placed = false, .error = errno};
    }
    // Linking fails with EEXIST on a taken name, whereas a plain rename would silently replace
    // that file. The price is a second step, the unlink below, with both names present in between.
    if (::linkat(from_folder, from_name.c_str(), to_folder, to_name.c_str(), 0) != 0) {
        return {.placed = false, .error = errno};
    }
    if (::unlinkat(from_folder, from_name.c_str(), 0) != 0) return {.placed = true, .error = errno};
    return {.placed = true, .error = 0};
}

void write_read_only(const std::filesystem::path& path, std::string_view text, Publish method) {
    // The temporary object is destroyed at the end of this statement or when run() throws, so
    // cleanup is over before a caller handles the error.
    Publication(path, method).run(text);
}

}  // namespace detail

}  // namespace quelvar::utils::file_handling
