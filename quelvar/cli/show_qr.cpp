/*
 * Reads a file of signed messages, makes a QR code of each, and either draws the codes in the
 * terminal or writes them as SVG files. show_qr leads the run: it reads and encodes every message
 * before it draws or writes a code, so one message that is too long stops the run with no code
 * shown. It then takes one of the two outputs, depending on whether a folder was given, and ends
 * with the next step for the kind of message. Messages and codes travel together in Shown, matched
 * by position. Refusals of the input leave as ValidationError with a sentence from the catalog.
 */
#include "quelvar/cli/show_qr.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quelvar/cli/common.hpp"
#include "quelvar/cli/input_files.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/os/staging.hpp"
#include "quelvar/signed_messages.hpp"
#include "quelvar/text/unicode.hpp"
#include "quelvar/toolkit/prompts.hpp"
#include "quelvar/toolkit/terminal.hpp"

namespace quelvar::cli::show_qr {

namespace file_handling = os::file_handling;
namespace options = toolkit::options;
namespace prompts = toolkit::prompts;
namespace qr_code = text::qr_code;
namespace terminal = toolkit::terminal;
namespace unicode = text::unicode;
using signed_messages::Form;
using signed_messages::Kind;
using signed_messages::Problem;
using signed_messages::SignedMessage;

namespace {

constexpr std::string_view MODULE_PATH = "cli/show_qr";
constexpr std::string_view SECTION = "show_qr";
constexpr common::Texts TEXTS{MODULE_PATH, SECTION};

// Black on white whatever the terminal's colours, so that the dark modules are dark: a reader
// takes the dark squares of the finder patterns for dark.
constexpr std::string_view BLACK_ON_WHITE = "\033[30;47m";
// Ends the colours within the line that set them, so that neither the rest of the row nor the
// caption below takes them on.
constexpr std::string_view NORMAL = "\033[0m";

using Values = std::vector<std::pair<std::string_view, std::string>>;

// ---- The file's refusal, in the run's language ----------------------------------------------

std::string where(const signed_messages::Refused& refused, const std::string& path) {
    const Values values = {{"path", path}, {"position", std::to_string(refused.position)}};
    // A refusal that carries no kind is worded as one about a deposit.
    switch (refused.kind.value_or(Kind::deposit)) {
        case Kind::voluntary_exit:
            return common::filled(TEXTS.message("msg_where_exit"), values);
        case Kind::bls_to_execution_change:
            return common::filled(TEXTS.message("msg_where_change"), values);
        case Kind::deposit:
            break;
    }
    return common::filled(TEXTS.message("msg_where_deposit"), values);
}

std::string_view form_key(Form form) {
    // The switch has no default, so a compiler that warns about unhandled enumerators points here
    // when Form grows. The forms without a sentence of their own share the one after the switch.
    switch (form) {
        case Form::object:
            return "err_form_object";
        case Form::decimal_text:
            return "err_form_decimal_text";
        case Form::prefixed_hex:
            return "err_form_prefixed_hex";
        case Form::hex:
            return "err_form_hex";
        case Form::whole_number:
            return "err_form_whole_number";
        case Form::text:
        case Form::none:
            break;
    }
    return "err_form_text";
}

std::string refusal_text(const signed_messages::Refused& refused, const std::filesystem::path& file) {
    const std::string path = common::shown_value(file.string());
    // Picks the catalog key, called on the spot. Each problem has one sentence, except a member of
    // the wrong form, whose sentence depends on the form that was expected and comes from
    // form_key.
    const auto key = [&refused]() -> std::string_view {
        switch (refused.problem) {
            case Problem::not_json:
                return "err_not_json";
            case Problem::repeated_member:
                return "err_repeated_member";
            case Problem::not_a_message:
                return "err_not_a_message";
            case Problem::not_an_exit:
                return "err_not_an_exit";
            case Problem::empty:
                return "err_empty";
            case Problem::unknown_entries:
                return "err_unknown_entries";
            case Problem::not_an_object:
                return "err_not_an_object";
            case Problem::member_missing:
                return "err_member_missing";
            case Problem::member_form:
                break;
        }
        return form_key(refused.form);
    }();
    // Only these two problems concern a member inside one message, so only they say where it is.
    // That phrase is filled first and then goes into the outer sentence as a value.
    const bool placed = refused.problem == Problem::member_missing || refused.problem == Problem::member_form;
    return common::filled(TEXTS.message(key), {{"path", path},
                                               {"position", std::to_string(refused.position)},
                                               {"member", refused.member},
                                               {"digits", std::to_string(refused.digits)},
                                               {"where", placed ? where(refused, path) : std::string()}});
}

// The messages of the file, or the translated sentence of why the file is not shown.
std::vector<SignedMessage> read_messages(const std::filesystem::path& file) {
    // Two sources can refuse the file: the reading of the file itself, and the reading of its
    // content as messages. Both become ValidationError here; any other exception passes through
    // unchanged.
    try {
        return signed_messages::read(file);
    } catch (const file_handling::InputRefused& e) {
        throw exceptions::ValidationError(input_files::refusal_text(e));
    } catch (const signed_messages::Refused& e) {
        throw exceptions::ValidationError(refusal_text(e, file));
    }
}

// ---- What each code shows ---------------------------------------------------------------------

std::string_view kind_key(Kind kind) {
    switch (kind) {
        case Kind::voluntary_exit:
            return "msg_kind_exit";
        case Kind::bls_to_execution_change:
            return "msg_kind_changes";
        case Kind::deposit:
            break;
    }
    return "msg_kind_deposits";
}

// The key of the run's last line, printed after the codes were shown or written without an error.
std::string_view next_step_key(Kind kind) {
    switch (kind) {
        case Kind::voluntary_exit:
            return "msg_next_exit";
        case Kind::bls_to_execution_change:
            return "msg_next_changes";
        case Kind::deposit:
            break;
    }
    return "msg_next_deposits";
}

// The lines under code `number` of `total`: its place, what it holds and the start of its digest.
std::vector<std::string> caption(const SignedMessage& message, std::size_t number, std::size_t total) {
    // A deposit is named by the first 12 characters of its public key, the other two kinds by
    // their validator index.
    std::string holds;
    if (message.kind == Kind::deposit) {
        holds = common::filled(TEXTS.message("msg_holds_deposit"), {{"pubkey", message.pubkey.substr(0, 12)}});
    } else {
        holds =
            common::filled(TEXTS.message(message.kind == Kind::voluntary_exit ? "msg_holds_exit" : "msg_holds_change"),
                           {{"index", std::to_string(message.validator_index.value_or(0))}});
    }
    // check_terminal_size measures these same lines before show_on_terminal prints them, so a line
    // added here is counted in the height without further changes.
    return {
        common::filled(TEXTS.message("msg_code_number"),
                       {{"number", std::to_string(number)}, {"total", std::to_string(total)}}),
        holds,
        common::filled(TEXTS.message("msg_digest"), {{"digest", signed_messages::payload_digest(message.payload)}})};
}

// The terminal rows that `lines` take at `columns` columns, each at least one.
std::size_t rows_of(const std::vector<std::string>& lines, std::size_t columns) {
    std::size_t rows = 0;
    for (const std::string& line : lines)
        rows += std::max<std::size_t>(1, (unicode::display_width(line) + columns - 1) / columns);
    return rows;
}

// The code as the terminal shows it, on a terminal black on white and reset at each line's end.
void draw(const qr_code::Matrix& matrix, bool on_terminal) {
    for (const std::string& line : detail::half_block_lines(matrix)) {
        // Output that goes to a file or a pipe gets the bare characters, without escape sequences.
        prompts::echo(on_terminal ? std::string(BLACK_ON_WHITE) + line + std::string(NORMAL) : line);
    }
}

// codes[k] is the encoding of messages[k].payload, in the order of the file. Captions, file names
// and the check of the written files all rely on this pairing.
struct Shown {
    std::vector<SignedMessage> messages;
    std::vector<qr_code::Code> codes;
};

// Refuses a terminal on which a code would not fit whole, before any code is drawn: the
// columns of the widest code with its quiet zone, and the rows of the tallest with its caption
// (and, between codes, the line of the key press).
void check_terminal_size(const Shown& shown, bool paged) {
    const terminal::Terminal& term = terminal::current();
    const auto columns = term.columns(terminal::Channel::output);
    const auto rows = term.rows(terminal::Channel::output);
    // Without a known width there is nothing to compare with, so the codes are drawn unchecked.
    if (!columns) return;
    std::size_t need_columns = 0, need_rows = 0;
    for (std::size_t k = 0; k < shown.codes.size(); ++k) {
        // A module is one column wide and half a row high. A side of 37 modules therefore needs 37
        // columns and (37 + 1) / 2 = 19 rows.
        const std::size_t side = shown.codes[k].matrix.size() + 2 * qr_code::QUIET_ZONE;
        need_columns = std::max(need_columns, side);
    }
    // A second pass, because the rows depend on the final need_columns: captions wrap according to
    // the width.
    for (std::size_t k = 0; k < shown.codes.size(); ++k) {
        const std::size_t side = shown.codes[k].matrix.size() + 2 * qr_code::QUIET_ZONE;
        // On a terminal that is too narrow the captions are measured at the width the codes need,
        // so the columns and rows in the error are a size that works together. Since the width is
        // at least one code's side, rows_of never divides by zero.
        const std::size_t width = std::max(*columns, need_columns);
        need_rows =
            std::max(need_rows, (side + 1) / 2 + rows_of(caption(shown.messages[k], k + 1, shown.codes.size()), width) +
                                    (paged ? 1 : 0));
    }
    // When the height is unknown the width alone decides, and the error would show "?" for the
    // terminal's rows.
    if (need_columns <= *columns && (!rows || need_rows <= *rows)) return;
    throw exceptions::ValidationError(common::filled(
        TEXTS.message("err_terminal_too_small"), {{"columns", std::to_string(need_columns)},
                                                  {"rows", std::to_string(need_rows)},
                                                  {"terminal_columns", std::to_string(*columns)},
                                                  {"terminal_rows", rows ? std::to_string(*rows) : std::string("?")}}));
}

void show_on_terminal(const Shown& shown, bool non_interactive) {
    terminal::Terminal& term = terminal::current();
    const bool on_terminal = term.output_is_terminal();
    // One code at a time, each after a key press, when someone at the terminal can press one.
    const bool paged = on_terminal && !non_interactive && term.input_is_terminal();
    // Comes before the privacy note and the first key press, so that a refusal is not preceded by
    // either.
    if (on_terminal) check_terminal_size(shown, paged);
    if (on_terminal)
        prompts::write_wrapped(terminal::Channel::output, TEXTS.message("msg_privacy") + "\n",
                               unicode::LineBreaks::between_words);
    const std::size_t total = shown.codes.size();
    if (paged) {
        // This pause is still on the normal screen, which leaves the privacy note readable until
        // the operator is ready for the first code.
        prompts::pause(TEXTS.message("msg_press_first"));
        // Each code alone on a screen of its own, which the normal screen replaces at the end.
        const terminal::AlternateScreen screen;
        // Clearing first keeps the previous code out of the camera's view, and the pause holds the
        // current one until a key is pressed. The last code has its own prompt, as no other
        // follows.
        for (std::size_t k = 0; k < total; ++k) {
            prompts::clear_screen();
            draw(shown.codes[k].matrix, true);
            for (const std::string& line : caption(shown.messages[k], k + 1, total)) prompts::echo(line);
            prompts::pause(TEXTS.message(k + 1 < total ? "msg_press_next" : "msg_press_last"));
        }
    } else {
        for (std::size_t k = 0; k < total; ++k) {
            draw(shown.codes[k].matrix, on_terminal);
            for (const std::string& line : caption(shown.messages[k], k + 1, total)) prompts::echo(line);
            // Nothing is cleared or paused here, so an empty line parts each caption from the next
            // code.
            prompts::echo("");
        }
    }
}

// Writes the codes as SVG files into `folder`, published together once each has been read back
// and decoded to its message.
void write_svg_files(const std::filesystem::path& folder, const Shown& shown) {
    const std::vector<std::string> names = signed_messages::svg_names(shown.messages);
    // Set by `write` and used by `read_back`, so the folder must be written before it is checked.
    // Both lambdas capture by reference and are valid only during this call.
    std::filesystem::path staged;
    const auto write = [&](const std::filesystem::path& private_folder, const os::staging::Cleared& cleared) {
        common::report_cleared(cleared);
        staged = private_folder;
        for (std::size_t k = 0; k < names.size(); ++k) {
            // names[k] belongs to codes[k]; read_back and the list printed at the end count on the
            // same order.
            file_handling::write_read_only(private_folder / names[k], qr_code::svg_text(shown.codes[k].matrix));
        }
    };
    const auto read_back = [&] {
        for (std::size_t k = 0; k < names.size(); ++k) {
            // Compares the file on disk with the message's payload rather than with the matrix in
            // memory, so a fault in encoding, drawing or writing shows up alike. The first file
            // that differs fails the whole set.
            if (!signed_messages::svg_file_holds(staged / names[k], shown.messages[k].payload)) return false;
        }
        return true;
    };
    // Pairs the check with the sentence to report when it returns false.
    const os::staging::Check checks[] = {{read_back, TEXTS.message("err_verify_svg")}};
    os::staging::publish_verified(folder, write, checks);
    // Reached only when publish_verified has returned, so an exception from it leaves no line that
    // claims the files were written.
    prompts::echo(TEXTS.message("msg_svg_written") + folder.string());
    // In the order of the file, each with the digest that the online side compares.
    for (std::size_t k = 0; k < names.size(); ++k) {
        prompts::echo("  " + names[k] + "  " +
                      common::filled(TEXTS.message("msg_digest"),
                                     {{"digest", signed_messages::payload_digest(shown.messages[k].payload)}}));
    }
}

void show_qr(const options::Context& ctx) {
    const std::filesystem::path file(options::text_of(ctx.params.at("file")));
    Shown shown{.messages = read_messages(file), .codes = {}};
    for (const SignedMessage& message : shown.messages) {
        // An empty result means that the payload does not fit a code at medium error correction.
        // The error then gives the message's position in the file and its size in bytes.
        auto code = qr_code::encode(message.payload, {.ecc = qr_code::Ecc::medium});
        if (!code) {
            throw exceptions::ValidationError(
                common::filled(TEXTS.message("err_too_long"), {{"path", common::shown_value(file.string())},
                                                               {"position", std::to_string(message.position)},
                                                               {"bytes", std::to_string(message.payload.size())}}));
        }
        shown.codes.push_back(std::move(*code));
    }
    // The first message speaks for the whole file, both in the heading and in the next step.
    // front() needs at least one message, so signed_messages::read has to refuse an empty list,
    // for which Problem::empty exists.
    const Kind kind = shown.messages.front().kind;
    prompts::echo(common::filled(TEXTS.message("msg_file"), {{"path", common::shown_value(file.string())},
                                                             {"kind", TEXTS.message(kind_key(kind))},
                                                             {"count", std::to_string(shown.messages.size())}}));
    // The folder alone selects the output: with it no code is drawn and the terminal's size does
    // not matter.
    if (common::given(ctx, "qr_folder")) {
        write_svg_files(std::filesystem::path(options::text_of(ctx.params.at("qr_folder"))), shown);
    } else {
        show_on_terminal(shown, ctx.non_interactive);
    }
    prompts::echo(TEXTS.message(next_step_key(kind)));
}

}  // namespace

namespace detail {

std::vector<std::string> half_block_lines(const qr_code::Matrix& matrix) {
    const std::size_t side = matrix.size() + 2 * qr_code::QUIET_ZONE;
    // Takes coordinates that include the quiet zone and answers for positions outside the matrix
    // too. The first test must come before the subtraction, because the unsigned values would wrap
    // around for the left and upper margins.
    const auto dark = [&matrix](std::size_t x, std::size_t y) {
        if (x < qr_code::QUIET_ZONE || y < qr_code::QUIET_ZONE) return false;
        const std::size_t mx = x - qr_code::QUIET_ZONE, my = y - qr_code::QUIET_ZONE;
        return mx < matrix.size() && my < matrix.size() && matrix.dark(mx, my);
    };
    std::vector<std::string> lines;
    // A QR code has an odd number of modules per side and the two margins add an even number, so
    // `side` is odd. With 29, y goes from 0 to 28 and gives 15 lines; the last asks for row 29,
    // which `dark` reports as light. check_terminal_size counts the same with (side + 1) / 2.
    for (std::size_t y = 0; y < side; y += 2) {
        std::string line;
        for (std::size_t x = 0; x < side; ++x) {
            const bool upper = dark(x, y), lower = dark(x, y + 1);
            // Each character fills one column but the block characters take several bytes in
            // UTF-8, so the width of a line is `side`, not its size().
            line += upper && lower ? "\u2588" : upper ? "\u2580" : lower ? "\u2584" : " ";
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace detail

options::Command command() {
    options::Command command;
    command.name = "show-qr";
    command.help = TEXTS.text("arg_show_qr", "help")();
    // jit_option returns a function that is applied to the command at once. The value is read back
    // in show_qr under "file", the option's name without its dashes.
    options::jit_option("--file", {.help = TEXTS.text("arg_file", "help"),
                                   .prompt = common::catalog_prompt(MODULE_PATH, SECTION, "arg_file"),
                                   .type = options::ValueType::text})(command);
    // Never asked for: without it the codes are shown.
    options::jit_option("--qr_folder",
                        {.help = TEXTS.text("arg_qr_folder", "help"), .type = options::ValueType::directory})(command);
    // The body only forwards: show_qr takes the context as const and finds both options in it,
    // testing with common::given whether a folder was named.
    command.body = [](options::Context& ctx) { show_qr(ctx); };
    return command;
}

}  // namespace quelvar::cli::show_qr
