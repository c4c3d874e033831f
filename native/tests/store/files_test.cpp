/*
 * Checks the store's file helpers. file_text writes a JSON object with one key per line, and
 * FILE_FRAME_BYTES with entry_text_size predicts that text's length. broken_name and move_aside
 * set unreadable files aside under UTC-stamped names. read_values tells missing files from
 * unusable ones under a byte cap. is_temporary_of and remove_stale_temporaries recognise and clear
 * left-over save temporaries, and write_atomically writes an owner-only file. utc builds exact UTC
 * time points for the name checks.
 */
#include "platform/runtime/fd.hpp"
#include "platform/store/files.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

using nlohmann::json;
using namespace platform::store;
using test_support::names_in;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace fs = std::filesystem;

namespace {

std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day, int h, int m, int s)
{
    // sys_days counts UTC days, so no local time zone affects the result.
    return std::chrono::sys_days(std::chrono::year(year) / month / day) + std::chrono::hours(h)
        + std::chrono::minutes(m) + std::chrono::seconds(s);
}

}

TEST(StoreFiles, TextHasOneKeyPerLineAndCompactValues)
{
    EXPECT_EQ(file_text(json::object()), "{}\n");
    json values = { { "window.main", { { "x", 40.0 }, { "maximized", false } } }, { "a", json::array({ 1, "two" }) } };
    // Keys come out sorted, each on its own line indented by two spaces with a compact value; 40.0
    // keeps its ".0".
    EXPECT_EQ(file_text(values), "{\n  \"a\": [1,\"two\"],\n  \"window.main\": {\"maximized\":false,\"x\":40.0}\n}\n");
    EXPECT_EQ(json::parse(file_text(values)), values);
}

TEST(StoreFiles, TextSizeIsTheFramePlusEachEntrysSize)
{
    json cases[] = {
        json::object(),
        { { "a", 1 } },
        { { "window.main", { { "x", 40.0 } } }, { "k\n\"", "v\u0001" }, { "b", json::array() } },
    };
    for (const auto& values : cases) {
        // The frame plus the size of each entry must equal the text's length, so a size can be
        // known without building the text; the escaped key and the control character check that
        // escaping is counted.
        std::size_t size = FILE_FRAME_BYTES;
        for (const auto& [key, value] : values.items())
            size += entry_text_size(key, value);
        EXPECT_EQ(file_text(values).size(), size) << values.dump();
    }
}

TEST(StoreFiles, DeepValuesCostTheirSizeNotTheSquareOfTheirDepth)
{
    // 64 levels with 1,000 numbers at the bottom.
    json value = json::array();
    for (int i = 0; i < 1000; ++i)
        value.push_back(i);
    // The inner array plus 63 wrappings makes 64 levels.
    for (int level = 1; level < 64; ++level)
        value = json::array({ value });
    auto compact = value.dump().size();
    auto text = file_text(json { { "k", value } });
    // The overhead here is "{\n" (2 bytes), "  \"k\": " (7) and "\n}\n" (3), which is 12 bytes;
    // indenting each level would add far more than 16.
    EXPECT_LE(text.size(), compact + 16);
}

TEST(StoreFiles, BrokenNamesCarryTheUtcTimeAndNeverReplaceAnEarlierOne)
{
    // The name is the file name, ".broken-", then the time as YYYYMMDD "T" HHMMSS "Z".
    EXPECT_EQ(broken_name("settings.json", utc(2026, 3, 7, 9, 15, 2)), "settings.json.broken-20260307T091502Z");

    TempDir dir;
    auto when = utc(2026, 3, 7, 9, 15, 2);
    // The same time three times: the later moves get "-2" and "-3", so no earlier file is
    // replaced.
    for (auto text : { "first", "second", "third" }) {
        write_file(dir / "settings.json", text);
        auto aside = move_aside(dir / "settings.json", when);
        ASSERT_TRUE(aside) << aside.error().message();
    }
    EXPECT_THAT(names_in(dir.path()),
        testing::ElementsAre("settings.json.broken-20260307T091502Z", "settings.json.broken-20260307T091502Z-2",
            "settings.json.broken-20260307T091502Z-3"));
    EXPECT_EQ(read_file(dir / "settings.json.broken-20260307T091502Z"), "first");
    EXPECT_EQ(read_file(dir / "settings.json.broken-20260307T091502Z-3"), "third");
}

