// show-qr end to end: the built program behind pipes and on a pseudo-terminal. Every code that it
// shows is read back from its text (the half blocks, escape sequences left out) into a bitmap that
// a real QR code reader (zbarimg) decodes, and every SVG file that it writes is decoded the same
// way, once drawn by this test from the file's rectangles and once by an SVG renderer
// (rsvg-convert); each decoded text must be the message's payload byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/text/text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace fs = std::filesystem;
using quelvar::tests::catalog;
using quelvar::tests::entries;
using quelvar::tests::filled;
using quelvar::tests::PtySession;
using quelvar::tests::PtySettings;
using quelvar::tests::run_program;
using quelvar::tests::TempDir;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

const fs::path VECTORS = fs::path(QUELVAR_SOURCE_DIR) / "tests" / "vectors";
const std::string EXIT_FILE = "golden/voluntary_exit_hoodi/voluntary_exit-123456-1700000000.json";
const std::string CHANGE_FILE = "signed_messages/bls_to_execution_change-three.json";
const std::string DEPOSIT_FILE = "signed_messages/deposit_data-four.json";
const std::string ENTER_ALTERNATE_SCREEN = "\033[?1049h";
const std::string LEAVE_ALTERNATE_SCREEN = "\033[?1049l";

std::string sq(std::string_view key) { return catalog("en", "cli/show_qr", {"show_qr", key}); }

// The messages of a test file as another JSON library made them (tests/vectors/signed_messages/payloads.json).
struct Expected {
    std::string payload, digest;
};
std::vector<Expected> expected_of(const std::string& name) {
    const auto vectors = quelvar::tests::load_vectors("signed_messages/payloads.json");
    for (const auto& file : vectors.at("files")) {
        if (file.at("name").get<std::string>() != name) continue;
        std::vector<Expected> found;
        for (const auto& m : file.at("messages"))
            found.push_back({m.at("payload").get<std::string>(), m.at("sha256").get<std::string>()});
        return found;
    }
    throw std::runtime_error("no payloads of " + name);
}

// A bitmap of modules, true dark, with the quiet zone around the code.
using Bitmap = std::vector<std::vector<bool>>;

// `text` without its escape sequences (CSI: ESC [ parameters, a final byte) and carriage returns.
std::string without_escapes(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) ++i;
            continue;
        }
        if (text[i] != '\r') plain += text[i];
    }
    return plain;
}

// A line of half blocks: spaces, U+2580, U+2584 and U+2588 alone, as wide as a code with its quiet zone at least.
std::optional<std::vector<std::pair<bool, bool>>> half_blocks(std::string_view line) {
    std::vector<std::pair<bool, bool>> cells;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == ' ') {
            cells.emplace_back(false, false);
            ++i;
        } else if (line.substr(i, 3) == "\u2580") {
            cells.emplace_back(true, false);
            i += 3;
        } else if (line.substr(i, 3) == "\u2584") {
            cells.emplace_back(false, true);
            i += 3;
        } else if (line.substr(i, 3) == "\u2588") {
            cells.emplace_back(true, true);
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    if (cells.size() < 29) return std::nullopt;
    return cells;
}

// The codes that `output` shows, in order: each run of half-block lines of one width, two rows of
// modules to a line.
std::vector<Bitmap> codes_shown(const std::string& output) {
    std::vector<Bitmap> codes;
    std::optional<std::size_t> width;
    const std::string plain = without_escapes(output);
    for (const std::string_view line : quelvar::text::split(plain, {"\n"})) {
        const auto cells = half_blocks(line);
        if (!cells || (width && cells->size() != *width)) {
            width.reset();
            if (!cells) continue;
        }
        if (!width) {
            codes.emplace_back();
            width = cells->size();
        }
        Bitmap& code = codes.back();
        code.emplace_back();
        code.emplace_back();
        for (const auto& [upper, lower] : *cells) {
            code[code.size() - 2].push_back(upper);
            code.back().push_back(lower);
        }
    }
    return codes;
}

// The dark modules of an SVG file that show-qr wrote, as this test reads its rectangles, quiet zone included.
Bitmap bitmap_of_svg(const std::string& svg) {
    std::smatch box;
    if (!std::regex_search(svg, box, std::regex(R"re(viewBox="0 0 (\d+) (\d+)")re"))) return {};
    const auto side = static_cast<std::size_t>(std::stoul(box[1]));
    Bitmap bitmap(side, std::vector<bool>(side, false));
    const std::regex run(R"(M(\d+),(\d+)h(\d+)v1h-(\d+)z)");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), run); it != std::sregex_iterator(); ++it) {
        const auto x = std::stoul((*it)[1]), y = std::stoul((*it)[2]), n = std::stoul((*it)[3]);
        for (std::size_t i = 0; i < n; ++i) bitmap.at(y).at(x + i) = true;
    }
    return bitmap;
}

