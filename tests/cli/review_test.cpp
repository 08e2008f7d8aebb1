// The review before signing, end to end: generate-exit and generate-top-up-deposit behind files
// show what they will sign, ask for the yes word of the run's language, and sign and write only
// after it. The end of input and the signals at the question are tested with the other prompts,
// in tests/cli/terminal_test.cpp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quelvar/os/file_handling.hpp"
#include "quelvar/text/unicode.hpp"
#include "tests/support/files.hpp"
#include "tests/support/golden.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
namespace file_handling = quelvar::os::file_handling;
namespace golden = quelvar::tests::golden;
namespace unicode = quelvar::text::unicode;
using quelvar::tests::catalog;
using quelvar::tests::entries;
using quelvar::tests::error_text;
using quelvar::tests::ProgramResult;
using quelvar::tests::run_program;
using quelvar::tests::TempDir;
using testing::HasSubstr;
using testing::Not;
using testing::SizeIs;

namespace {

// Vector 2 of the exits: key 1 for validator 123456 at epoch 194048 on hoodi.
const std::vector<std::string> EXIT_OPTIONS = {"generate-exit",
                                               "--mnemonic",
                                               std::string(golden::MNEMONIC),
                                               "--chain",
                                               "hoodi",
                                               "--validator_start_index",
                                               "1",
                                               "--validator_indices",
                                               "123456",
                                               "--epoch",
                                               "194048"};
// Keys 0 and 1 topped up by 33.5 coins each on hoodi, compounding to the address.
const std::vector<std::string> TOP_UP_OPTIONS = {"generate-top-up-deposit",
                                                 "--mnemonic",
                                                 std::string(golden::MNEMONIC),
                                                 "--chain",
                                                 "hoodi",
                                                 "--validator_start_index",
                                                 "0",
                                                 "--num_validators",
                                                 "2",
                                                 "--amount",
                                                 "33.5",
                                                 "--zel1_withdrawal_address",
                                                 std::string(golden::CHECKSUM_ADDRESS),
                                                 "--compounding"};

std::string review_text(std::string_view language, std::string_view key) {
    return catalog(language, "cli/review", {"review", key});
}

// What the two runs show before they ask, in English.
const std::string EXIT_REVIEW =
    "\nWhat will be signed:\n"
    "  Network: hoodi, fork version 0x40000910\n"
    "  Key index 1, validator index 123456, public key:\n"
    "      0xaeb399bf5648b0e9980c1731824c269631a41320c3d7f730\n"
    "        c40587e1a37a5e1c8b5755fd90080a7b3fb90d3fd419c0a7\n"
    "  Voluntary exits in total: 1\n" +
    review_text("en", "msg_exit_irreversible") + "\n\n";
const std::string TOP_UP_REVIEW =
    "\nWhat will be signed:\n"
    "  Network: hoodi, fork version 0x10000910\n"
    "  Key index 0, amount 33.5 ZEL, public key:\n"
    "      0xb3e445d43871965d890a398f719348a1405ac72e35b92727\n"
    "        cc570026f54471af7ea7b2040622a8fd0b5bfb2a209b5911\n"
    "      Withdrawal credentials 0x02 (compounding, execution address):\n"
    "      0x0200000000000000000000005aaeb6053f3e94c9b9a09f33669435e7ef1beaed\n"
    "      Withdrawal address: 0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\n"
    "  Key index 1, amount 33.5 ZEL, public key:\n"
    "      0xaeb399bf5648b0e9980c1731824c269631a41320c3d7f730\n"
    "        c40587e1a37a5e1c8b5755fd90080a7b3fb90d3fd419c0a7\n"
    "      Withdrawal credentials 0x02 (compounding, execution address):\n"
    "      0x0200000000000000000000005aaeb6053f3e94c9b9a09f33669435e7ef1beaed\n"
    "      Withdrawal address: 0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed\n"
    "  Deposits in total: 2, amount in total: 67.0 ZEL\n" +
    review_text("en", "msg_top_up_credentials") + "\n\n";

// The columns that a line takes on a terminal: two for the wide characters of East Asian
// scripts, one for any other.
std::size_t columns(std::string_view line) {
    std::size_t width = 0;
    for (const char32_t c : unicode::code_points(line)) {
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

}  // namespace

// Only the yes word of the run's language signs; anything else, and the end of input, sign and
// write nothing and end the run with 1. --non_interactive shows the review and signs.
TEST(Review, SignsOnlyAfterYes) {
    struct Case {
        std::string name;
        std::string language;
        bool exit;  // generate-exit, or generate-top-up-deposit
        bool non_interactive;
        std::string answer;  // standard input
        int status;
        std::string error;  // standard error but the secret warning
    };
    const std::string not_confirmed = review_text("en", "err_not_confirmed") + "\n";
    const std::vector<Case> cases = {
        {"exit, yes", "en", true, false, "yes\n", 0, ""},
        {"exit, yes in capitals between blanks", "en", true, false, "  YES \n", 0, ""},
        {"exit, no", "en", true, false, "no\n", 1, not_confirmed},
        {"exit, y is not the word", "en", true, false, "y\n", 1, not_confirmed},
        {"exit, end of input", "en", true, false, "", 1, "Aborted!\n"},
        {"exit, non-interactive", "en", true, true, "", 0, ""},
        {"top-up, yes", "en", false, false, "yes\n", 0, ""},
        {"top-up, no", "en", false, false, "no\n", 1, not_confirmed},
        {"top-up, non-interactive", "en", false, true, "", 0, ""},
        {"exit, the French yes", "fr", true, false, "oui\n", 0, ""},
        {"exit, the English yes in a French run", "fr", true, false, "yes\n", 1,
         review_text("fr", "err_not_confirmed") + "\n"},
        {"top-up, the Italian yes without its accent", "it", false, false, "si\n", 0, ""},
        {"top-up, the Korean yes", "ko", false, false, "예\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> args = {"--language", c.language};
        if (c.non_interactive) args.push_back("--non_interactive");
        const auto& options = c.exit ? EXIT_OPTIONS : TOP_UP_OPTIONS;
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {c.exit ? "--output_folder" : "--folder", dir.path().string()});
        const ProgramResult r = run_program(args, c.answer, dir.path());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(error_text(r.err), c.error);
        // The review comes before the question, whatever the answer, and in English as written above.
        if (c.language == "en") {
            EXPECT_THAT(r.out, HasSubstr(c.exit ? EXIT_REVIEW : TOP_UP_REVIEW));
        }
        // The question shows the first of the language's yes words.
        const std::string yes_words = review_text(c.language, "msg_yes");
        std::string question = review_text(c.language, "msg_confirm");
        question.replace(question.find("{yes}"), 5, yes_words.substr(0, yes_words.find('/')));
        if (c.non_interactive) {
            EXPECT_THAT(r.out, Not(HasSubstr(question)));
        } else {
            EXPECT_THAT(r.out, HasSubstr(review_text(c.language, "msg_title") + "\n"));
            EXPECT_THAT(r.out, HasSubstr(question + ": "));
        }
        const fs::path folder = dir.path() / (c.exit ? "voluntary_exits" : "top_up_deposits");
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(folder));
            continue;
        }
        const auto files = entries(folder);
        ASSERT_THAT(files, SizeIs(1));
        if (c.exit) {
            EXPECT_EQ(file_handling::read_file(files[0]),
                      file_handling::read_file(golden::file("voluntary_exit_hoodi")));
        }
    }
}

