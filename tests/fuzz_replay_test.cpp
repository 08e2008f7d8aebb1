/*
 * Replays stored fuzz inputs as ordinary gtest cases. A scan of the two input folders yields one
 * parameter per file, and the name of the folder holding the file selects the target that gets its
 * bytes. A second test scans again and asks for at least one corpus file per target, so a target
 * without seeds does not go unnoticed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz/targets.hpp"

// Every seed of fuzz/corpus and every input kept in fuzz/regressions runs through its fuzz
// target body: a finding or an error the code does not document fails the case, a crash fails
// the run.
namespace fuzz = quelvar::fuzz;

namespace {

const std::filesystem::path FUZZ_DIR = std::filesystem::path(QUELVAR_SOURCE_DIR) / "fuzz";

struct Input {
    std::string target;  // folder name, a name in fuzz::TARGETS
    std::string kind;    // "corpus" or "regressions"
    std::filesystem::path file;
};

// The case's file below fuzz/, so that a case prints the same in every build.
void PrintTo(const Input& input, std::ostream* out) {
    *out << input.kind << "/" << input.target << "/" << input.file.filename().string();
}

std::vector<Input> all_inputs() {
    std::vector<Input> inputs;
    for (const std::string kind : {"corpus", "regressions"}) {
        // Iterating a folder that does not exist would throw, so a missing kind simply adds no
        // inputs.
        if (!std::filesystem::exists(FUZZ_DIR / kind)) continue;
        for (const auto& folder : std::filesystem::directory_iterator(FUZZ_DIR / kind)) {
            if (!folder.is_directory()) continue;
            for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
                if (file.is_regular_file()) inputs.push_back({folder.path().filename().string(), kind, file.path()});
            }
        }
    }
    // Directory iteration has no fixed order; sorting by path keeps the order of the cases stable
    // between runs.
    std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.file < b.file; });
    return inputs;
}

std::string case_name(const testing::TestParamInfo<Input>& info) {
    std::string name = info.param.kind + "_" + info.param.target + "_" + info.param.file.filename().string();
    // gtest takes only letters, digits and underscores here: "a-1.bin" becomes "a_1_bin". Names
    // must stay unique after this, so two files of one folder may not differ in punctuation alone.
    std::replace_if(
        name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
    return name;
}

fuzz::Target target_named(const std::string& name) {
    const auto it = std::find_if(fuzz::TARGETS.begin(), fuzz::TARGETS.end(),
                                 [&](const fuzz::NamedTarget& target) { return target.name == name; });
    // An unknown name gives a null target, which the caller has to check before calling it.
    return it == fuzz::TARGETS.end() ? nullptr : it->run;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Stream buffer iterators take the bytes as they are, where formatted reading would skip white
    // space.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

class FuzzReplay : public testing::TestWithParam<Input> {};

TEST_P(FuzzReplay, RunsCleanly) {
    const Input& input = GetParam();
    const fuzz::Target run = target_named(input.target);
    // ASSERT leaves the test here, before the null pointer could be called.
    ASSERT_NE(run, nullptr) << "no fuzz target named " << input.target;
    const auto bytes = read_bytes(input.file);
    EXPECT_NO_THROW(EXPECT_EQ(run(bytes.data(), bytes.size()), 0)) << input.file;
}

INSTANTIATE_TEST_SUITE_P(Inputs, FuzzReplay, testing::ValuesIn(all_inputs()), case_name);

TEST(FuzzCorpus, EveryTargetHasSeeds) {
    const auto inputs = all_inputs();
    for (const auto& target : fuzz::TARGETS) {
        SCOPED_TRACE(std::string(target.name));
        const auto seeds = std::count_if(inputs.begin(), inputs.end(), [&](const Input& input) {
            return input.kind == "corpus" && input.target == target.name;
        });
        // EXPECT lets the loop go on, so one run names each target that lacks seeds.
        EXPECT_GE(seeds, 1);
    }
}
