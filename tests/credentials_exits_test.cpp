// Voluntary exits: the published vectors step by step (public key, exit root, domain, signing
// root, signature, file text), the chain records they need, the files of a batch and their check
// read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quelvar/credentials.hpp"
#include "quelvar/crypto/bls.hpp"
#include "quelvar/crypto/crypto.hpp"
#include "quelvar/crypto/ssz.hpp"
#include "quelvar/exceptions.hpp"
#include "quelvar/key_handling/key_derivation/path.hpp"
#include "quelvar/key_handling/key_derivation/tree.hpp"
#include "quelvar/os/file_handling.hpp"
#include "quelvar/parallel.hpp"
#include "quelvar/protocol/settings.hpp"
#include "quelvar/verification.hpp"
#include "tests/support/files.hpp"
#include "tests/support/recording_reporter.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/vectors.hpp"

namespace fs = std::filesystem;
namespace bls = quelvar::crypto::bls;
namespace credentials = quelvar::credentials;
namespace crypto = quelvar::crypto;
namespace file_handling = quelvar::os::file_handling;
namespace path = quelvar::key_handling::key_derivation::path;
namespace settings = quelvar::protocol::settings;
namespace ssz = quelvar::crypto::ssz;
namespace verification = quelvar::verification;
using quelvar::exceptions::ArgumentError;
using quelvar::exceptions::LookupError;
using quelvar::exceptions::OSError;
using quelvar::exceptions::RangeError;
using quelvar::tests::hex_of;
using quelvar::tests::TempDir;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// Every key that signing_key returns comes from this one phrase, so a key index gives the same key
// on each run and can be compared with the stored public keys.
constexpr std::string_view MNEMONIC =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
// The test clocks hand out this second, and it ends up as the last part of a file name, as in
// voluntary_exit-77-1700000000.json.
constexpr std::int64_t NOW = 1700000000;

// The index fills the fourth place of the path and the closing /0/0 reaches the signing key, so
// index 3 derives m/12381/3600/3/0/0. The mnemonic password is empty.
crypto::SecretKey signing_key(std::uint64_t index) {
    return path::mnemonic_and_path_to_key(
        {.mnemonic = MNEMONIC, .path = "m/12381/3600/" + std::to_string(index) + "/0/0", .password = ""});
}

const settings::BaseChainSetting& chain(std::string_view name) { return settings::get_chain_setting(name); }

// One case of the vector file. The strings from pubkey to signing_root are compared with the
// output of hex_of, so they hold hex digits without a 0x prefix, while `file` is the complete JSON
// text of the signed exit.
struct ExitVector {
    std::string name, chain, pubkey, exit_root, domain, signing_root, file;
    std::uint64_t key_index = 0, validator_index = 0, epoch = 0;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ExitVector. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ExitVector& v, std::ostream* os) { *os << v.name; }

// GoogleTest calls this while it registers the tests, before the first one runs. `at` throws on a
// missing member, so an incomplete case stops the program there instead of testing against an
// empty string.
std::vector<ExitVector> exit_vectors() {
    std::vector<ExitVector> out;
    const nlohmann::json file = quelvar::tests::load_vectors("credentials/voluntary_exits.json");
    for (const auto& c : file.at("cases")) {
        // Designated initializers have to follow the order in which ExitVector declares its
        // members: the strings first, then the three numbers.
        out.push_back({.name = c.at("name"),
                       .chain = c.at("chain"),
                       .pubkey = c.at("pubkey"),
                       .exit_root = c.at("exit_root"),
                       .domain = c.at("domain"),
                       .signing_root = c.at("signing_root"),
                       .file = c.at("file"),
                       .key_index = c.at("key_index"),
                       .validator_index = c.at("validator_index"),
                       .epoch = c.at("epoch")});
    }
    return out;
}

// The name becomes part of the test's name, so GoogleTest accepts only letters, digits and
// underscores in it, and no two cases may share one.
std::string vector_name(const testing::TestParamInfo<ExitVector>& param) { return param.param.name; }

}  // namespace

class ExitVectors : public testing::TestWithParam<ExitVector> {};