std::string read_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

const std::string ZBARIMG = "/usr/bin/zbarimg";
const std::string RSVG_CONVERT = "/usr/bin/rsvg-convert";

// What zbarimg reads from `image`, without the one line end that it adds.
std::string zbar_read(const fs::path& image) {
    const auto r = run_program({"--raw", "-q", image.string()}, "", image.parent_path(), ZBARIMG);
    EXPECT_EQ(r.status, 0) << image << ": " << r.err;
    return r.out.ends_with('\n') ? r.out.substr(0, r.out.size() - 1) : r.out;
}

// What zbarimg reads from `bitmap` drawn as a PBM image of four pixels per module, with four
// more light modules around it.
std::string decoded(const Bitmap& bitmap, const fs::path& image) {
    constexpr std::size_t scale = 4, margin = 4;
    const std::size_t width = bitmap.empty() ? 0 : bitmap.front().size();
    const std::size_t w = (width + 2 * margin) * scale, h = (bitmap.size() + 2 * margin) * scale;
    std::ofstream pbm(image, std::ios::binary);
    pbm << "P1\n" << w << " " << h << "\n";
    for (std::size_t py = 0; py < h; ++py) {
        for (std::size_t px = 0; px < w; ++px) {
            const std::size_t x = px / scale, y = py / scale;
            const bool dark = x >= margin && y >= margin && y - margin < bitmap.size() && x - margin < width &&
                              bitmap[y - margin][x - margin];
            pbm << (dark ? '1' : '0');
        }
        pbm << '\n';
    }
    pbm.close();
    return zbar_read(image);
}

std::vector<std::string> show_args(const std::string& file, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--language", "en",     "--non_interactive",
                                     "show-qr",    "--file", (VECTORS / file).string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

const std::string TABLE[] = {EXIT_FILE, CHANGE_FILE, DEPOSIT_FILE};

void expect_the_payloads(const std::string& output, const std::string& file, const fs::path& work) {
    const auto expected = expected_of(file);
    const auto codes = codes_shown(output);
    ASSERT_EQ(codes.size(), expected.size()) << output;
    for (std::size_t k = 0; k < codes.size(); ++k) {
        SCOPED_TRACE("code " + std::to_string(k + 1));
        EXPECT_EQ(decoded(codes[k], work / ("code-" + std::to_string(k) + ".pbm")), expected[k].payload);
        EXPECT_THAT(output, HasSubstr(filled(sq("msg_code_number"), {{"number", std::to_string(k + 1)},
                                                                     {"total", std::to_string(codes.size())}})));
        EXPECT_THAT(output, HasSubstr(filled(sq("msg_digest"), {{"digest", expected[k].digest}})));
    }
}

}  // namespace

TEST(ShowQr, TheReaderAndTheRendererAreInstalled) {
    EXPECT_EQ(::access(ZBARIMG.c_str(), X_OK), 0) << "zbar-tools is not installed (scripts/bootstrap installs it)";
    EXPECT_EQ(::access(RSVG_CONVERT.c_str(), X_OK), 0)
        << "librsvg2-bin is not installed (scripts/bootstrap installs it)";
}

// Behind pipes: every code in order, plain half blocks with no escape sequence, each decoding to
// its payload, with its caption, then the next step; no privacy line (no one sees a screen).
TEST(ShowQr, EveryCodeBehindPipesDecodesToItsPayload) {
    for (const std::string& file : TABLE) {
        SCOPED_TRACE(file);
        TempDir work;
        const auto r = run_program(show_args(file), "", work.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, Not(HasSubstr("\033")));
        EXPECT_THAT(r.out, Not(HasSubstr(sq("msg_privacy"))));
        expect_the_payloads(r.out, file, work.path());
        EXPECT_TRUE(entries(work.path()).size() == expected_of(file).size());  // the test's own images only
    }
    const auto exit_run = run_program(show_args(EXIT_FILE), "");
    EXPECT_THAT(exit_run.out, HasSubstr(filled(sq("msg_holds_exit"), {{"index", "123456"}})));
    EXPECT_THAT(exit_run.out, testing::EndsWith(sq("msg_next_exit") + "\n"));
    const auto changes = run_program(show_args(CHANGE_FILE), "");
    EXPECT_THAT(changes.out, HasSubstr(filled(sq("msg_holds_change"), {{"index", "102"}})));
    EXPECT_THAT(changes.out, testing::EndsWith(sq("msg_next_changes") + "\n"));
    const auto deposits = run_program(show_args(DEPOSIT_FILE), "");
    EXPECT_THAT(deposits.out, HasSubstr(filled(sq("msg_holds_deposit"), {{"pubkey", "92f46b0dcc7d"}})));
    EXPECT_THAT(deposits.out, testing::EndsWith(sq("msg_next_deposits") + "\n"));
}

