// The house's rules, read from the sources: includes run downwards only, the core never talks
// to the user, and one file starts threads. The floors are those of STYLE.md.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path SOURCE_DIR(QUELVAR_SOURCE_DIR);

struct Floor {
    int number;
    std::vector<std::string> prefixes;  // paths below the source folder, or their beginnings
};

// From the ground up.
const std::vector<Floor> FLOORS = {
    {1, {"quelvar/exceptions.hpp", "quelvar/parallel."}},
    {2, {"quelvar/crypto/"}},
    {3, {"quelvar/text/", "quelvar/os/", "quelvar/protocol/"}},
    {4, {"quelvar/key_handling/"}},
    {5, {"quelvar/credentials.", "quelvar/verification.", "quelvar/key_source.", "quelvar/signed_messages."}},
    {6, {"quelvar/toolkit/"}},
    {7, {"quelvar/cli/"}},
    {8, {"quelvar/entry_point.", "quelvar/main.cpp"}},
};

std::optional<int> floor_of(const std::string& path) {
    for (const auto& floor : FLOORS) {
        for (const auto& prefix : floor.prefixes) {
            if (path.starts_with(prefix)) return floor.number;
        }
    }
    return std::nullopt;
}

struct Source {
    std::string path;  // below the source folder
    std::string text;
};

std::vector<Source> sources() {
    std::vector<Source> found;
    for (const auto& entry : fs::recursive_directory_iterator(SOURCE_DIR / "quelvar")) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        std::ifstream in(entry.path());
        found.push_back({fs::relative(entry.path(), SOURCE_DIR).string(),
                         std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    return found;
}

std::vector<std::string> project_includes(const std::string& text) {
    static const std::regex include(R"re(#include "(quelvar/[^"]+)")re");
    std::vector<std::string> paths;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator(); ++it) {
        paths.push_back((*it)[1]);
    }
    return paths;
}

bool is_core(const std::string& path) {
    const auto floor = floor_of(path);
    return floor && *floor <= 5;
}

}  // namespace

TEST(Layers, EverySourceHasAFloor) {
    const auto all = sources();
    ASSERT_GT(all.size(), 40U);
    for (const auto& source : all) EXPECT_TRUE(floor_of(source.path).has_value()) << source.path;
}

TEST(Layers, IncludesRunDownwardsOnly) {
    std::vector<std::string> upward;
    for (const auto& source : sources()) {
        const auto floor = floor_of(source.path);
        for (const auto& included : project_includes(source.text)) {
            const auto target = floor_of(included);
            if (!floor || !target || *target > *floor) upward.push_back(source.path + " -> " + included);
        }
    }
    EXPECT_THAT(upward, testing::IsEmpty());
}

// Everything below the command layer (text, the operating system's mechanisms, the rules of the
// chain, cryptography, key handling, credentials and the checks of written files) reports through
// values, exceptions and the reporter it is given: it neither includes the terminal toolkit nor
// the command layer, writes to the standard streams, reads the catalogs or the run's language.
TEST(Layers, TheCoreNeverTalksToTheUser) {
    const std::regex talk(
        R"(std::cout|std::cerr|std::clog|printf|fputs|\bputs\(|STDOUT_FILENO|STDERR_FILENO|\bstdout\b|\bstderr\b|)"
        R"(load_text|config::|quelvar/toolkit/|quelvar/cli/)");
    std::vector<std::string> talking;
    for (const auto& source : sources()) {
        if (is_core(source.path) && std::regex_search(source.text, talk)) talking.push_back(source.path);
    }
    EXPECT_THAT(talking, testing::IsEmpty());
}

TEST(Layers, OnlyTheExecutorStartsThreads) {
    const std::regex starts(R"(std::thread\b|std::jthread|std::async|pthread_create)");
    std::vector<std::string> starting;
    for (const auto& source : sources()) {
        if (std::regex_search(source.text, starts)) starting.push_back(source.path);
    }
    EXPECT_THAT(starting, testing::ElementsAre("quelvar/parallel.cpp"));
}