// The steps run in the order in which they feed each other, and the later ones use values computed
// here rather than read from the vector. The first expectation that fails therefore points at the
// step that broke.
TEST_P(ExitVectors, EveryStepMatches) {
    const ExitVector& v = GetParam();
    const auto sk = signing_key(v.key_index);
    EXPECT_EQ(hex_of(bls::SkToPk(sk)), v.pubkey);
    // Both arguments are 64-bit numbers and the epoch comes first; swapping them would still
    // compile and only show as a wrong root.
    const ssz::VoluntaryExit message(v.epoch, v.validator_index);
    EXPECT_EQ(hex_of(message.hash_tree_root()), v.exit_root);
    const auto domain = credentials::voluntary_exit_domain(chain(v.chain));
    EXPECT_EQ(hex_of(domain), v.domain);
    EXPECT_EQ(hex_of(ssz::compute_signing_root(message, domain)), v.signing_root);

    // Signing starts again from the plain inputs and does not reuse the message or domain above,
    // so the path that callers take is covered as well.
    const ssz::SignedVoluntaryExit signed_exit = credentials::sign_voluntary_exit(
        sk, {.epoch = v.epoch, .validator_index = v.validator_index, .chain_setting = chain(v.chain)});
    EXPECT_EQ(signed_exit.message.epoch, v.epoch);
    EXPECT_EQ(signed_exit.message.validator_index, v.validator_index);
    // The vector has no field for the signature. It is compared here as part of the text, which
    // works because BLS signing gives the same bytes each time.
    EXPECT_EQ(credentials::voluntary_exit_json(signed_exit), v.file);
}

INSTANTIATE_TEST_SUITE_P(Published, ExitVectors, testing::ValuesIn(exit_vectors()), vector_name);

// Builds the Merkle trees by hand from SHA-256 alone, so that the roots of both containers are
// checked against something other than the ssz code itself.
TEST(Exits, ContainerRoots) {
    const ssz::VoluntaryExit message(0x0102, 7);
    // Two uint64 chunks, little-endian: the epoch, then the index.
    std::array<std::uint8_t, 64> chunks{};
    // The epoch 0x0102 has two different bytes so that byte order shows: little-endian puts 0x02
    // at offset 0 and 0x01 at offset 1.
    chunks[0] = 0x02;
    chunks[1] = 0x01;
    // Each field fills a chunk of 32 bytes, so the second one starts at offset 32.
    chunks[32] = 7;
    // Two leaves need a single hash over their 64 bytes, with no padding leaf.
    EXPECT_EQ(message.hash_tree_root(), crypto::SHA256(chunks));

    // Filler bytes are enough, since the container is only hashed here and the signature is not
    // verified.
    const crypto::Bytes signature(96, 0xab);
    const ssz::SignedVoluntaryExit signed_exit(message, signature);
    crypto::Bytes signature_chunks(signature.begin(), signature.end());
    // A signature of 96 bytes makes three chunks, and a Merkle tree needs a power of two. The
    // added 32 zero bytes are the fourth leaf.
    signature_chunks.resize(128, 0);
    // Hashes two tree nodes into their parent; the order of the arguments matters, left before
    // right.
    const auto h = [](std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
        crypto::Bytes joined(a.begin(), a.end());
        joined.insert(joined.end(), b.begin(), b.end());
        return crypto::SHA256(joined);
    };
    // With the chunks numbered 0 to 3 this is h(h(0, 1), h(2, 3)), the root of a tree of two
    // levels.
    const auto signature_root =
        h(h(std::span(signature_chunks).first(32), std::span(signature_chunks).subspan(32, 32)),
          h(std::span(signature_chunks).subspan(64, 32), std::span(signature_chunks).subspan(96)));
    // The signed container has two fields again, so its root is one hash over the root of the
    // message and the root of the signature.
    EXPECT_EQ(signed_exit.hash_tree_root(), h(message.hash_tree_root(), signature_root));
    EXPECT_THAT([&] { ssz::SignedVoluntaryExit(message, crypto::Bytes(95, 0)); },
                ThrowsMessage<ArgumentError>(StrEq("`signature` should be 96 bytes. Got 95.")));
}

