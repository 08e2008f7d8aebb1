// The check-keystore command end to end: the built program behind files for the scripted runs
// and on a pseudo-terminal for the interactive one. The keystores are written here with the
// library; most use the lightest derivation the tool opens, PBKDF2 with 262144 rounds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/key_handling/keystore.hpp"
#include "quelvar/os/file_handling.hpp"
#include "tests/support/files.hpp"
#include "tests/support/keystores.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace fs = std::filesystem;
namespace crypto = quelvar::crypto;
namespace file_handling = quelvar::os::file_handling;
namespace keystore = quelvar::key_handling::keystore;
using nlohmann::ordered_json;
using quelvar::tests::catalog;
using quelvar::tests::filled;
using quelvar::tests::hex_of;
using quelvar::tests::ProgramResult;
using quelvar::tests::PtySession;
using quelvar::tests::run_program;
using quelvar::tests::TempDir;
using testing::HasSubstr;
using testing::Not;

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

const std::string BANNER =
    "\n***Using the tool on an offline and secure device is highly recommended to keep your mnemonic safe.***\n\n";
constexpr std::string_view PASSWORD = "testpassword";

std::string ck(std::string_view key) { return catalog("en", "cli/check_keystore", {"check_keystore", key}); }
std::string ck(std::string_view key, std::string_view member) {
    return catalog("en", "cli/check_keystore", {"check_keystore", key, member});
}
// A text of the files' catalog with its marks filled in.
std::string input_text(std::string_view language, std::string_view key,
                       const std::vector<std::pair<std::string, std::string>>& values = {}) {
    return filled(catalog(language, "cli/input_files", {"input_files", key}), values);
}
std::string ik(std::string_view key, const std::vector<std::pair<std::string, std::string>>& values = {}) {
    return input_text("en", key, values);
}

// The keystore standard's vectors: a scrypt and a PBKDF2 keystore, their password and secret.
const nlohmann::json& vectors() {
    static const nlohmann::json parsed = quelvar::tests::load_vectors("key_handling/keystore/bls-keystores.json");
    return parsed;
}
crypto::Bytes secret() { return quelvar::tests::hex(vectors()["secret"]); }

std::string pubkey_of(const crypto::Bytes& sk_bytes) {
    crypto::SecretKey sk;
    std::copy(sk_bytes.begin(), sk_bytes.end(), sk.value.begin());
    return hex_of(crypto::bls::SkToPk(sk));
}

// The standard's secret under `password` with the lightest derivation the tool opens.
ordered_json cheap_keystore(std::string_view password = PASSWORD) {
    const keystore::KeystoreCrypto& preset = quelvar::tests::light_keystore_crypto();
    const crypto::Bytes salt(32, 0x5a), iv(16, 0xa5), key = secret();
    const auto k = keystore::Keystore::encrypt(preset, {.secret = key,
                                                        .password = password,
                                                        .path = "m/12381/3600/0/0/0",
                                                        .kdf_salt = salt,
                                                        .aes_iv = iv,
                                                        .uuid = "1d85ae20-35c5-4611-98e8-aa14a633906f"});
    return ordered_json::parse(k.as_json());
}

