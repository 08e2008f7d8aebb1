// The check-keystore command end to end: the built program behind files for the scripted runs
// and on a pseudo-terminal for the interactive one. The keystores are written here with the
// library; most use a cheap PBKDF2 over SHA-512 (2 rounds), which only tests ask for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/key_handling/keystore.hpp"
#include "quelvar/utils/file_handling.hpp"
#include "tests/support/files.hpp"
#include "tests/support/program_run.hpp"
#include "tests/support/pty_session.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace fs = std::filesystem;
namespace crypto = quelvar::crypto;
namespace file_handling = quelvar::utils::file_handling;
namespace keystore = quelvar::key_handling::keystore;
using nlohmann::ordered_json;
using quelvar::tests::catalog;
using quelvar::tests::hex_of;
using quelvar::tests::ProgramResult;
using quelvar::tests::PtySession;
using quelvar::tests::run_program;
using quelvar::tests::TempDir;
using testing::HasSubstr;
using testing::Not;

namespace {

const std::string BANNER =
    "\n***Using the tool on an offline and secure device is highly recommended to keep your mnemonic safe.***\n\n";
constexpr std::string_view PASSWORD = "testpassword";

std::string ck(std::string_view key) { return catalog("en", "cli/check_keystore", {"check_keystore", key}); }
std::string ck(std::string_view key, std::string_view member) {
    return catalog("en", "cli/check_keystore", {"check_keystore", key, member});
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

// The standard's secret under PASSWORD with cheap PBKDF2 over SHA-512, as the tool writes it.
ordered_json cheap_keystore() {
    const keystore::KeystoreCrypto preset{
        .kdf = keystore::KeystoreModule("pbkdf2", {{"c", 2}, {"dklen", 32}, {"prf", "sha512"}}),
        .checksum = keystore::KeystoreModule("sha256"),
        .cipher = keystore::KeystoreModule("aes-128-ctr")};
    const crypto::Bytes salt(32, 0x5a), iv(16, 0xa5), key = secret();
    const auto k = keystore::Keystore::encrypt(preset, {.secret = key,
                                                        .password = PASSWORD,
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
        EXPECT_EQ(r.out, BANNER + password_prompt());
    }
    EXPECT_EQ(r.err, c.err);
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(hex_of(secret()))));
}

void no_change(ordered_json&) {}

}  // namespace

TEST(CheckKeystore, TableOfKeystores) {
    const std::string pubkey = pubkey_of(secret());
    crypto::Bytes other_secret(32, 0);
    other_secret[31] = 7;
    const std::string other_pubkey = pubkey_of(other_secret);
    const std::string mismatch = ck("err_pubkey_mismatch") + "\n";
    const Case cases[] = {
        {.name = "right password", .change = no_change},
        {.name = "wrong password",
         .change = no_change,
         .password = "Testpassword",
         .status = 1,
         .opens = false,
         .err = "Checksum message error\n"},
        {.name = "pubkey swapped for another valid key",
         .change = [&](ordered_json& k) { k["pubkey"] = other_pubkey; },
         .status = 1,
         .err = mismatch},
        {.name = "pubkey cut short",
         .change = [&](ordered_json& k) { k["pubkey"] = pubkey.substr(0, 94); },
         .status = 1,
         .err = mismatch},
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

// Files that are not keystores, or keystores whose parameters are refused, end the run with
// the reason; none is asked for a password when the reading already fails.
TEST(CheckKeystore, FilesThatAreNotKeystores) {
    struct Refused {
        std::string name;
        std::string content;
        bool asks_password;
        std::string reason;
    };
    ordered_json no_crypto = cheap_keystore();
    no_crypto.erase("crypto");
    ordered_json no_iv = cheap_keystore();
    no_iv["crypto"]["cipher"]["params"].erase("iv");
    auto scrypt = [](std::uint64_t n) {
        ordered_json k = cheap_keystore();
        k["crypto"]["kdf"] = {{"function", "scrypt"},
                              {"params", {{"dklen", 32}, {"n", n}, {"r", 8}, {"p", 1}, {"salt", std::string(64, 'a')}}},
                              {"message", ""}};
        return file_handling::json_text(k);
    };
    const Refused cases[] = {
        {"empty file", "", false, "The file FILE is not valid JSON: "},
        {"deposit data", R"([{"pubkey": "00"}])", false, "A keystore should be a JSON object. Got a list."},
        {"no crypto", file_handling::json_text(no_crypto), false, "Missing member \"crypto\""},
        {"no iv", file_handling::json_text(no_iv), false, "Missing AES-128-CTR parameter \"iv\"."},
        {"scrypt n not a power of two", scrypt(393216), true,
         "scrypt: `n` must be a power of two greater than 1. Got n=393216."},
        {"scrypt over 2 GiB", scrypt(4194304), true,
         "scrypt: the parameters n=4194304, r=8, p=1 need more than 2 GiB of memory."},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = fs::canonical(dir.path()) / "keystore.json";
        file_handling::write_read_only(file, c.content);
        const ProgramResult r = check(file, PASSWORD);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, BANNER + (c.asks_password ? password_prompt() : ""));
        if (c.asks_password) {
            EXPECT_EQ(r.err, c.reason + "\n");
        } else {
            std::string reason = c.reason;
            if (const auto at = reason.find("FILE"); at != std::string::npos) reason.replace(at, 4, file.string());
            EXPECT_THAT(r.err, testing::StartsWith(ck("err_not_a_keystore") + file.string() + "\n" + reason));
        }
    }
}

TEST(CheckKeystore, AMissingFileOrAFolder) {
    TempDir dir;
    const fs::path base = fs::canonical(dir.path());
    for (const fs::path& path : {base / "missing.json", base}) {
        SCOPED_TRACE(path.string());
        const ProgramResult r = check(path, PASSWORD);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, BANNER);
        EXPECT_EQ(r.err, ck("err_no_keystore_file") + path.string() + "\n");
    }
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
    ASSERT_TRUE(session.expect(fr("err_no_keystore_file") + "missing.json\r\n" + fr("arg_keystore", "prompt") + ": "))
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
         .err = "Checksum message error\n"},
    };
    for (const auto& v : vectors()["keystores"]) {
        SCOPED_TRACE(v["crypto"]["kdf"]["function"].get<std::string>());
        EXPECT_EQ(pubkey_of(secret()), v["pubkey"]);
        for (const Case& c : cases) expect_check(c, ordered_json::parse(v.dump()), pubkey);
    }
}