// Every known chain signs exits with its own fixed version, never with its genesis version.
TEST(Exits, DomainOfEveryChain) {
    // Walking the whole table means that a newly added chain is covered without touching this
    // test.
    for (const auto& [name, setting] : settings::ALL_CHAINS()) {
        SCOPED_TRACE(name);
        // Fatal on purpose: the fork data root below needs a version of exactly four bytes.
        ASSERT_EQ(setting.EXIT_FORK_VERSION.size(), 4U);
        EXPECT_NE(setting.EXIT_FORK_VERSION, setting.GENESIS_FORK_VERSION);
        const auto domain = credentials::voluntary_exit_domain(setting);
        // The first four bytes of a domain are its type, eight hex digits, and 4 in little-endian
        // is the type of voluntary exits.
        EXPECT_EQ(hex_of(domain).substr(0, 8), "04000000");
        const auto fork_data_root =
            ssz::compute_fork_data_root(setting.EXIT_FORK_VERSION, setting.GENESIS_VALIDATORS_ROOT);
        // The type takes 4 of the 32 bytes, so the comparison runs over 28 bytes: a domain keeps
        // the front of the fork data root and drops its last four bytes.
        EXPECT_TRUE(std::equal(domain.begin() + 4, domain.end(), fork_data_root.begin()));
    }
}

TEST(Exits, DomainRefusesSettingsWithoutAUsableExitVersion) {
    // 64 digits make a root of 32 bytes, so the root is valid and cannot be what gets refused.
    const std::string root = "0x" + std::string(64, 'a');
    // A setting without an exit version still loads. The refusal comes only when the exit domain
    // is asked for, so such a chain stays usable for other work.
    const auto without = settings::devnet_chain_setting_from_json(
        R"({"network_name": "quelnet", "genesis_fork_version": "0x10000910", "genesis_validator_root": ")" + root +
        R"("})");
    EXPECT_THAT([&] { credentials::voluntary_exit_domain(without); },
                ThrowsMessage<ArgumentError>(StrEq("The chain setting quelnet has no exit fork version.")));
    const auto with = [&](std::string_view exit_version) {
        return settings::devnet_chain_setting_from_json(
            R"({"network_name": "quelnet", "genesis_fork_version": "0x10000910", "genesis_validator_root": ")" + root +
            R"(", "exit_fork_version": ")" + std::string(exit_version) + R"("})");
    };
    // Six hex digits are three bytes. The setting is also loaded inside the checked lambda, so the
    // expectation covers both loading and computing the domain.
    EXPECT_THAT([&] { credentials::voluntary_exit_domain(with("0x400009")); },
                ThrowsMessage<ArgumentError>(StrEq("Fork version should be in 4 bytes. Got 3.")));
    // The counterpart with four bytes is accepted and gives the domain computed directly from the
    // version and the root.
    EXPECT_EQ(credentials::voluntary_exit_domain(with("0x40000910")),
              ssz::compute_voluntary_exit_domain(crypto::hex_to_bytes("40000910"), crypto::decode_hex(root)));
}

TEST(Exits, BatchWritesOneFilePerValidatorInOrder) {
    TempDir dir;
    const std::vector<crypto::SecretKey> keys = {signing_key(3), signing_key(4)};
    // The indices fall from 77 to 5, so a result sorted by index instead of kept in input order
    // would fail the path checks.
    const std::vector<std::uint64_t> indices = {77, 5};
    const auto paths = credentials::export_voluntary_exits(dir.path(), {.signing_keys = keys,
                                                                        .validator_indices = indices,
                                                                        .epoch = 9,
                                                                        .chain_setting = chain("sepolia"),
                                                                        .clock = [] { return NOW; }});
    // The next lines index into `paths`, so a wrong count has to end the test here.
    ASSERT_EQ(paths.size(), 2U);
    EXPECT_EQ(paths[0], dir.path() / "voluntary_exit-77-1700000000.json");
    EXPECT_EQ(paths[1], dir.path() / "voluntary_exit-5-1700000000.json");
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        // The mask keeps the nine permission bits. What remains has to be read access for owner
        // and group and nothing else, mode 0440.
        EXPECT_EQ(fs::status(paths[k]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::group_read);
        // Signing each exit singly gives the same bytes as the batch, which also shows that key k
        // went with index k.
        EXPECT_EQ(file_handling::read_file(paths[k]),
                  credentials::voluntary_exit_json(credentials::sign_voluntary_exit(
                      keys[k], {.epoch = 9, .validator_index = indices[k], .chain_setting = chain("sepolia")})));
        EXPECT_TRUE(verification::verify_voluntary_exit_json(
            paths[k], bls::SkToPk(keys[k]),
            {.input_epoch = 9, .input_validator_index = indices[k], .chain_setting = chain("sepolia")}));
    }
}