TEST(StoreFiles, ReadingTellsUnusableFilesFromMissingOnes)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* detail;
    } cases[] = {
        { "missing", [](const fs::path&) {}, nullptr },
        { "truncated", [](const fs::path& p) { write_file(p, "{\"finder.bookmarks\": ["); }, "not valid JSON" },
        { "empty", [](const fs::path& p) { write_file(p, ""); }, "empty" },
        { "array", [](const fs::path& p) { write_file(p, "[1, 2]"); }, "not a JSON object" },
        { "null", [](const fs::path& p) { write_file(p, "null"); }, "not a JSON object" },
        { "folder", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file" },
        // Opened without blocking, so no writer is needed.
        { "fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file" },
        // The cap is 64 bytes here.
        { "valid at the cap", [](const fs::path& p) { write_file(p, "{\"k\": \"" + std::string(55, 'a') + "\"}"); }, nullptr },
        { "valid one byte over the cap",
            [](const fs::path& p) { write_file(p, "{\"k\": \"" + std::string(56, 'a') + "\"}"); }, "larger than 64 bytes" },
        // Sparse: refused by its size, before a byte of it is read.
        { "50 MB", [](const fs::path& p) {
             write_file(p, "{}");
             fs::resize_file(p, 50'000'000);
         },
            "larger than 64 bytes" },
    };
    for (const auto& c : cases) {
        TempDir dir;
        c.make(dir / "settings.json");
        // A 64-byte cap. "{\"k\": \"" is 7 bytes and "\"}" is 2, so 55 a's make exactly 64 bytes
        // and 56 make 65.
        auto values = read_values(dir / "settings.json", 64);
        if (!c.detail) {
            ASSERT_TRUE(values) << c.name;
            // A missing file reads as no values; each valid file here has one key.
            EXPECT_EQ(values->size(), fs::exists(dir / "settings.json") ? 1u : 0u) << c.name;
            continue;
        }
        ASSERT_FALSE(values) << c.name;
        EXPECT_EQ(values.error().kind, ReadFailure::Kind::unusable) << c.name;
        // The detail is the path, ": ", then the reason.
        EXPECT_EQ(values.error().detail, (dir / "settings.json").string() + ": " + c.detail) << c.name;
    }
}

TEST(StoreFiles, TemporaryNamesAreExactlyThoseOfOurSaves)
{
    struct Case {
        const char* file;
        bool ours;
    } cases[] = {
        { "settings.json.tmp-AbC123", true },
        { "settings.json.tmp-zzzzzz", true },
        { "settings.json.tmp-AbC12", false },
        { "settings.json.tmp-AbC1234", false },
        { "settings.json.tmp-AbC-23", false },
        { "settings.json.tmp-", false },
        { "other.json.tmp-AbC123", false },
        { "xsettings.json.tmp-AbC123", false },
        { "settings.json", false },
        { "settings.json.broken-20260307T091502Z", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_temporary_of(c.file, "settings.json"), c.ours) << c.file;
}

TEST(StoreFiles, StaleTemporariesGoAndOnesInUseOrNotOursStay)
{
    TempDir dir;
    write_file(dir / "settings.json", "{}");
    write_file(dir / "settings.json.tmp-Stale1", "{\"half");
    write_file(dir / "settings.json.tmp-stale2", "");
    write_file(dir / "settings.json.tmp-InUse1", "{\"being\": ");
    write_file(dir / "settings.json.tmp-long123", "");
    write_file(dir / "other.json.tmp-Other1", "");
    fs::create_directory(dir / "settings.json.tmp-Folder");
    write_file(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "settings.json.tmp-Link12");

    // A save in progress in another process holds its file locked.
    platform::runtime::UniqueFd in_use(::open((dir / "settings.json.tmp-InUse1").c_str(), O_RDONLY | O_CLOEXEC));
    // The lock marks InUse1 as a save in progress.
    ASSERT_EQ(::flock(in_use.get(), LOCK_EX | LOCK_NB), 0);

    // Only Stale1 and stale2 go: both are unlocked regular files with our names. The folder, the
    // link, the seven-character long123, the locked file and other.json stay.
    EXPECT_EQ(remove_stale_temporaries(dir.path(), "settings.json"), 2u);
    EXPECT_THAT(names_in(dir.path()),
        testing::ElementsAre("other.json.tmp-Other1", "settings.json", "settings.json.tmp-Folder",
            "settings.json.tmp-InUse1", "settings.json.tmp-Link12", "settings.json.tmp-long123", "target"));
    // The link's target is untouched.
    EXPECT_EQ(read_file(dir / "target"), "kept");
}

TEST(StoreFiles, AtomicWriteLeavesNoTemporaryAndMakesTheFileOwnerOnly)
{
    TempDir dir;
    // The missing "data" folder is created for the write.
    ASSERT_TRUE(write_atomically(dir / "data" / "settings.json", "{}\n"));
    EXPECT_THAT(names_in(dir / "data"), testing::ElementsAre("settings.json"));
    // Exactly owner read and write, i.e. 0600.
    EXPECT_EQ(fs::status(dir / "data" / "settings.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}