// After success, the next step: where an exit goes and that it stays offline; what a top-up's
// file is and how to check it.
TEST(Review, SaysTheNextStepAfterSuccess) {
    for (const bool exit : {true, false}) {
        SCOPED_TRACE(exit ? "exit" : "top-up");
        TempDir dir;
        std::vector<std::string> args = {"--language", "en", "--non_interactive"};
        const auto& options = exit ? EXIT_OPTIONS : TOP_UP_OPTIONS;
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {exit ? "--output_folder" : "--folder", dir.path().string()});
        const ProgramResult r = run_program(args, "", dir.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string module = exit ? "cli/generate_exit" : "cli/generate_top_up_deposit";
        const std::string section = exit ? "generate_exit" : "generate_top_up_deposit";
        const fs::path folder = dir.path() / (exit ? "voluntary_exits" : "top_up_deposits");
        EXPECT_THAT(r.out, HasSubstr(catalog("en", module, {section, "msg_creation_success"}) + folder.string() + "\n" +
                                     catalog("en", module, {section, "msg_next_step"}) + "\n"));
    }
}

// In every language, every line of the review up to its total fits 80 columns.
TEST(Review, FitsEightyColumnsInEveryLanguage) {
    for (const std::string language : {"ar", "el", "en", "fr", "id", "it", "ja", "ko", "pt-BR", "ro", "tr", "zh-CN"}) {
        for (const bool exit : {true, false}) {
            SCOPED_TRACE(language + (exit ? ", exit" : ", top-up"));
            TempDir dir;
            std::vector<std::string> args = {"--language", language, "--non_interactive"};
            const auto& options = exit ? EXIT_OPTIONS : TOP_UP_OPTIONS;
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {exit ? "--output_folder" : "--folder", dir.path().string()});
            const ProgramResult r = run_program(args, "", dir.path());
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const std::string note = review_text(language, exit ? "msg_exit_irreversible" : "msg_top_up_credentials");
            const auto start = r.out.find(review_text(language, "msg_title") + "\n");
            const auto end = r.out.find("\n" + note + "\n");
            ASSERT_NE(start, std::string::npos) << r.out;
            ASSERT_NE(end, std::string::npos) << r.out;
            std::size_t lines = 0;
            for (std::size_t at = start; at <= end; at = r.out.find('\n', at) + 1) {
                const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
                EXPECT_LE(columns(line), 80U) << line;
                ++lines;
            }
            EXPECT_EQ(lines, exit ? 6U : 15U);
        }
    }
}
