// The data tree is found beside the executable (share/quelvar) or, without it, in the
// working directory at start-up; the packaged program carries its own and looks at neither.
// These tests copy the binary alone into a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>

#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using testing::HasSubstr;

namespace {

// Runs a lone copy of the built program in a temporary folder and checks, by exit status and
// captured output, where it finds its data tree. Each test builds a Sandbox, may then damage or
// move the catalogs, and only afterwards calls run_in, since the program must meet the finished
// layout at start-up. The Result holds the streams as strings, so the checks need no files.
struct Result {
    int status;
    std::string out, err;
};

// Both paths must be absolute, because the shell changes folder before it resolves the
// redirections and the binary. They are single-quoted and so may hold spaces but no single quote,
// while `args` stays bare for the shell to split into words.
Result run_in(const fs::path& cwd, const fs::path& binary, const std::string& args) {
    const auto out = cwd / "stdout.txt", err = cwd / "stderr.txt";
    const std::string command = "cd '" + cwd.string() + "' && '" + binary.string() + "' " + args + " </dev/null >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    auto slurp = [](const fs::path& p) {
        std::ifstream f(p);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    // std::system gives a wait status, not an exit code: on Linux an exit with 1 arrives as 256,
    // which WEXITSTATUS turns back into 1. A shell that did not exit normally yields -1.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

// A folder holding a lone copy of the program, and a copy of the data tree when asked.
struct Sandbox {
    quelvar::tests::TempDir dir;
    fs::path binary;
    explicit Sandbox(bool with_data, const char* program = QUELVAR_BINARY) {
        binary = dir.path() / "quelvar-run";  // not "quelvar": that is the data tree's folder
        fs::copy_file(program, binary);
        if (with_data) {
            const fs::path source(QUELVAR_SOURCE_DIR);
            // A recursive copy creates its target folder but not missing parents, so the parents
            // of both copies are made first.
            fs::create_directories(dir.path() / "quelvar" / "key_handling" / "key_derivation");
            fs::copy(source / "quelvar" / "intl", dir.path() / "quelvar" / "intl", fs::copy_options::recursive);
            fs::copy(source / "quelvar" / "key_handling" / "key_derivation" / "word_lists",
                     dir.path() / "quelvar" / "key_handling" / "key_derivation" / "word_lists",
                     fs::copy_options::recursive);
        }
    }
};

}  // namespace

TEST(ResourceBase, WithoutTheDataTreeTheRunEndsBeforeTheBanner) {
    Sandbox sandbox(false);
    const auto r = run_in(sandbox.dir.path(), sandbox.binary, "--help");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const auto catalog = sandbox.dir.path() / "quelvar" / "intl" / "en" / "cli" / "existing_mnemonic.json";
    EXPECT_THAT(r.err, HasSubstr("['existing_mnemonic', 'arg_existing_mnemonic', 'help'] not in " + catalog.string() +
                                 " file"));
}

TEST(ResourceBase, TheWorkingDirectoryServesWhenNoShareFolderIsBesideTheProgram) {
    Sandbox sandbox(true);
    const auto r = run_in(sandbox.dir.path(), sandbox.binary, "--language fr existing-mnemonic --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Le nombre de nouvelles"));
}

TEST(ResourceBase, AMalformedCatalogEndsTheRunInAnyLanguage) {
    Sandbox sandbox(true);
    const auto catalog = sandbox.dir.path() / "quelvar" / "intl" / "fr" / "cli" / "generate_keys.json";
    // The key has no value, so parsing fails at the end of the input. The temporary stream closes
    // at the end of this statement, so the text is on disk before the program starts.
    std::ofstream(catalog, std::ios::trunc) << "{\"generate_keys_arguments_decorator\": ";
    const auto r = run_in(sandbox.dir.path(), sandbox.binary, "--language fr existing-mnemonic --help");
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, testing::Not(HasSubstr("Le nombre de nouvelles")));
    EXPECT_THAT(r.err, HasSubstr("parse error"));
}

TEST(ResourceBase, ThePackagedProgramReadsOnlyTheDataTreeItCarries) {
    // A broken catalog in the working directory and beside the program changes nothing.
    Sandbox sandbox(true, QUELVAR_PACKAGED_BINARY);
    const auto catalog = sandbox.dir.path() / "quelvar" / "intl" / "fr" / "cli" / "generate_keys.json";
    std::ofstream(catalog, std::ios::trunc) << "{\"generate_keys_arguments_decorator\": ";
    fs::create_directories(sandbox.dir.path() / "share" / "quelvar");
    fs::rename(sandbox.dir.path() / "quelvar", sandbox.dir.path() / "share" / "quelvar" / "quelvar");
    fs::create_directory(sandbox.dir.path() / "bin");
    // The program now sits in bin with share/quelvar as the sibling folder. `sandbox.binary` still
    // holds the old path, so the run below spells out the new one.
    fs::rename(sandbox.binary, sandbox.dir.path() / "bin" / "quelvar-run");
    // Only the data tree of this second sandbox matters; its own copy of the program is never run.
    Sandbox broken_cwd(true);
    std::ofstream(broken_cwd.dir.path() / "quelvar" / "intl" / "fr" / "cli" / "generate_keys.json", std::ios::trunc)
        << "{";
    const auto r = run_in(broken_cwd.dir.path(), sandbox.dir.path() / "bin" / "quelvar-run",
                          "--language fr existing-mnemonic --help");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Le nombre de nouvelles"));
}