// One run, one time: the clock is read once, and every name carries that reading however the
// clock moves while the files are written.
TEST(Exits, BatchNamesEveryFileWithOneReadingOfTheClock) {
    TempDir dir;
    const std::vector<crypto::SecretKey> keys = {signing_key(0), signing_key(1), signing_key(2)};
    const std::vector<std::uint64_t> indices = {10, 11, 12};
    // Moves on by one with each call, so a second reading would return 1700000001 and show up in a
    // file name.
    std::int64_t next = NOW;
    const auto paths = credentials::export_voluntary_exits(dir.path(), {.signing_keys = keys,
                                                                        .validator_indices = indices,
                                                                        .epoch = 0,
                                                                        .chain_setting = chain("mainnet"),
                                                                        .clock = [&next] { return next++; }});
    EXPECT_THAT(paths, ElementsAre(dir.path() / "voluntary_exit-10-1700000000.json",
                                   dir.path() / "voluntary_exit-11-1700000000.json",
                                   dir.path() / "voluntary_exit-12-1700000000.json"));
    // The clock was called exactly once for three files.
    EXPECT_EQ(next, NOW + 1);
}

TEST(Exits, BatchRefusesUnequalCountsAndTakenNames) {
    TempDir dir;
    const std::vector<crypto::SecretKey> keys = {signing_key(0)};
    const std::vector<std::uint64_t> two = {1, 2};
    EXPECT_THAT(
        [&] {
            credentials::export_voluntary_exits(
                dir.path(),
                {.signing_keys = keys, .validator_indices = two, .epoch = 0, .chain_setting = chain("mainnet")});
        },
        ThrowsMessage<RangeError>(StrEq("There are 1 signing keys but 2 validator indices.")));
    // The counts are compared before anything is written, so a refused batch leaves no partial set
    // of files behind.
    EXPECT_TRUE(quelvar::tests::entries(dir.path()).empty());
    const std::vector<std::uint64_t> one = {1};
    // Both runs below use these parameters. The constant clock makes them ask for the same name,
    // voluntary_exit-1-1700000000.json.
    const auto params = credentials::ExportVoluntaryExitsParams{
        .signing_keys = keys, .validator_indices = one, .epoch = 0, .chain_setting = chain("mainnet"), .clock = [] {
            return NOW;
        }};
    const auto first = credentials::export_voluntary_exits(dir.path(), params);
    const std::string before = file_handling::read_file(first.at(0));
    EXPECT_THROW(credentials::export_voluntary_exits(dir.path(), params), OSError);
    // The failed second run must neither truncate nor remove the file of the first.
    EXPECT_EQ(file_handling::read_file(first.at(0)), before);
}

// ---- The check of a written exit file

namespace {

// Keeps the directory together with the path of the file inside it, so the file stays available
// for as long as the struct that names it.
struct WrittenExit {
    TempDir dir;
    fs::path file;
    bls::PublicKey pubkey;
};

// The exit of key 0 for validator 10 at epoch 20 on mainnet, with `edit` applied to its JSON.
void write_exit(WrittenExit& written, const std::function<void(nlohmann::ordered_json&)>& edit) {
    const auto sk = signing_key(0);
    written.pubkey = bls::SkToPk(sk);
    auto json = nlohmann::ordered_json::parse(credentials::voluntary_exit_json(
        credentials::sign_voluntary_exit(sk, {.epoch = 20, .validator_index = 10, .chain_setting = chain("mainnet")})));
    // The edit comes after signing, so the signature still belongs to epoch 20 and validator 10
    // whatever the JSON says afterwards.
    edit(json);
    written.file = written.dir.path() / "exit.json";
    file_handling::write_read_only(written.file, json.dump());
}

}  // namespace

