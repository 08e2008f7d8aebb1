/*
 * Pins down the JSON text and file permissions that the file helpers produce, and the exceptions
 * they raise for a missing member or path.
 */
#include "quelvar/utils/file_handling.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "quelvar/exceptions.hpp"
#include "tests/support/temp_dir.hpp"

namespace file_handling = quelvar::utils::file_handling;
using nlohmann::ordered_json;
using quelvar::exceptions::LookupError;
using testing::StrEq;
using testing::ThrowsMessage;

TEST(FileHandling, JsonTextLayout) {
    // The keys stay in insertion order, b before a, because ordered_json does not sort them. The
    // inner pair of strings becomes an array, since an initializer list makes an object just when
    // each element is itself a pair led by a string.
    EXPECT_EQ(file_handling::json_text({{"b", 1}, {"a", {"é", "x"}}}), R"({"b": 1, "a": ["\u00e9", "x"]})");
    EXPECT_EQ(file_handling::json_text(ordered_json::array()), "[]");
    EXPECT_EQ(file_handling::json_text(ordered_json::object()), "{}");
    // Above U+FFFF: a surrogate pair; quotes, backslashes and control characters escaped.
    EXPECT_EQ(file_handling::json_text(ordered_json("\xF0\x9F\x94\x91 \"q\\\n")), R"("\ud83d\udd11 \"q\\\n")");
    EXPECT_EQ(file_handling::json_text({{"n", {{"x", 32000000000}, {"y", ordered_json::object()}}}}),
              R"({"n": {"x": 32000000000, "y": {}}})");
}

TEST(FileHandling, WriteReadOnlyWritesExactTextWithMode0440) {
    quelvar::tests::TempDir dir;
    const auto path = dir.path() / "out.json";
    file_handling::write_read_only(path, "[1, 2]");
    EXPECT_EQ(file_handling::read_file(path), "[1, 2]");
    const auto perms = std::filesystem::status(path).permissions();
    // Masking with perms::all drops set-id and sticky bits, leaving 0440 to compare: read for
    // owner and group, nothing for others, no write even for the owner.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
}

TEST(FileHandling, RequiredNamesTheMissingMember) {
    const ordered_json object = {{"a", 1}};
    EXPECT_EQ(file_handling::required(object, "a"), 1);
    EXPECT_THAT([&] { (void)file_handling::required(object, "crypto"); },
                ThrowsMessage<LookupError>(StrEq("Missing member \"crypto\"")));
}

TEST(FileHandling, ReadFileOfMissingPathThrowsFilesystemError) {
    EXPECT_THROW(file_handling::read_file("/nonexistent/quelvar/file"), std::filesystem::filesystem_error);
}
