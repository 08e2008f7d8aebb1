#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// How much memory this process may take now, for the scrypt engine's plan: what the system has
// available, and the room left under the limits that would end the process or fail its
// allocations before the system runs short (its cgroups, RLIMIT_AS, RLIMIT_DATA).
namespace quelvar::crypto::memory_limits {

// What bounds the memory, each absent when it sets no bound.
struct State {
    std::optional<std::uint64_t> available = {};     // the system's MemAvailable
    std::optional<std::uint64_t> cgroup_room = {};   // the least room under the limits of the process's cgroups
    std::optional<std::uint64_t> address_room = {};  // RLIMIT_AS less the address space in use
    std::optional<std::uint64_t> data_room = {};     // RLIMIT_DATA less the data in use
};

// The state of this process now, from /proc and /sys/fs/cgroup.
State current();

// What the engine may map: half of the available memory, and under each limit all of its room
// but a margin for the rest of the run. `mapped` bytes that the engine holds already count as
// room, since a new plan reuses or releases them.
std::uint64_t budget(const State& state, std::uint64_t mapped);

// A file's whole text, or absent when it cannot be read.
using Reader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// The least room under the memory limits of the cgroups that `proc_self_cgroup` (the text of
// /proc/self/cgroup) names, and of their parents, below `root` (/sys/fs/cgroup): version 2
// (memory.max less memory.current) and version 1 (memory.limit_in_bytes less
// memory.usage_in_bytes, below the "memory" hierarchy). Absent when no limit is set or none can
// be read; a path that climbs out of the root with ".." is not followed.
std::optional<std::uint64_t> cgroup_room(std::string_view proc_self_cgroup, const std::filesystem::path& root,
                                         const Reader& read);

// The bytes of the member `key` ("VmSize:") of /proc/self/status text, given there in kB.
std::optional<std::uint64_t> status_bytes(std::string_view proc_self_status, std::string_view key);

}  // namespace quelvar::crypto::memory_limits
