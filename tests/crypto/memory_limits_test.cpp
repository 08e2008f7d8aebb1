/*
 * Checks how a memory budget is worked out: cgroup files give a room, text in the style of
 * /proc/self/status gives byte counts, and budget joins such figures into one number. The tests
 * before the last feed in fixed text and figures, so their outcome does not depend on the machine;
 * the last reads the real process. An empty optional stands for a figure that is unknown or a
 * limit that does not apply.
 */
#include "quelvar/crypto/memory_limits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>

namespace memory_limits = quelvar::crypto::memory_limits;

namespace {

constexpr std::uint64_t MIB = 1ULL << 20;

// A cgroup file system of a few files.
memory_limits::Reader files(std::map<std::string, std::string> contents) {
    return [contents = std::move(contents)](const std::filesystem::path& path) -> std::optional<std::string> {
        const auto it = contents.find(path.string());
        if (it == contents.end()) return std::nullopt;
        return it->second;
    };
}

}  // namespace

TEST(MemoryLimits, CgroupRoomIsTheLeastRoomOfTheCgroupAndItsParents) {
    struct Case {
        std::string name, proc_self_cgroup;
        std::map<std::string, std::string> files;
        std::optional<std::uint64_t> room;
    };
    // Room is limit minus usage: 1000 - 900 = 100 in a parent wins over a child set to max. Usage
    // of 150 above a limit of 100 gives 0, not a wrapped difference. The v1 figure
    // 9223372036854771712 is 2^63 - 4096 and counts as no limit. If the climbing path were
    // followed to /etc, the answer would be 1.
    const Case cases[] = {
        {"v2 limit",
         "0::/unit.slice/run.scope\n",
         {{"/cg/unit.slice/run.scope/memory.max", "1073741824\n"},
          {"/cg/unit.slice/run.scope/memory.current", "104857600\n"}},
         1024 * MIB - 100 * MIB},
        {"v2 without limit",
         "0::/unit.slice\n",
         {{"/cg/unit.slice/memory.max", "max\n"}, {"/cg/unit.slice/memory.current", "5\n"}},
         std::nullopt},
        {"v2 parent limit smaller",
         "0::/a/b\n",
         {{"/cg/a/b/memory.max", "max\n"},
          {"/cg/a/b/memory.current", "10\n"},
          {"/cg/a/memory.max", "1000\n"},
          {"/cg/a/memory.current", "900\n"}},
         100},
        {"v2 root of a namespace", "0::/\n", {{"/cg/memory.max", "500\n"}, {"/cg/memory.current", "200\n"}}, 300},
        {"v2 usage above the limit", "0::/x\n", {{"/cg/x/memory.max", "100\n"}, {"/cg/x/memory.current", "150\n"}}, 0},
        {"v1 memory among other controllers",
         "4:cpu,cpuacct:/x\n7:blkio,memory:/docker/abc\n",
         {{"/cg/memory/docker/abc/memory.limit_in_bytes", "2147483648\n"},
          {"/cg/memory/docker/abc/memory.usage_in_bytes", "1073741824\n"}},
         1024 * MIB},
        {"v1 unlimited",
         "7:memory:/\n",
         {{"/cg/memory/memory.limit_in_bytes", "9223372036854771712\n"}, {"/cg/memory/memory.usage_in_bytes", "9\n"}},
         std::nullopt},
        {"no files", "0::/gone\n", {}, std::nullopt},
        {"a path that climbs out",
         "0::/../etc\n",
         {{"/etc/memory.max", "1\n"}, {"/etc/memory.current", "0\n"}},
         std::nullopt},
        {"text that is no number",
         "0::/x\n",
         {{"/cg/x/memory.max", "lots\n"}, {"/cg/x/memory.current", "1\n"}},
         std::nullopt},
        {"malformed lines", "garbage\n0:\n::\n", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(memory_limits::cgroup_room(c.proc_self_cgroup, "/cg", files(c.files)), c.room);
    }
}

TEST(MemoryLimits, StatusBytes) {
    const std::string status = "Name:\tquelvar\nVmPeak:\t  20000 kB\nVmSize:\t   12345 kB\nVmData:\t 640 kB\n";
    EXPECT_EQ(memory_limits::status_bytes(status, "VmSize:"), 12345U * 1024);
    EXPECT_EQ(memory_limits::status_bytes(status, "VmData:"), 640U * 1024);
    EXPECT_EQ(memory_limits::status_bytes(status, "VmRSS:"), std::nullopt);
    // A value must be given in kB, and the name must begin its line, so XVmSize is no match.
    EXPECT_EQ(memory_limits::status_bytes("VmSize:\t12 MB\n", "VmSize:"), std::nullopt);
    EXPECT_EQ(memory_limits::status_bytes("XVmSize:\t12 kB\n", "VmSize:"), std::nullopt);
    // A process named after a member does not hide that member.
    EXPECT_EQ(memory_limits::status_bytes("Name:\tVmSize:\nVmSize:\t12 kB\n", "VmSize:"), 12U * 1024);
    EXPECT_EQ(memory_limits::status_bytes("Name:\tVmData: 1 kB\nUmask:\t0022\n", "VmData:"), std::nullopt);
}

TEST(MemoryLimits, BudgetTakesTheTightestLimit) {
    using State = memory_limits::State;
    struct Case {
        std::string name;
        State state;
        std::uint64_t mapped, budget;
    };
    // One bound is half of available plus mapped: 1024 MiB + 1024 MiB gives 1024 MiB. A cgroup
    // room loses 128 MiB (1024 to 896) and the other rooms 512 MiB (2048 to 1536, 600 to 88),
    // stopping at 0. The smallest bound wins. Sums with mapped must stop at the largest uint64, or
    // the huge address room would wrap to about 1023 MiB.
    const Case cases[] = {
        {"half of what is available", {.available = 24 * 1024 * MIB}, 0, 12 * 1024 * MIB},
        {"what the engine holds counts", {.available = 1024 * MIB}, 1024 * MIB, 1024 * MIB},
        {"a cgroup limit below it", {.available = 24 * 1024 * MIB, .cgroup_room = 1024 * MIB}, 0, 896 * MIB},
        {"an address-space limit", {.available = 24 * 1024 * MIB, .address_room = 2048 * MIB}, 0, 1536 * MIB},
        {"a data limit", {.available = 24 * 1024 * MIB, .data_room = 600 * MIB}, 0, 88 * MIB},
        {"a limit already used up", {.available = 24 * 1024 * MIB, .cgroup_room = 0}, 0, 0},
        {"nothing known", {}, 0, 1024 * MIB},
        // Rooms near the top of the range do not wrap round to a tiny budget.
        {"a huge room beside what is held",
         {.available = 24 * 1024 * MIB, .address_room = std::numeric_limits<std::uint64_t>::max() - MIB},
         1024 * MIB,
         12 * 1024 * MIB + 512 * MIB},
        {"a huge figure available",
         {.available = std::numeric_limits<std::uint64_t>::max()},
         1024 * MIB,
         std::numeric_limits<std::uint64_t>::max() / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(memory_limits::budget(c.state, c.mapped), c.budget);
    }
}

TEST(MemoryLimits, ThisProcessHasFigures) {
    const auto state = memory_limits::current();
    ASSERT_TRUE(state.available.has_value());
    EXPECT_GT(*state.available, 0U);
    // This needs room left: a process that has used up its cgroup limit would get 0 here.
    EXPECT_GT(memory_limits::budget(state, 0), 0U);
}