// On a terminal large enough, with --non_interactive: every code at once, each line black on
// white and reset at its end, after the privacy line.
TEST(ShowQr, EveryCodeOnATerminalDecodesToItsPayload) {
    for (const std::string& file : TABLE) {
        SCOPED_TRACE(file);
        TempDir work;
        PtySession session(show_args(file), PtySettings{.cwd = work.path(), .columns = 140, .rows = 70});
        ASSERT_EQ(session.wait(), 0) << session.output();
        const std::string& out = session.output();
        EXPECT_THAT(out, HasSubstr(sq("msg_privacy")));
        EXPECT_LT(out.find(sq("msg_privacy")), out.find("\u2588"));
        EXPECT_THAT(out, HasSubstr("\033[30;47m    \u2588\u2580\u2580\u2580\u2580\u2580\u2588 "));
        EXPECT_THAT(out, HasSubstr("\033[0m\r\n"));
        EXPECT_THAT(out, Not(HasSubstr(ENTER_ALTERNATE_SCREEN)));
        expect_the_payloads(out, file, work.path());
    }
}

// Interactive, on a terminal: the privacy line and a key press, then each code alone on the
// alternate screen, the next after a key press; the normal screen again for the next step.
TEST(ShowQr, OneCodeAtATimeAfterAKeyPress) {
    TempDir work;
    PtySession session({"--language", "en", "show-qr", "--file", (VECTORS / CHANGE_FILE).string()},
                       PtySettings{.cwd = work.path(), .columns = 120, .rows = 60});
    ASSERT_TRUE(session.expect(sq("msg_privacy"))) << session.output();
    ASSERT_TRUE(session.expect(sq("msg_press_first"))) << session.output();
    EXPECT_FALSE(session.line_mode_on());
    EXPECT_THAT(session.output(), Not(HasSubstr("\u2588")));
    for (const std::string_view key : {"x", " "}) {
        session.send(std::string(key));
        ASSERT_TRUE(session.expect(sq("msg_press_next"))) << session.output();
    }
    EXPECT_EQ(codes_shown(session.output()).size(), 2U);
    session.send("\r");
    ASSERT_TRUE(session.expect(sq("msg_press_last"))) << session.output();
    session.send("q");
    ASSERT_EQ(session.wait(), 0) << session.output();
    const std::string& out = session.output();
    EXPECT_LT(out.find(ENTER_ALTERNATE_SCREEN), out.find("\u2588"));
    EXPECT_LT(out.rfind("\u2588"), out.find(LEAVE_ALTERNATE_SCREEN));
    EXPECT_LT(out.find(LEAVE_ALTERNATE_SCREEN), out.find(sq("msg_next_changes")));
    expect_the_payloads(out, CHANGE_FILE, work.path());
    EXPECT_TRUE(session.line_mode_on());
}

// The end of input and the interrupt key at a key press between two codes end the run at once,
// on the normal screen, with line mode back.
TEST(ShowQr, EndOfInputAndInterruptBetweenCodes) {
    for (const auto& [key, status] : std::vector<std::pair<std::string, int>>{{"\x04", 1}, {"\x03", 130}}) {
        SCOPED_TRACE(status);
        PtySession session({"--language", "en", "show-qr", "--file", (VECTORS / DEPOSIT_FILE).string()},
                           PtySettings{.columns = 120, .rows = 62});
        ASSERT_TRUE(session.expect(sq("msg_press_first"))) << session.output();
        session.send("a");
        ASSERT_TRUE(session.expect(sq("msg_press_next"))) << session.output();
        session.send("b");
        ASSERT_TRUE(session.expect(sq("msg_press_next"))) << session.output();
        session.send(key);
        EXPECT_EQ(session.wait(std::chrono::seconds(10)), status);
        EXPECT_TRUE(session.line_mode_on());
        EXPECT_TRUE(session.echo_on());
        const std::string& out = session.output();
        EXPECT_EQ(codes_shown(out).size(), 2U);
        EXPECT_THAT(out, testing::EndsWith(LEAVE_ALTERNATE_SCREEN + (status == 1 ? "" : "\r\n") + "Aborted!\r\n"));
        EXPECT_THAT(out, Not(HasSubstr(sq("msg_next_deposits"))));
    }
}