// The run of check-keystore on `file`, the password typed on standard input.
ProgramResult check(const fs::path& file, std::string_view password) {
    return run_program({"--language", "en", "--non_interactive", "check-keystore", "--keystore", file.string()},
                       std::string(password) + "\n", file.parent_path());
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string password_prompt() { return ck("arg_keystore_password", "prompt") + ": "; }

// What standard output holds after the password when the keystore opens: its path and the
// public key of its secret.
std::string opened(const fs::path& file, const std::string& pubkey) {
    return BANNER + password_prompt() + "\n" + ck("msg_keystore") + file.string() + "\n" + ck("msg_pubkey") + pubkey +
           "\n\n";
}

struct Case {
    std::string name{};
    std::function<void(ordered_json&)> change{};  // applied to the cheap keystore
    std::string password = std::string(PASSWORD);
    int status = 0;
    bool asks = true;        // the password is asked for
    bool opens = true;       // the path and public key are shown
    std::string err{};       // standard error; empty for a correct keystore
    std::string line_end{};  // after the JSON text, as some tools write it
};

void expect_check(const Case& c, const ordered_json& keystore_object, const std::string& pubkey) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = fs::canonical(dir.path()) / "keystore.json";
    ordered_json object = keystore_object;
    c.change(object);
    file_handling::write_read_only(file, file_handling::json_text(object) + c.line_end);
    const ProgramResult r = check(file, c.password);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.opens) {
        EXPECT_EQ(r.out, opened(file, pubkey) + (c.status == 0 ? ck("msg_correct") + "\n" : ""));
    } else {
        EXPECT_EQ(r.out, BANNER + (c.asks ? password_prompt() : ""));
    }
    std::string err = c.err;
    if (const auto at = err.find("FILE"); at != std::string::npos) err.replace(at, 4, file.string());
    EXPECT_EQ(r.err, err);
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(hex_of(secret()))));
}

void no_change(ordered_json&) {}

}  // namespace

TEST(CheckKeystore, TableOfKeystores) {
    const std::string pubkey = pubkey_of(secret());
    crypto::Bytes other_secret(32, 0);
    other_secret[31] = 7;
    const std::string other_pubkey = pubkey_of(other_secret);
    const std::string mismatch = ik("err_keystore_pubkey_mismatch") + "\n";
    const Case cases[] = {
        {.name = "right password", .change = no_change},
        {.name = "wrong password",
         .change = no_change,
         .password = "Testpassword",
         .status = 1,
         .opens = false,
         .err = ik("err_keystore_password") + "\n"},
        {.name = "pubkey swapped for another valid key",
         .change = [&](ordered_json& k) { k["pubkey"] = other_pubkey; },
         .status = 1,
         .opens = false,
         .err = mismatch},
        {.name = "pubkey cut short",
         .change = [&](ordered_json& k) { k["pubkey"] = pubkey.substr(0, 94); },
         .status = 1,
         .asks = false,
         .opens = false,
         .err = ik("err_keystore_refused", {{"path", "FILE"}}) + "\n" + ik("err_keystore_pubkey_form") + "\n"},
        {.name = "pubkey upper case with 0x", .change = [&](ordered_json& k) { k["pubkey"] = "0x" + upper(pubkey); }},
        {.name = "pubkey missing",
         .change = [](ordered_json& k) { k.erase("pubkey"); },
         .status = 1,
         .err = ck("err_no_pubkey") + "\n"},
        {.name = "path missing", .change = [](ordered_json& k) { k.erase("path"); }},
        {.name = "path empty", .change = [](ordered_json& k) { k["path"] = ""; }},
        {.name = "description missing", .change = [](ordered_json& k) { k.erase("description"); }},
        {.name = "version 4 and another tool's uuid",
         .change =
             [](ordered_json& k) {
                 k["version"] = 4;
                 k["uuid"] = "keystore-of-another-tool";
             }},
        {.name = "file ending in a line end", .change = no_change, .line_end = "\n"},
    };
    for (const Case& c : cases) expect_check(c, cheap_keystore(), pubkey);
}