TEST(ExitVerification, EachMismatchAnswersFalse) {
    const verification::ValidateVoluntaryExitParams expected{
        .input_epoch = 20, .input_validator_index = 10, .chain_setting = chain("mainnet")};
    // The control case: an unedited file passes, so a false answer further down is due to the
    // change made there and not to how write_exit stores the file.
    WrittenExit good;
    write_exit(good, [](nlohmann::ordered_json&) {});
    EXPECT_TRUE(verification::verify_voluntary_exit_json(good.file, good.pubkey, expected));

    struct Case {
        std::string name;
        // Changes what is in the file; the cases that alter only the expectation or the key leave
        // it empty.
        std::function<void(nlohmann::ordered_json&)> edit;
        // What the caller claims about the exit, which the file is held against.
        verification::ValidateVoluntaryExitParams params;
        bool other_key = false;
    };
    // The first four cases leave the file alone and change the expectation or the key. Where the
    // epoch or index is edited, the expectation is changed to match, 21 with "21", so only the
    // signature can give the edit away. "-20" reads as a whole number but cannot equal an epoch,
    // so it answers false instead of throwing. A signature is 0x and 192 digits; keeping 192
    // characters leaves 95 bytes.
    const std::vector<Case> cases = {
        {"another epoch given",
         [](nlohmann::ordered_json&) {},
         {.input_epoch = 21, .input_validator_index = 10, .chain_setting = chain("mainnet")}},
        {"another index given",
         [](nlohmann::ordered_json&) {},
         {.input_epoch = 20, .input_validator_index = 11, .chain_setting = chain("mainnet")}},
        {"another chain",
         [](nlohmann::ordered_json&) {},
         {.input_epoch = 20, .input_validator_index = 10, .chain_setting = chain("hoodi")}},
        {"another key", [](nlohmann::ordered_json&) {}, expected, true},
        {"epoch edited",
         [](nlohmann::ordered_json& j) { j["message"]["epoch"] = "21"; },
         {.input_epoch = 21, .input_validator_index = 10, .chain_setting = chain("mainnet")}},
        {"index edited",
         [](nlohmann::ordered_json& j) { j["message"]["validator_index"] = "11"; },
         {.input_epoch = 20, .input_validator_index = 11, .chain_setting = chain("mainnet")}},
        {"negative epoch", [](nlohmann::ordered_json& j) { j["message"]["epoch"] = "-20"; }, expected},
        {"signature cut",
         [](nlohmann::ordered_json& j) { j["signature"] = j["signature"].get<std::string>().substr(0, 192); },
         expected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // write_exit uses the name exit.json each time, so each case needs a directory of its own.
        WrittenExit written;
        write_exit(written, c.edit);
        const auto pubkey = c.other_key ? bls::SkToPk(signing_key(1)) : written.pubkey;
        EXPECT_FALSE(verification::verify_voluntary_exit_json(written.file, pubkey, c.params));
    }
}

// Draws the line to the test above: content that can be read but does not match answers false,
// while content of the wrong shape throws an error that names the problem.
TEST(ExitVerification, UnreadableContentThrows) {
    const verification::ValidateVoluntaryExitParams expected{
        .input_epoch = 20, .input_validator_index = 10, .chain_setting = chain("mainnet")};
    {
        WrittenExit written;
        // Wraps the whole object in a list. The file is still valid JSON, so the check of its top
        // level is what refuses it.
        write_exit(written, [](nlohmann::ordered_json& j) { j = nlohmann::ordered_json::array({j}); });
        EXPECT_THAT(
            [&] { (void)verification::verify_voluntary_exit_json(written.file, written.pubkey, expected); },
            ThrowsMessage<ArgumentError>(StrEq("The file " + written.file.string() + " should be a JSON object.")));
    }
    {
        WrittenExit written;
        write_exit(written, [](nlohmann::ordered_json& j) { j.erase("signature"); });
        EXPECT_THAT([&] { (void)verification::verify_voluntary_exit_json(written.file, written.pubkey, expected); },
                    ThrowsMessage<LookupError>(StrEq("Missing member \"signature\"")));
    }
    {
        WrittenExit written;
        // The value equals the expected epoch, yet it is a JSON number. Epochs and indices have to
        // be written as decimal text, so the type alone is refused.
        write_exit(written, [](nlohmann::ordered_json& j) { j["message"]["epoch"] = 20; });
        EXPECT_THAT([&] { (void)verification::verify_voluntary_exit_json(written.file, written.pubkey, expected); },
                    ThrowsMessage<ArgumentError>(StrEq("The member \"epoch\" should be text. Got a whole number.")));
    }
    {
        WrittenExit written;
        // Unlike "-20" above, this is no number at all, so it is an unreadable file and not a
        // mismatch.
        write_exit(written, [](nlohmann::ordered_json& j) { j["message"]["validator_index"] = "ten"; });
        EXPECT_THAT([&] { (void)verification::verify_voluntary_exit_json(written.file, written.pubkey, expected); },
                    ThrowsMessage<ArgumentError>(
                        StrEq("The member \"validator_index\" should be a whole number in decimal. Got \"ten\".")));
    }
}

namespace {

// The exits of `count` validators of cheap keys (master keys of short seeds), indices 1000 + k.
struct ExitBatch {
    TempDir dir;
    std::vector<crypto::SecretKey> keys;
    std::vector<bls::PublicKey> pubkeys;
    std::vector<std::uint64_t> indices;
    std::vector<fs::path> paths;

    // Works in three stages that depend on each other: the keys one by one, their public keys in
    // parallel, then the files in one export.
    ExitBatch(std::size_t count, std::uint64_t epoch, const settings::BaseChainSetting& chain_setting) {
        for (std::size_t k = 0; k < count; ++k) {
            // 32 bytes is the shortest seed that the EIP-2333 master key derivation allows.
            crypto::Bytes seed(32, 0x5e);
            seed[0] = static_cast<std::uint8_t>(k);
            // The low and the high byte of k make each seed different up to 65,536 keys: k = 300
            // gives 0x2c and 0x01. With the low byte alone, keys would repeat after 256.
            seed[1] = static_cast<std::uint8_t>(k >> 8);
            keys.push_back(quelvar::key_handling::key_derivation::tree::derive_master_SK(seed));
            // Going straight from the seed avoids the PBKDF2 stretching that each mnemonic would
            // cost.
            indices.push_back(1000 + k);
        }
        // Starts only once `keys` is complete, since the workers read from it and a later
        // push_back could move its storage.
        pubkeys = quelvar::parallel::map(count, [&](std::size_t k) { return bls::SkToPk(keys[k]); });
        paths = credentials::export_voluntary_exits(dir.path(), {.signing_keys = keys,
                                                                 .validator_indices = indices,
                                                                 .epoch = epoch,
                                                                 .chain_setting = chain_setting,
                                                                 .clock = [] { return NOW; }});
    }
};

}  // namespace

TEST(ExitVerification, TheFilesOfABatchAreCheckedTogether) {
    const ExitBatch batch(12, 7, chain("hoodi"));
    const verification::VerifyVoluntaryExitsParams params{
        .input_epoch = 7, .input_validator_indices = batch.indices, .chain_setting = chain("hoodi")};
    // Passed only to the calls whose progress is examined; the calls in between leave it out.
    quelvar::tests::RecordingReporter reporter;
    EXPECT_TRUE(verification::verify_voluntary_exit_files(batch.paths, batch.pubkeys, params, reporter));
    EXPECT_THAT(reporter.steps(), ElementsAre(quelvar::tests::RecordingReporter::Phase{
                                      quelvar::os::progress::Step::voluntary_exit_verification, 12, 12, true}));
    // One file fewer, another key, another validator index, another epoch: false.
    EXPECT_FALSE(verification::verify_voluntary_exit_files(std::span(batch.paths).first(11), batch.pubkeys, params));
    // Changes are made to copies, so that `batch` stays right for the checks that follow.
    auto pubkeys = batch.pubkeys;
    // The set of keys is unchanged and only the pairing is wrong, so this shows that key k is held
    // against file k.
    std::swap(pubkeys[3], pubkeys[8]);
    EXPECT_FALSE(verification::verify_voluntary_exit_files(batch.paths, pubkeys, params));
    auto indices = batch.indices;
    // The last entry is the wrong one, 1012 instead of 1011, so a check that ended early would
    // miss it.
    indices[11] += 1;
    EXPECT_FALSE(verification::verify_voluntary_exit_files(
        batch.paths, batch.pubkeys,
        {.input_epoch = 7, .input_validator_indices = indices, .chain_setting = chain("hoodi")}));
    EXPECT_FALSE(verification::verify_voluntary_exit_files(
        batch.paths, batch.pubkeys,
        {.input_epoch = 8, .input_validator_indices = batch.indices, .chain_setting = chain("hoodi")}));
    // A file that cannot be read as an exit throws, the first one in order, once the files
    // before it are checked.
    TempDir other;
    auto paths = batch.paths;
    // Files 5 and 9 are both bad in different ways. The error has to be that of file 5 even if a
    // worker comes to file 9 first.
    paths[5] = other.path() / "not-an-exit.json";
    // Valid JSON, but a list, which leads to a different error than the absent file at position 9.
    file_handling::write_read_only(paths[5], "[]");
    paths[9] = other.path() / "missing.json";
    quelvar::tests::RecordingReporter stopped;
    EXPECT_THAT([&] { (void)verification::verify_voluntary_exit_files(paths, batch.pubkeys, params, stopped); },
                ThrowsMessage<ArgumentError>(StrEq("The file " + paths[5].string() + " should be a JSON object.")));
    // Files 0 to 4 were finished before file 5 threw, so the count stands at 5 of 12.
    EXPECT_THAT(stopped.steps(), ElementsAre(quelvar::tests::RecordingReporter::Phase{
                                     quelvar::os::progress::Step::voluntary_exit_verification, 12, 5, true}));
}

// A run of 10,000 exits spread over the workers equals the exits signed one after another:
// every file in order under its validator's name, a sample of them byte for byte, and every
// signature checked; a file whose signature is another's is found among hundreds.
TEST(ExitsSlow, TenThousandExitsEqualTheSequentialResult) {
    constexpr std::size_t COUNT = 10000;
    const ExitBatch batch(COUNT, 194048, chain("hoodi"));
    ASSERT_EQ(batch.paths.size(), COUNT);
    // The fatal form ends the test at the first wrong path instead of reporting up to 10,000 of
    // them.
    for (std::size_t k = 0; k < COUNT; ++k) {
        ASSERT_EQ(batch.paths[k],
                  batch.dir.path() / ("voluntary_exit-" + std::to_string(1000 + k) + "-1700000000.json"));
    }
    // Nothing but the exits may be in the directory, so no temporary file was left behind.
    EXPECT_EQ(quelvar::tests::entries(batch.dir.path()).size(), COUNT);
    for (std::size_t k = 0; k < COUNT; k += k < 3 || k > COUNT - 4 ? 1 : 997) {
        SCOPED_TRACE(k);
        // Signed again here on one thread. That is slow, so it is done for a sample only, while
        // the verification below covers all the signatures.
        EXPECT_EQ(file_handling::read_file(batch.paths[k]),
                  credentials::voluntary_exit_json(credentials::sign_voluntary_exit(
                      batch.keys[k], {.epoch = 194048, .validator_index = 1000 + k, .chain_setting = chain("hoodi")})));
    }
    EXPECT_TRUE(verification::verify_voluntary_exit_files(
        batch.paths, batch.pubkeys,
        {.input_epoch = 194048, .input_validator_indices = batch.indices, .chain_setting = chain("hoodi")}));

    constexpr std::size_t SOME = 600;
    TempDir other;
    std::vector<fs::path> paths(batch.paths.begin(), batch.paths.begin() + SOME);
    // File 421 gets the signature of file 422. That is a well-formed signature, only made by
    // another key over another message, so its form cannot give it away.
    auto swapped = nlohmann::ordered_json::parse(file_handling::read_file(paths[421]));
    swapped["signature"] = nlohmann::ordered_json::parse(file_handling::read_file(paths[422]))["signature"];
    // The changed exit goes to another directory because the batch's own files are read-only.
    // Validator 1421 is 1000 + 421.
    paths[421] = other.path() / "voluntary_exit-1421.json";
    file_handling::write_read_only(paths[421], swapped.dump());
    // Keys and indices are cut to the same 600 entries as the paths, since unequal counts would
    // answer false by themselves and hide what is tested.
    EXPECT_FALSE(
        verification::verify_voluntary_exit_files(paths, std::span(batch.pubkeys).first(SOME),
                                                  {.input_epoch = 194048,
                                                   .input_validator_indices = std::span(batch.indices).first(SOME),
                                                   .chain_setting = chain("hoodi")}));
}
