#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz/support.hpp"
#include "fuzz/targets.hpp"
#include "quelvar/crypto/memory_limits.hpp"

namespace memory_limits = quelvar::crypto::memory_limits;
namespace support = quelvar::fuzz::support;
namespace fs = std::filesystem;

namespace {

const fs::path ROOT = "/sys/fs/cgroup";
// The kernel writes a version-1 limit at or above this for a cgroup without one.
constexpr std::uint64_t V1_NONE = 1ULL << 62;

struct LimitFile {
    std::string_view limit, usage;
    bool version_1;
};
constexpr LimitFile LIMIT_FILES[] = {{"memory.max", "memory.current", false},
                                     {"memory.limit_in_bytes", "memory.usage_in_bytes", true}};

// The number a limit or usage file holds: decimal digits between blanks and line ends.
std::optional<std::uint64_t> number_in(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool climbs_out(const fs::path& path) {
    if (std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; })) return true;
    const auto [root_end, path_end] = std::mismatch(ROOT.begin(), ROOT.end(), path.begin(), path.end());
    return root_end != ROOT.end();
}

// The files of a cgroup file system, served from memory; every path asked for is kept.
struct Files {
    std::map<fs::path, std::string> contents;
    std::vector<fs::path> asked;

    std::optional<std::string> read(const fs::path& path) {
        asked.push_back(path);
        const auto it = contents.find(path.lexically_normal());
        if (it == contents.end()) return std::nullopt;
        return it->second;
    }
    // The number in the file `path` when it was asked for, served and holds one.
    std::optional<std::uint64_t> number_asked(const fs::path& path) const {
        if (std::find(asked.begin(), asked.end(), path) == asked.end()) return std::nullopt;
        const auto it = contents.find(path.lexically_normal());
        return it == contents.end() ? std::nullopt : number_in(it->second);
    }
};

// The room is the least of limit less usage over the folders whose limit file (not a version-1
// "none") and usage file were both asked for and hold numbers; it is absent when there are none.
void cgroup_room(std::string_view proc_self_cgroup, Files& files) {
    const auto room =
        memory_limits::cgroup_room(proc_self_cgroup, ROOT, [&files](const fs::path& path) { return files.read(path); });
    bool witnessed = false;
    bool any_limit = false;
    for (const auto& path : files.asked) {
        support::check(!climbs_out(path), "cgroup_room read a file outside the cgroup root: " + path.string());
        const auto name = path.filename().string();
        const auto kind = std::find_if(std::begin(LIMIT_FILES), std::end(LIMIT_FILES),
                                       [&name](const LimitFile& f) { return f.limit == name || f.usage == name; });
        support::check(kind != std::end(LIMIT_FILES), "cgroup_room read a file that is no memory figure: " + name);
        if (kind->limit != name) continue;
        const auto limit = files.number_asked(path);
        const auto usage = files.number_asked(path.parent_path() / kind->usage);
        if (!limit || !usage || (kind->version_1 && *limit >= V1_NONE)) continue;
        any_limit = true;
        support::check(room.has_value() && *room <= *limit, "cgroup_room left more room than a limit allows");
        witnessed = witnessed || *room == (*limit > *usage ? *limit - *usage : 0);
    }
    support::check(!room || witnessed, "cgroup_room answered a room that no folder has");
    support::check(room.has_value() == any_limit, "cgroup_room answered a room without any limit");
}

// The member `key` is the first line that begins with it; its value, between blanks, is decimal
// digits followed by "kB".
std::optional<std::uint64_t> expected_status_bytes(std::string_view status, std::string_view key) {
    for (std::size_t start = 0; start < status.size();) {
        const auto end = std::min(status.find('\n', start), status.size());
        const auto line = status.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with(key)) continue;
        auto value = line.substr(key.size());
        const auto first = value.find_first_not_of(" \t");
        if (first == std::string_view::npos) return std::nullopt;
        value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
        if (!value.ends_with("kB")) return std::nullopt;
        value.remove_suffix(2);
        const auto kib = number_in(value);
        if (!kib || *kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
        return *kib * 1024;
    }
    return std::nullopt;
}

void status_bytes(std::string_view status) {
    for (const std::string_view key : {"VmSize:", "VmData:", "MemAvailable:"}) {
        support::check(memory_limits::status_bytes(status, key) == expected_status_bytes(status, key),
                       "status_bytes misread the member " + std::string(key));
    }
}

}  // namespace

// The input is parts parted by NUL bytes: the text of /proc/self/cgroup, then files, each a path
// below the cgroup root, a line end and the file's content. status_bytes reads every part.
int quelvar::fuzz::fuzz_memory_limits(const std::uint8_t* data, std::size_t size) {
    const auto input = support::text_of(data, size);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= input.size();) {
        const auto end = std::min(input.find('\0', start), input.size());
        parts.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    Files files;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto line_end = std::min(parts[i].find('\n'), parts[i].size());
        const auto path = (ROOT / parts[i].substr(0, line_end)).lexically_normal();
        files.contents[path] = std::string(parts[i].substr(std::min(line_end + 1, parts[i].size())));
    }
    cgroup_room(parts.front(), files);
    for (const auto part : parts) status_bytes(part);
    return 0;
}