// Files that are not keystores, and keystores that the tool refuses (functions other than its
// own, parameters out of their form, a derivation weaker than its floor or costlier than its
// cap), end the run with the reason before the password is asked for.
TEST(CheckKeystore, FilesThatAreNotKeystoresOrAreRefused) {
    struct Refused {
        std::string name;
        std::function<std::string()> content;
        std::string err;  // FILE stands for the path; the whole of standard error, or its start
        bool whole = true;
    };
    const auto changed = [](std::function<void(ordered_json&)> change) {
        return [change] {
            ordered_json k = cheap_keystore();
            change(k);
            return file_handling::json_text(k);
        };
    };
    const auto text = [](std::string content) { return [content] { return content; }; };
    const auto scrypt = [&](std::uint64_t n, std::uint64_t p, ordered_json n_value = nullptr) {
        return changed([=](ordered_json& k) {
            k["crypto"]["kdf"] = {{"function", "scrypt"},
                                  {"params",
                                   {{"dklen", 32},
                                    {"n", n_value.is_null() ? ordered_json(n) : n_value},
                                    {"r", 8},
                                    {"p", p},
                                    {"salt", std::string(64, 'a')}}},
                                  {"message", ""}};
        });
    };
    const auto pbkdf2 = [&](std::uint64_t c, std::uint64_t dklen, std::string prf) {
        return changed([=](ordered_json& k) {
            k["crypto"]["kdf"]["params"] = {{"c", c}, {"dklen", dklen}, {"prf", prf}, {"salt", std::string(64, 'a')}};
        });
    };
    const std::string not_a_keystore = ik("err_not_a_keystore", {{"path", "FILE"}}) + "\n";
    const auto refused = [](std::string_view key, const Values& values = {}) {
        return ik("err_keystore_refused", {{"path", "FILE"}}) + "\n" + ik(key, values) + "\n";
    };
    const Refused cases[] = {
        {"empty file", text(""), not_a_keystore + "The file FILE is not valid JSON: ", false},
        {"deposit data", text(R"([{"pubkey": "00"}])"),
         not_a_keystore + "A keystore should be a JSON object. Got a list.\n"},
        {"no crypto", changed([](ordered_json& k) { k.erase("crypto"); }), not_a_keystore + "Missing member \"crypto\"",
         false},
        {"cipher aes-256-gcm", changed([](ordered_json& k) { k["crypto"]["cipher"]["function"] = "aes-256-gcm"; }),
         refused("err_keystore_cipher_function", {{"name", "aes-256-gcm"}})},
        {"checksum keccak256", changed([](ordered_json& k) { k["crypto"]["checksum"]["function"] = "keccak256"; }),
         refused("err_keystore_checksum_function", {{"name", "keccak256"}})},
        {"a kdf name that contains scrypt",
         changed([](ordered_json& k) { k["crypto"]["kdf"]["function"] = "scryptx"; }),
         refused("err_keystore_kdf_function", {{"name", "scryptx"}})},
        {"argon2id", changed([](ordered_json& k) {
             k["crypto"]["kdf"] = {{"function", "argon2id"},
                                   {"params", {{"m", 65536}, {"t", 3}, {"p", 4}, {"salt", std::string(64, 'a')}}},
                                   {"message", ""}};
         }),
         refused("err_keystore_kdf_function", {{"name", "argon2id"}})},
        {"prf hmac-sha512", pbkdf2(262144, 32, "hmac-sha512"), refused("err_keystore_prf", {{"name", "hmac-sha512"}})},
        {"n given as text", scrypt(0, 1, "262144"), refused("err_keystore_parameter_number", {{"name", "n"}})},
        {"dklen 0", pbkdf2(262144, 0, "hmac-sha256"), refused("err_keystore_key_length", {{"value", "0"}})},
        {"weak scrypt", scrypt(16384, 1), refused("err_keystore_too_weak")},
        {"weak PBKDF2", pbkdf2(1000, 32, "hmac-sha256"), refused("err_keystore_too_weak")},
        {"scrypt for five hours", scrypt(16384, 2080768),
         refused("err_keystore_too_costly", {{"value", "130048"}, {"limit", "16"}})},
        {"PBKDF2 for forty minutes", pbkdf2(2147483647, 32, "hmac-sha256"),
         refused("err_keystore_too_costly", {{"value", "8192"}, {"limit", "16"}})},
        {"no iv", changed([](ordered_json& k) { k["crypto"]["cipher"]["params"].erase("iv"); }),
         refused("err_keystore_parameter_missing", {{"name", "iv"}})},
        {"iv of 15 bytes",
         changed([](ordered_json& k) { k["crypto"]["cipher"]["params"]["iv"] = std::string(30, 'a'); }),
         refused("err_keystore_member_length", {{"name", "iv"}, {"value", "15"}, {"limit", "16"}})},
        {"scrypt n not a power of two", scrypt(393216, 1),
         not_a_keystore + "scrypt: `n` must be a power of two greater than 1. Got n=393216.\n"},
        {"scrypt over 2 GiB", scrypt(4194304, 1),
         not_a_keystore + "scrypt: the parameters n=4194304, r=8, p=1 need more than 2 GiB of memory.\n"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = fs::canonical(dir.path()) / "keystore.json";
        file_handling::write_read_only(file, c.content());
        const ProgramResult r = check(file, PASSWORD);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, BANNER);
        std::string err = c.err;
        for (auto at = err.find("FILE"); at != std::string::npos; at = err.find("FILE", at + 1)) {
            err.replace(at, 4, file.string());
        }
        if (c.whole) {
            EXPECT_EQ(r.err, err);
        } else {
            EXPECT_THAT(r.err, testing::StartsWith(err));
        }
    }
}

