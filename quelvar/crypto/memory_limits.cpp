#include "quelvar/crypto/memory_limits.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <vector>

namespace quelvar::crypto::memory_limits {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MIB = 1ULL << 20;
// What the rest of the run needs beside the engine's memory, under a cgroup limit (resident
// memory) and under the address-space and data limits (thread stacks and allocator arenas are
// reserved there in large pieces).
constexpr std::uint64_t CGROUP_MARGIN = 128 * MIB;
constexpr std::uint64_t ADDRESS_MARGIN = 512 * MIB;
// A version-1 limit at or above this is the kernel's way of saying "none".
constexpr std::uint64_t V1_UNLIMITED = 1ULL << 62;

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blank = " \t\n";
    while (!text.empty() && blank.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    while (!text.empty() && blank.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    return text;
}

std::optional<std::uint64_t> number(std::string_view text) {
    text = trimmed(text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A cgroup path as the kernel writes it: absolute, and without a step up.
std::optional<fs::path> relative_cgroup(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    const fs::path relative = fs::path(path).relative_path();
    for (const auto& part : relative) {
        if (part == "..") return std::nullopt;
    }
    return relative;
}

// The least room under `limit_name` less `usage_name` in the folder of the cgroup and each of
// its parents up to `base`; `unlimited` tells a value that sets no limit.
std::optional<std::uint64_t> least_room(const fs::path& base, const fs::path& relative, std::string_view limit_name,
                                        std::string_view usage_name,
                                        const std::function<bool(std::string_view)>& unlimited, const Reader& read) {
    std::optional<std::uint64_t> least;
    fs::path step = relative;
    for (;;) {
        const fs::path folder = step.empty() ? base : base / step;
        const auto limit_text = read(folder / limit_name);
        if (limit_text && !unlimited(trimmed(*limit_text))) {
            const auto limit = number(*limit_text);
            const auto usage_text = read(folder / usage_name);
            const auto usage = usage_text ? number(*usage_text) : std::nullopt;
            if (limit && usage) {
                const std::uint64_t room = *limit > *usage ? *limit - *usage : 0;
                least = least ? std::min(*least, room) : room;
            }
        }
        if (step.empty()) break;
        step = step.parent_path();
    }
    return least;
}

std::optional<std::uint64_t> limit_room(int resource, std::optional<std::uint64_t> in_use) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const std::uint64_t cap = limit.rlim_cur;
    const std::uint64_t used = in_use.value_or(0);
    return cap > used ? cap - used : 0;
}

// a + b, or the largest figure when the sum does not fit: a huge room stays huge.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t less_margin(std::uint64_t room, std::uint64_t mapped, std::uint64_t margin) {
    const std::uint64_t total = saturating_add(room, mapped);
    return total > margin ? total - margin : 0;
}

}  // namespace

std::optional<std::uint64_t> cgroup_room(std::string_view proc_self_cgroup, const fs::path& root, const Reader& read) {
    std::optional<std::uint64_t> least;
    const auto take = [&least](std::optional<std::uint64_t> room) {
        if (room) least = least ? std::min(*least, *room) : *room;
    };
    while (!proc_self_cgroup.empty()) {
        const auto end = proc_self_cgroup.find('\n');
        const std::string_view line = proc_self_cgroup.substr(0, end);
        proc_self_cgroup.remove_prefix(end == std::string_view::npos ? proc_self_cgroup.size() : end + 1);
        // "hierarchy-ID:controller-list:cgroup-path"; the path may hold colons itself.
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view hierarchy = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const auto relative = relative_cgroup(line.substr(second + 1));
        if (!relative) continue;
        if (hierarchy == "0" && controllers.empty()) {
            take(least_room(
                root, *relative, "memory.max", "memory.current", [](std::string_view limit) { return limit == "max"; },
                read));
            continue;
        }
        bool memory = false;
        for (std::string_view rest = controllers; !rest.empty();) {
            const auto comma = rest.find(',');
            memory = memory || rest.substr(0, comma) == "memory";
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        }
        if (memory) {
            take(least_room(
                root / "memory", *relative, "memory.limit_in_bytes", "memory.usage_in_bytes",
                [](std::string_view limit) { return !number(limit) || *number(limit) >= V1_UNLIMITED; }, read));
        }
    }
    return least;
}

std::optional<std::uint64_t> status_bytes(std::string_view proc_self_status, std::string_view key) {
    // The member is the line that begins with `key`; the key may also stand inside another line,
    // such as the process's name on the first one.
    auto at = proc_self_status.find(key);
    while (at != std::string_view::npos && at > 0 && proc_self_status[at - 1] != '\n') {
        at = proc_self_status.find(key, at + 1);
    }
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = proc_self_status.substr(at + key.size());
    rest = rest.substr(0, rest.find('\n'));
    if (!trimmed(rest).ends_with("kB")) return std::nullopt;
    const auto kib = number(trimmed(rest).substr(0, trimmed(rest).size() - 2));
    if (!kib || *kib > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return *kib * 1024;
}

State current() {
    State state;
    if (const auto meminfo = read_file("/proc/meminfo")) state.available = status_bytes(*meminfo, "MemAvailable:");
    if (const auto cgroup = read_file("/proc/self/cgroup")) {
        state.cgroup_room = cgroup_room(*cgroup, "/sys/fs/cgroup", read_file);
    }
    const auto status = read_file("/proc/self/status");
    state.address_room = limit_room(RLIMIT_AS, status ? status_bytes(*status, "VmSize:") : std::nullopt);
    state.data_room = limit_room(RLIMIT_DATA, status ? status_bytes(*status, "VmData:") : std::nullopt);
    return state;
}

std::uint64_t budget(const State& state, std::uint64_t mapped) {
    std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
    if (state.available) bytes = saturating_add(*state.available, mapped) / 2;
    if (state.cgroup_room) bytes = std::min(bytes, less_margin(*state.cgroup_room, mapped, CGROUP_MARGIN));
    for (const auto& room : {state.address_room, state.data_room}) {
        if (room) bytes = std::min(bytes, less_margin(*room, mapped, ADDRESS_MARGIN));
    }
    // Without any figure at all nothing is known: plan as for a small machine.
    if (bytes == std::numeric_limits<std::uint64_t>::max()) bytes = 1024 * MIB;
    return bytes;
}

}  // namespace quelvar::crypto::memory_limits