// A terminal too small for a code: its columns and rows are said, and nothing is drawn.
TEST(ShowQr, ATerminalTooSmallGetsTheSizeMessage) {
    struct Case {
        std::vector<std::string> args;
        unsigned short columns, rows;
        std::string need_columns, need_rows;
    };
    // The exit is a code of version 12: 65 modules and the quiet zone, 73 columns and 37 lines,
    // then three lines of caption (and the key press between codes).
    const std::vector<Case> cases = {
        {{"--language", "en", "show-qr", "--file", (VECTORS / EXIT_FILE).string()}, 40, 50, "73", "41"},
        {show_args(EXIT_FILE), 40, 50, "73", "40"},
        {show_args(EXIT_FILE), 200, 39, "73", "40"},
        // The deposits are of version 21: 101 modules, 109 columns.
        {show_args(DEPOSIT_FILE), 108, 80, "109", "58"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        PtySession session(c.args, PtySettings{.columns = c.columns, .rows = c.rows});
        EXPECT_EQ(session.wait(), 1);
        const std::string message =
            filled(sq("err_terminal_too_small"), {{"columns", c.need_columns},
                                                  {"rows", c.need_rows},
                                                  {"terminal_columns", std::to_string(c.columns)},
                                                  {"terminal_rows", std::to_string(c.rows)}});
        EXPECT_THAT(session.output(), HasSubstr(message + "\r\n"));
        EXPECT_THAT(session.output(), Not(HasSubstr("\u2588")));
        EXPECT_THAT(session.output(), Not(HasSubstr(sq("msg_privacy"))));
        EXPECT_THAT(session.output(), HasSubstr(c.need_columns + " columns and " + c.need_rows + " rows"));
    }
    // Just large enough.
    PtySession fits(show_args(EXIT_FILE), PtySettings{.columns = 73, .rows = 40});
    EXPECT_EQ(fits.wait(), 0) << fits.output();
    EXPECT_EQ(codes_shown(fits.output()).size(), 1U);
}

// A file of another kind, or with a member changed, is refused with its sentence before any code.
TEST(ShowQr, RefusesAFileOfAnotherKindOrATamperedMemberBeforeAnyCode) {
    TempDir dir;
    const auto write = [&dir](const std::string& name, const std::string& text) {
        std::ofstream(dir.path() / name, std::ios::binary) << text;
        return dir.path() / name;
    };
    std::string exit_text = read_text(VECTORS / EXIT_FILE);
    const std::string short_signature = exit_text.substr(0, exit_text.size() - 3) + "\"}";
    nlohmann::ordered_json deposits = quelvar::tests::read_json(VECTORS / DEPOSIT_FILE);
    deposits[2]["amount"] = "2048000000000";
    struct Case {
        fs::path file;
        std::string message;
    };
    const fs::path keystore = VECTORS / "golden/keystore_scrypt/keystore-m_12381_3600_0_0_0-1700000000.json";
    const auto signature = write("exit.json", short_signature);
    const auto amount = write("deposits.json", deposits.dump());
    const auto empty = write("empty.json", "[]");
    nlohmann::ordered_json long_entry = quelvar::tests::read_json(VECTORS / DEPOSIT_FILE);
    long_entry[1]["note"] = std::string(1700, 'x');
    const auto too_long = write("long.json", long_entry.dump());
    const auto missing = dir.path() / "none.json";
    const std::vector<Case> cases = {
        {keystore, filled(sq("err_not_an_exit"), {{"path", keystore.string()}})},
        {signature,
         filled(sq("err_form_prefixed_hex"), {{"where", filled(sq("msg_where_exit"), {{"path", signature.string()}})},
                                              {"member", "signature"},
                                              {"digits", "192"}})},
        {amount, filled(sq("err_form_whole_number"),
                        {{"where", filled(sq("msg_where_deposit"), {{"path", amount.string()}, {"position", "2"}})},
                         {"member", "amount"}})},
        {empty, filled(sq("err_empty"), {{"path", empty.string()}})},
        {too_long, filled(sq("err_too_long"),
                          {{"path", too_long.string()}, {"position", "1"}, {"bytes", std::to_string(683 + 1710)}})},
        {missing,
         filled(catalog("en", "cli/input_files", {"input_files", "err_file_missing"}), {{"path", missing.string()}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = run_program({"--language", "en", "--non_interactive", "show-qr", "--file", c.file.string()}, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message + "\n");
        EXPECT_THAT(r.out, Not(HasSubstr("\u2588")));
        EXPECT_THAT(codes_shown(r.out), IsEmpty());
    }
    // In the run's language.
    const auto fr = run_program({"--language", "fr", "--non_interactive", "show-qr", "--file", empty.string()}, "");
    EXPECT_EQ(fr.status, 1);
    EXPECT_EQ(fr.err,
              filled(catalog("fr", "cli/show_qr", {"show_qr", "err_empty"}), {{"path", empty.string()}}) + "\n");
    // Without --file the path is asked for.
    const auto asked = run_program({"--language", "en", "show-qr"}, (VECTORS / EXIT_FILE).string() + "\n");
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_THAT(asked.out, HasSubstr(catalog("en", "cli/show_qr", {"show_qr", "arg_file", "prompt"}) + ": "));
    EXPECT_EQ(codes_shown(asked.out).size(), 1U);
}

// With --qr_folder: one SVG file per message, named by kind and validator index or public key,
// read-only, decoding to its payload when drawn from its rectangles and when an SVG renderer
// draws it; nothing else is left in the folder, and no file is ever replaced.
TEST(ShowQr, EverySvgWrittenDecodesToItsPayload) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
        {EXIT_FILE, {"voluntary_exit-123456.svg"}},
        {CHANGE_FILE,
         {"bls_to_execution_change-100.svg", "bls_to_execution_change-101.svg", "bls_to_execution_change-102.svg"}},
        {DEPOSIT_FILE,
         {"deposit-b3e445d43871.svg", "deposit-aeb399bf5648.svg", "deposit-92f46b0dcc7d.svg",
          "deposit-9948ea3862b8.svg"}},
    };
    for (const auto& [file, names] : table) {
        SCOPED_TRACE(file);
        TempDir folder, work;
        const auto r = run_program(show_args(file, {"--qr_folder", folder.path().string()}), "", work.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(codes_shown(r.out), IsEmpty());
        EXPECT_THAT(r.out, HasSubstr(sq("msg_svg_written") + folder.path().string() + "\n"));
        std::vector<fs::path> expected_files;
        for (const auto& name : names) expected_files.push_back(folder.path() / name);
        std::sort(expected_files.begin(), expected_files.end());
        EXPECT_EQ(entries(folder.path()), expected_files);
        const auto expected = expected_of(file);
        ASSERT_EQ(names.size(), expected.size());
        for (std::size_t k = 0; k < names.size(); ++k) {
            SCOPED_TRACE(names[k]);
            const fs::path svg = folder.path() / names[k];
            EXPECT_THAT(r.out, HasSubstr("  " + names[k] + "  " +
                                         filled(sq("msg_digest"), {{"digest", expected[k].digest}}) + "\n"));
            struct stat st {};
            ASSERT_EQ(::stat(svg.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0440U);
            EXPECT_EQ(decoded(bitmap_of_svg(read_text(svg)), work.path() / (names[k] + ".pbm")), expected[k].payload);
            const fs::path png = work.path() / (names[k] + ".png");
            const auto rendered = run_program({svg.string(), "-o", png.string()}, "", work.path(), RSVG_CONVERT);
            ASSERT_EQ(rendered.status, 0) << rendered.err;
            EXPECT_EQ(zbar_read(png), expected[k].payload);
        }
        // A second run into the same folder replaces nothing.
        const auto again = run_program(show_args(file, {"--qr_folder", folder.path().string()}), "", work.path());
        EXPECT_EQ(again.status, 1);
        EXPECT_THAT(again.err, HasSubstr("already exists"));
        EXPECT_EQ(entries(folder.path()), expected_files);
    }
    // The folder must exist, as for the other folder options.
    const auto none = run_program(show_args(EXIT_FILE, {"--qr_folder", "/nonexistent/quelvar"}), "");
    EXPECT_EQ(none.status, 2);
    EXPECT_THAT(none.err, HasSubstr("Directory '/nonexistent/quelvar' does not exist."));
}