// Only regular files are read, and only up to the size of a keystore: a missing file, a folder,
// a named pipe that nobody writes, a device without end, a dangling link, a path through a file,
// a name longer than the system allows and a file too large are refused before any reading. A
// folder is refused where a keystore file is wanted (check-keystore reads the keystores in it).
TEST(CheckKeystore, FilesThatAreNotRead) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const fs::path fifo = base / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path dangling = base / "dangling.json";
    fs::create_symlink(base / "nowhere.json", dangling);
    const fs::path plain = base / "plain.json";
    file_handling::write_read_only(plain, "{}");
    const fs::path large = base / "large.json";
    file_handling::write_read_only(large, std::string(65537, ' '));
    const fs::path long_name = base / std::string(300, 'k');
    struct NotRead {
        fs::path path;
        std::string key;
        Values values = {};
        std::string command = "check-keystore";
    };
    const NotRead cases[] = {
        {base / "missing.json", "err_file_missing"},
        {base, "err_file_directory", {}, "generate-exit"},
        {fifo, "err_file_fifo"},
        {"/dev/zero", "err_file_device"},
        {dangling, "err_file_dangling_link"},
        {plain / "inside.json", "err_file_not_a_folder"},
        {long_name, "err_file_name_too_long"},
        {large, "err_file_too_large", {{"size", "65537"}, {"cap", "65536"}}},
    };
    for (const NotRead& c : cases) {
        SCOPED_TRACE(c.key);
        Values values = c.values;
        values.emplace_back("path", c.path.string());
        const ProgramResult r =
            run_program({"--language", "en", "--non_interactive", c.command, "--keystore", c.path.string()},
                        std::string(PASSWORD) + "\n", base);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, BANNER);
        EXPECT_EQ(r.err, ik(c.key, values) + "\n");
    }
}

// A folder: every keystore-*.json in it, in sorted order, with the one password asked once, a
// line each; a keystore that needs another password, one that names no public key and a file that
// is no keystore are said on their lines, and the run fails after the last line. Other files stay
// unread. The option and the flag are typed in their other spelling.
TEST(CheckKeystore, EveryKeystoreOfAFolder) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const std::string pubkey = pubkey_of(secret());
    const std::string text = file_handling::json_text(cheap_keystore());
    ordered_json no_pubkey = cheap_keystore();
    no_pubkey.erase("pubkey");
    file_handling::write_read_only(base / "keystore-m_12381_3600_0_0_0-1.json", text);
    file_handling::write_read_only(base / "keystore-m_12381_3600_1_0_0-1.json",
                                   file_handling::json_text(cheap_keystore("another password")));
    file_handling::write_read_only(base / "keystore-m_12381_3600_2_0_0-1.json", text);
    file_handling::write_read_only(base / "keystore-m_12381_3600_3_0_0-1.json", file_handling::json_text(no_pubkey));
    file_handling::write_read_only(base / "keystore-z.json", "[]");
    file_handling::write_read_only(base / "deposit_data-1.json", "[]");
    file_handling::write_read_only(base / "keystore-notes.txt", "not read");
    const auto line = [&](std::string_view name, const std::string& outcome) {
        return filled(ck("msg_folder_line"), {{"path", (base / name).string()}, {"outcome", outcome}}) + "\n";
    };
    const std::string correct = filled(ck("msg_folder_correct"), {{"pubkey", pubkey}});
    const ProgramResult r =
        run_program({"--language", "en", "--non-interactive", "check-keystore", "--keystore", base.string()},
                    std::string(PASSWORD) + "\n", base);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              BANNER + password_prompt() + "\n" + line("keystore-m_12381_3600_0_0_0-1.json", correct) +
                  line("keystore-m_12381_3600_1_0_0-1.json", ik("err_keystore_password")) +
                  line("keystore-m_12381_3600_2_0_0-1.json", correct) +
                  line("keystore-m_12381_3600_3_0_0-1.json", ck("err_no_pubkey")) +
                  line("keystore-z.json", ik("err_not_a_keystore", {{"path", (base / "keystore-z.json").string()}}) +
                                              " A keystore should be a JSON object. Got a list."));
    EXPECT_EQ(r.err, "3 of the 5 keystores of the folder are not correct with this password: see the lines above.\n");
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(hex_of(secret()))));
}

// Every keystore of the folder correct: one password, a line each, the closing line, status 0;
// the password given with the other spelling of its option.
TEST(CheckKeystore, AFolderOfCorrectKeystores) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const std::string text = file_handling::json_text(cheap_keystore());
    file_handling::write_read_only(base / "keystore-b.json", text);
    file_handling::write_read_only(base / "keystore-a.json", text);
    const std::string correct = "correct, public key " + pubkey_of(secret());
    const ProgramResult r = run_program({"--language", "en", "check-keystore", "--keystore", base.string(),
                                         "--keystore-password", std::string(PASSWORD)},
                                        "", base);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, BANNER + "\n" + (base / "keystore-a.json").string() + ": " + correct + "\n" +
                         (base / "keystore-b.json").string() + ": " + correct + "\n\n" +
                         "All 2 keystores of the folder are correct, and the password opens each of them.\n");
    EXPECT_THAT(r.err, HasSubstr("Warning: a secret was given on the command line"));
}

// A folder without a keystore-*.json is refused before the password is asked for.
TEST(CheckKeystore, AFolderWithoutKeystores) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    file_handling::write_read_only(base / "deposit_data-1.json", "[]");
    const ProgramResult r =
        run_program({"--language", "en", "--non_interactive", "check-keystore", "--keystore", base.string()},
                    std::string(PASSWORD) + "\n", base);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, ik("err_no_keystores", {{"path", base.string()}}) + "\n");
}

TEST(CheckKeystore, UsageErrors) {
    TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--language", "en", "check-keystore", "--keystore"},
          std::vector<std::string>{"--language", "en", "check-keystore", "--key", "x"}}) {
        const ProgramResult r = run_program(args, "", dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, BANNER);
        EXPECT_THAT(r.err, HasSubstr("Usage: quelvar check-keystore [OPTIONS]"));
    }
}

// The password given as an option: the warning about secrets on the command line, nothing asked.
TEST(CheckKeystore, PasswordAsAnOption) {
    TempDir dir;
    const fs::path file = fs::canonical(dir.path()) / "keystore.json";
    file_handling::write_read_only(file, file_handling::json_text(cheap_keystore()));
    const ProgramResult r = run_program({"--language", "en", "check-keystore", "--keystore", file.string(),
                                         "--keystore_password", std::string(PASSWORD)},
                                        "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, BANNER + "\n" + ck("msg_keystore") + file.string() + "\n" + ck("msg_pubkey") +
                         pubkey_of(secret()) + "\n\n" + ck("msg_correct") + "\n");
    EXPECT_THAT(r.err, HasSubstr("Warning: a secret was given on the command line"));
}

// Other users who list the processes see "***" in place of the password given as an option.
TEST(CheckKeystore, ThePasswordLeavesTheProcessArguments) {
    TempDir dir;
    PtySession session({"--language", "en", "check-keystore", "--keystore_password", "argv-secret-check"}, dir.path());
    ASSERT_TRUE(session.expect(ck("arg_keystore", "prompt") + ": ")) << session.output();
    std::ifstream file("/proc/" + std::to_string(session.pid()) + "/cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(cmdline, std::string(QUELVAR_BINARY) + " --language en check-keystore --keystore_password ***" +
                           std::string(1, '\0'));
    session.end_input();
    EXPECT_EQ(session.wait(), 1);
}

// On a terminal: a path without a file is refused and asked again, the password is asked with
// echo off and never shown, and the texts come in the chosen language.
TEST(CheckKeystore, InteractiveOnATerminal) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    const fs::path file = base / "keystore.json";
    file_handling::write_read_only(file, file_handling::json_text(cheap_keystore()));
    const auto fr = [](std::string_view key, std::string_view member = {}) {
        std::vector<std::string_view> keys = {"check_keystore", key};
        if (!member.empty()) keys.push_back(member);
        return catalog("fr", "cli/check_keystore", keys);
    };
    PtySession session({"check-keystore"}, base);
    ASSERT_TRUE(session.expect("'12. 简体中文'] [English]: "));
    session.send_line("fr");
    ASSERT_TRUE(session.expect(fr("arg_keystore", "prompt") + ": ")) << session.output();
    session.send_line("missing.json");
    ASSERT_TRUE(session.expect(input_text("fr", "err_file_missing", {{"path", "missing.json"}}) + "\r\n" +
                               fr("arg_keystore", "prompt") + ": "))
        << session.output();
    EXPECT_TRUE(session.echo_on());
    session.send_line(file.string());
    ASSERT_TRUE(session.expect(fr("arg_keystore_password", "prompt") + ": ")) << session.output();
    EXPECT_FALSE(session.echo_on());
    session.send_line(std::string(PASSWORD));
    ASSERT_TRUE(session.expect("\r\n" + fr("msg_keystore") + file.string() + "\r\n" + fr("msg_pubkey") +
                               pubkey_of(secret()) + "\r\n\r\n" + fr("msg_correct") + "\r\n"))
        << session.output();
    EXPECT_EQ(session.wait(), 0);
    EXPECT_TRUE(session.echo_on());
    EXPECT_THAT(session.output(), Not(HasSubstr(std::string(PASSWORD))));
}

// ---- The standard's keystores at their own cost: scrypt (256 MiB) and PBKDF2 (262144 rounds).

TEST(CheckKeystoreSlow, TheStandardsKeystores) {
    const std::string password = vectors()["password"];
    const std::string pubkey = vectors()["keystores"][0]["pubkey"];
    const Case cases[] = {
        {.name = "right password", .change = no_change, .password = password},
        {.name = "wrong password",
         .change = no_change,
         .password = "testpassword",
         .status = 1,
         .opens = false,
         .err = ik("err_keystore_password") + "\n"},
    };
    for (const auto& v : vectors()["keystores"]) {
        SCOPED_TRACE(v["crypto"]["kdf"]["function"].get<std::string>());
        EXPECT_EQ(pubkey_of(secret()), v["pubkey"]);
        for (const Case& c : cases) expect_check(c, ordered_json::parse(v.dump()), pubkey);
    }
}
