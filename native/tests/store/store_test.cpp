/*
 * Tests the settings store: Stores opens named JSON files in one folder and hands out one shared
 * Store per name, and each Store holds a JSON object that set changes and save, a delayed
 * auto-save or the end of the Stores writes back. Each test writes files directly, loads them,
 * then checks the folder with names_in and the warnings caught by platform::log::Capture. The
 * cases cover replacing the file through a temporary and a rename, setting unusable files aside as
 * ".broken-" copies, size and nesting limits, name checks and pending changes written when the
 * Stores ends. The two death tests do their work in a forked child, so dropped capabilities,
 * lowered descriptor limits and _exit codes stay out of the main test process.
 */
#include "platform/log/log.hpp"
#include "platform/store/store.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <linux/capability.h>
#include <regex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using nlohmann::json;
using platform::store::Stores;
using test_support::read_file;
using test_support::TempDir;
using test_support::names_in;
using test_support::write_file;

TEST(Store, OneInstancePerNameAndSaveReplacesTheFileWithNoTemporaryLeft)
{
    TempDir dir;
    write_file(dir / "settings.json", R"({"finder.sort": {"key": "name"}})");
    // The file written above sits in the parent, not in this folder, so the load finds no file and
    // yields an empty store rather than a failure.
    Stores stores(dir / "com.velto.finder", 1h);
    auto missing = stores.load("settings.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)->get("finder.sort"), std::nullopt);

    Stores existing(dir.path(), 1h);
    // Loading the same name twice gives the same object, which the raw-pointer comparison of get()
    // below confirms.
    auto first = existing.load("settings.json");
    auto second = existing.load("settings.json");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ((*first)->get("finder.sort"), json({ { "key", "name" } }));

    // The change goes in through one handle and the save through the other; both are one store, so
    // the first handle then shows no unsaved changes.
    ASSERT_TRUE((*first)->set("window.main", json { { "x", 1.0 } }));
    ASSERT_TRUE((*second)->save());
    EXPECT_FALSE((*first)->has_unsaved_changes());
    EXPECT_EQ(json::parse(read_file(dir / "settings.json")),
        json::parse(R"({"finder.sort": {"key": "name"}, "window.main": {"x": 1.0}})"));
    // Only settings.json remains: the temporary the save wrote was renamed over it rather than
    // left beside it.
    EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("settings.json"));
}

TEST(Store, FailedWriteKeepsTheOldFileAndTheChange)
{
    TempDir dir;
    Stores stores(dir.path(), 1h);
    auto store = stores.load("settings.json");
    ASSERT_TRUE(store);
    // A folder where the file should be: the rename cannot replace it.
    std::filesystem::create_directory(dir / "settings.json");
    ASSERT_TRUE((*store)->set("a", 1));
    // The rename fails because a directory stands where the file goes, so save reports the target
    // path in its error.
    auto saved = (*store)->save();
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().message(), testing::StartsWith("cannot replace " + (dir / "settings.json").string()));
    // The change stays marked unsaved so a later save can still write it, and the folder keeps
    // only the directory, with no temporary left behind.
    EXPECT_TRUE((*store)->has_unsaved_changes());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.json"));
    EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("settings.json"));
}

namespace {

// Keeps only the names that contain ".broken-", the copies a store moves aside when it cannot use
// a file.
std::vector<std::string> broken_in(const std::filesystem::path& folder)
{
    auto names = names_in(folder);
    std::erase_if(names, [](const std::string& name) { return name.find(".broken-") == std::string::npos; });
    return names;
}

// Makes this process obey file permissions even when it runs as root, as a
// user's own process does.
bool obey_file_permissions()
{
    // Version 3 splits each capability set over two 32-bit words, hence two data entries; pid 0
    // targets the calling thread.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Capability n sits in word n / 32 at bit n % 32, so CAP_DAC_OVERRIDE (1) clears bit 1 of
    // data[0]; only the effective set is lowered, and the permitted and inheritable sets go back
    // unchanged.
    for (int capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER })
        data[capability / 32].effective &= ~(1u << (capability % 32));
    // Returns false if either call fails, and the caller then exits with its own code instead of
    // running the checks with root's overrides still in force.
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Wraps the value 1 in depth containers: depth 2 with objects gives {"k":{"k":1}} and without
// gives [[1]], so depth counts the levels the store's limit measures.
json nested(std::size_t depth, bool objects)
{
    json value = 1;
    for (std::size_t i = 0; i < depth; ++i)
        value = objects ? json { { "k", std::move(value) } } : json::array({ std::move(value) });
    return value;
}

}

TEST(Store, UnusableFilesAreKeptAsideWithOneWarningAndLaterChangesAreSaved)
{
    // The texts are a cut-off object, a top-level array, an empty file, null and a bare string;
    // none is a JSON object the store can use.
    for (auto text : { "{\"finder.bookmarks\": [", "[1, 2]", "", "null", "\"text\"" }) {
        platform::log::Capture capture;
        TempDir dir;
        write_file(dir / "settings.json", text);
        {
            // The inner scope ends the Stores, which writes the pending change even though the
            // auto-save delay is an hour, before the folder is inspected.
            Stores stores(dir.path(), 1h);
            auto store = stores.load("settings.json");
            ASSERT_TRUE(store) << text;
            // The store still writes to disk; only the old contents were given up.
            EXPECT_TRUE((*store)->saves_to_disk());
            EXPECT_EQ((*store)->get("finder.bookmarks"), std::nullopt);
            // A second load returns the same store, so the broken file is set aside once and not
            // again.
            EXPECT_EQ(stores.load("settings.json")->get(), store->get());
            ASSERT_TRUE((*store)->set("finder.sort", json { { "key", "name" } }));
        }
        auto broken = broken_in(dir.path());
        ASSERT_EQ(broken.size(), 1u) << text;
        // The copy keeps the original name plus ".broken-" and a compact UTC timestamp, so each
        // set-aside file gets its own name.
        EXPECT_TRUE(std::regex_match(broken[0], std::regex(R"(settings\.json\.broken-\d{8}T\d{6}Z)"))) << broken[0];
        // The copy holds the unusable bytes exactly as they were, and the new file holds only the
        // change made after loading.
        EXPECT_EQ(read_file(dir / broken[0]), text);
        EXPECT_EQ(json::parse(read_file(dir / "settings.json")), json({ { "finder.sort", { { "key", "name" } } } }));
        // Exactly one warning per bad file; it names the path, the reason, and where the old file
        // now lies.
        auto warnings = capture.lines_of("platform::store");
        ASSERT_EQ(warnings.size(), 1u) << text;
        EXPECT_THAT(warnings[0], testing::StartsWith(" WARN " + (dir / "settings.json").string() + ": "));
        EXPECT_THAT(warnings[0],
            testing::EndsWith("; kept it as " + (dir / broken[0]).string() + " and starting from defaults"));
    }
}

TEST(StoreDeathTest, SettingsThatCanNeitherBeReadNorMovedAsideAreNeverOverwritten)
{
    // The fast style forks the child straight from this point, so the lambda below runs in a copy
    // of this process that shares the folder just set up.
    GTEST_FLAG_SET(death_test_style, "fast");
    namespace fs = std::filesystem;
    // Each case pairs the file's permissions with its folder's: the first lets the user list the
    // folder but not read the file or rename within it, the second shuts the folder entirely.
    struct Case {
        const char* name;
        fs::perms file;
        fs::perms folder;
    } cases[] = {
        { "unreadable file in a folder the user may not change", fs::perms::none,
            fs::perms::owner_read | fs::perms::owner_exec },
        { "folder the user may not look into", fs::perms::owner_read | fs::perms::owner_write, fs::perms::none },
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto folder = dir / "data";
        fs::create_directory(folder);
        write_file(folder / "settings.json", R"({"finder.sort": 1})");
        fs::permissions(folder / "settings.json", c.file);
        fs::permissions(folder, c.folder);
        // Each check that fails ends the child with its own code from 2 to 6, so the exit code
        // alone tells the parent which one broke; only 0 means all held.
        auto child = [&] {
            if (!obey_file_permissions())
                _exit(2);
            platform::log::Capture capture;
            {
                // A 1 ms auto-save delay means any write the store attempted would have fired
                // during the sleep below.
                Stores stores(folder, 1ms);
                auto store = stores.load("settings.json");
                // The load must succeed with an in-memory store that does not write to disk, since
                // the file can be neither read nor moved aside.
                if (!store || (*store)->saves_to_disk())
                    _exit(3);
                // The page's changes still hold for this run.
                if (!(*store)->set("finder.sort", 2) || (*store)->get("finder.sort") != json(2))
                    _exit(4);
                // An explicit save must fail too, leaving the unreadable file untouched.
                if ((*store)->save())
                    _exit(5);
                // Gives the 1 ms auto-save time to run; any extra log line it produced would break
                // the single-line check that follows.
                std::this_thread::sleep_for(50ms);
            }
            auto lines = capture.lines_of("platform::store");
            if (lines.size() != 1 || lines[0].find("running without saving settings.json") == std::string::npos)
                _exit(6);
            _exit(0);
        };
        // The child's stderr must be exactly one line: the read failure, the failed move aside,
        // then the notice that it runs without saving.
        EXPECT_EXIT(child(), testing::ExitedWithCode(0),
            "^[^\n]*settings.json: Permission denied; cannot move aside [^\n]*settings.json: Permission denied; "
            "running without saving settings.json\n$")
            << c.name;
        // Restores the permissions so the parent can read the file and the temporary folder can be
        // removed.
        fs::permissions(folder, fs::perms::owner_all);
        fs::permissions(folder / "settings.json", fs::perms::owner_read | fs::perms::owner_write);
        // The file still holds the original text and no temporary or broken copy appeared beside
        // it.
        EXPECT_EQ(read_file(folder / "settings.json"), R"({"finder.sort": 1})") << c.name;
        EXPECT_THAT(names_in(folder), testing::ElementsAre("settings.json")) << c.name;
    }
}

TEST(StoreDeathTest, ShortOfDescriptorsLoadFailsWithAShortTextAndTheNextLoadReads)
{
#ifdef VELTO_SANITIZED
    // The sanitizers' runtime opens files of its own (UBSan its report's
    // source and symbols) and fails without a free descriptor.
    GTEST_SKIP() << "needs a descriptor the sanitizer runtime would take";
#endif
    // The child lowers its own descriptor limit, which must not reach the parent process or the
    // other tests.
    GTEST_FLAG_SET(death_test_style, "fast");
    TempDir dir;
    write_file(dir / "settings.json", R"({"finder.sort": 1})");
    auto child = [&] {
        platform::log::Capture capture;
        // Stores is built before the limit is lowered, so only the load itself runs short of
        // descriptors.
        Stores stores(dir.path(), 1h);
        rlimit limits;
        ::getrlimit(RLIMIT_NOFILE, &limits);
        // dup returns the lowest free descriptor; e.g. with 0 to 4 open it returns 5, and a soft
        // limit of 5 then permits only 0 to 4, so the next open fails.
        int lowest_free = ::dup(0);
        ::close(lowest_free);
        // The hard limit is kept as it was, so raising the soft limit back afterwards is allowed.
        rlimit tight { static_cast<rlim_t>(lowest_free), limits.rlim_max };
        ::setrlimit(RLIMIT_NOFILE, &tight);
        auto refused = stores.load("settings.json");
        ::setrlimit(RLIMIT_NOFILE, &limits);
        if (refused)
            _exit(2);
        // The page sees what failed; the path and the reason go to the log.
        if (refused.error().message() != "cannot read settings.json")
            _exit(3);
        auto lines = capture.lines_of("platform::store");
        // The log line carries the full path and the system's reason text.
        if (lines.size() != 1 || lines[0] != " WARN cannot read " + (dir / "settings.json").string() + ": Too many open files")
            _exit(4);
        // A failed load is not remembered: the next load reads the file and sees its value.
        auto store = stores.load("settings.json");
        if (!store || (*store)->get("finder.sort") != json(1))
            _exit(5);
        _exit(0);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
    // The failed read did not move the file aside as broken.
    EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("settings.json"));
}

TEST(Store, StaleTemporariesOfInterruptedSavesGoWhenTheStoreOpens)
{
    TempDir dir;
    write_file(dir / "settings.json", R"({"finder.sort": 1})");
    // Only this name has six characters after ".tmp-"; the expected listing shows it removed when
    // the store opens and the other kept.
    write_file(dir / "settings.json.tmp-Ab12cd", R"({"finder.so)");
    write_file(dir / "settings.json.tmp-temp", "");
    Stores stores(dir.path(), 1h);
    auto store = stores.load("settings.json");
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->get("finder.sort"), json(1));
    EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("settings.json", "settings.json.tmp-temp"));
}

TEST(Store, AFileBeyondItsCapIsKeptAsideUnreadAndOneAtTheCapIsRead)
{
    using platform::store::MAX_FILE_BYTES;
    // Builds a JSON object exactly size bytes long: the 7-byte head and 2-byte tail plus size - 9
    // letters.
    auto file_of = [](std::size_t size) {
        std::string head = "{\"k\": \"", tail = "\"}";
        return head + std::string(size - head.size() - tail.size(), 'a') + tail;
    };
    // A file exactly at the cap is read; one byte more is set aside without being read.
    for (auto size : { MAX_FILE_BYTES, MAX_FILE_BYTES + 1 }) {
        platform::log::Capture capture;
        TempDir dir;
        auto text = file_of(size);
        write_file(dir / "settings.json", text);
        Stores stores(dir.path(), 1h);
        auto store = stores.load("settings.json");
        ASSERT_TRUE(store) << size;
        EXPECT_TRUE((*store)->saves_to_disk());
        if (size == MAX_FILE_BYTES) {
            // The value's length is the file size minus the 9 bytes of head and tail.
            EXPECT_EQ((*store)->get("k")->get<std::string>().size(), size - 9);
            EXPECT_THAT(capture.lines_of("platform::store"), testing::IsEmpty());
            continue;
        }
        EXPECT_EQ((*store)->get("k"), std::nullopt);
        auto broken = broken_in(dir.path());
        ASSERT_EQ(broken.size(), 1u);
        EXPECT_EQ(read_file(dir / broken[0]), text);
        auto warnings = capture.lines_of("platform::store");
        ASSERT_EQ(warnings.size(), 1u);
        // The warning names the cap in bytes and where the oversized file was kept.
        EXPECT_EQ(warnings[0], fmt::format(" WARN {}: larger than {} bytes; kept it as {} and starting from defaults",
                                   (dir / "settings.json").string(), MAX_FILE_BYTES, (dir / broken[0]).string()));
    }
}

TEST(Store, ASymlinkedFileIsReadThroughAndReplacedByAPlainFileNeverWrittenThrough)
{
    TempDir dir;
    write_file(dir / "elsewhere.json", "{\"k\": 1}");
    // settings.json is a symbolic link to another file in the same folder.
    std::filesystem::create_symlink(dir / "elsewhere.json", dir / "settings.json");
    {
        Stores stores(dir.path(), 1h);
        auto store = stores.load("settings.json");
        ASSERT_TRUE(store);
        EXPECT_EQ((*store)->get("k"), json(1));
        ASSERT_TRUE((*store)->set("k", 2));
        ASSERT_TRUE((*store)->save());
    }
    // The rename puts a plain file where the link was, and the file the link pointed to keeps its
    // old text.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "settings.json"));
    EXPECT_EQ(json::parse(read_file(dir / "settings.json")), json({ { "k", 2 } }));
    EXPECT_EQ(read_file(dir / "elsewhere.json"), "{\"k\": 1}");

    // One that points at a file beyond the cap: the link goes aside, the target stays.
    TempDir other;
    write_file(other / "huge.json", "{}");
    // resize_file pads with zero bytes to one byte past the cap, so the size check alone decides
    // and the contents are never parsed.
    std::filesystem::resize_file(other / "huge.json", platform::store::MAX_FILE_BYTES + 1);
    std::filesystem::create_symlink(other / "huge.json", other / "settings.json");
    Stores stores(other.path(), 1h);
    ASSERT_TRUE(stores.load("settings.json"));
    auto broken = broken_in(other.path());
    ASSERT_EQ(broken.size(), 1u);
    // It is the link itself that moves aside, still a link, while the target it pointed to keeps
    // its size.
    EXPECT_TRUE(std::filesystem::is_symlink(other / broken[0]));
    EXPECT_EQ(std::filesystem::file_size(other / "huge.json"), platform::store::MAX_FILE_BYTES + 1);
}

// Whatever the store accepts, the next start reads back.
TEST(Store, AChangeThatWouldTakeTheFileBeyondItsCapIsRefused)
{
    using platform::store::MAX_FILE_BYTES;
    using platform::store::MAX_VALUE_BYTES;
    TempDir dir;
    // With key "a" and the two quotes, this value counts exactly MAX_VALUE_BYTES, the most a
    // single set accepts.
    auto big = json(std::string(MAX_VALUE_BYTES - 3, 'a'));
    {
        Stores stores(dir.path(), 1h);
        auto store = stores.load("settings.json");
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->set("a", big));
        ASSERT_TRUE((*store)->set("b", json(std::string(100'000, 'b'))));
        // Replacing a value counts it once.
        ASSERT_TRUE((*store)->set("a", big));
        // A third value of that size would push the file past its cap and is refused, leaving "c"
        // unset.
        auto refused = (*store)->set("c", big);
        ASSERT_FALSE(refused);
        // The message gives the file cap in MiB, MAX_FILE_BYTES shifted right by 20 bits, i.e.
        // divided by 1,048,576.
        EXPECT_EQ(refused.error().message(), fmt::format("value refused: settings larger than {} MiB", MAX_FILE_BYTES >> 20));
        EXPECT_EQ((*store)->get("c"), std::nullopt);
        ASSERT_TRUE((*store)->save());
    }
    // Everything accepted fits in the written file, which the next start reads back without
    // setting it aside.
    EXPECT_LE(std::filesystem::file_size(dir / "settings.json"), MAX_FILE_BYTES);
    Stores stores(dir.path(), 1h);
    auto store = stores.load("settings.json");
    ASSERT_TRUE(store);
    EXPECT_EQ((*store)->get("a"), big);
    EXPECT_TRUE(broken_in(dir.path()).empty());
}

TEST(Store, ValuesBeyondTheLimitsAreRefusedAndChangeNothing)
{
    using platform::store::MAX_VALUE_BYTES;
    struct Case {
        const char* name;
        std::string key;
        json value;
        const char* error;
    } cases[] = {
        { "64 arrays", "k", nested(64, false), nullptr },
        { "64 objects", "k", nested(64, true), nullptr },
        { "65 arrays", "k", nested(65, false), "value refused: nested deeper than 64 levels" },
        { "65 objects", "k", nested(65, true), "value refused: nested deeper than 64 levels" },
        { "10,000 arrays", "k", nested(10000, false), "value refused: nested deeper than 64 levels" },
        { "key and value at the size limit", "k", json(std::string(MAX_VALUE_BYTES - 3, 'a')), nullptr },
        { "one byte more", "k", json(std::string(MAX_VALUE_BYTES - 2, 'a')), "value refused: larger than 4 MiB" },
        { "a key beyond the limit", std::string(MAX_VALUE_BYTES + 1, 'k'), json(1), "value refused: larger than 4 MiB" },
    };
    for (const auto& c : cases) {
        TempDir dir;
        Stores stores(dir.path(), 1h);
        auto store = stores.load("settings.json");
        ASSERT_TRUE(store);
        // A saved "before" value lets each refused case show that memory, the unsaved flag and the
        // file all stay as they were.
        ASSERT_TRUE((*store)->set("k", "before"));
        ASSERT_TRUE((*store)->save());
        auto saved = read_file(dir / "settings.json");

        auto set = (*store)->set(c.key, c.value);
        if (!c.error) {
            EXPECT_TRUE(set) << c.name;
            EXPECT_TRUE((*store)->get(c.key) == c.value) << c.name;
            continue;
        }
        ASSERT_FALSE(set) << c.name;
        EXPECT_EQ(set.error().message(), c.error) << c.name;
        EXPECT_EQ((*store)->get("k"), json("before")) << c.name;
        // For key "k" the old value remains; for the oversized key nothing was added.
        EXPECT_EQ((*store)->get(c.key).has_value(), c.key == "k") << c.name;
        EXPECT_FALSE((*store)->has_unsaved_changes()) << c.name;
        EXPECT_EQ(read_file(dir / "settings.json"), saved) << c.name;
    }
}

TEST(Store, NamesThatLeaveTheFolderAreRefused)
{
    TempDir dir;
    Stores stores(dir / "data", 1h);
    // The names refused are empty, "." and "..", any with a slash, and an absolute path; the error
    // quotes the name as given.
    for (auto name : { "", ".", "..", "../settings.json", "a/b.json", "/etc/passwd" }) {
        auto store = stores.load(name);
        ASSERT_FALSE(store) << name;
        EXPECT_EQ(store.error().message(), "invalid store name '" + std::string(name) + "'");
    }
}

TEST(Store, AutoSaveWritesOnceAfterTheLastOfARunOfChanges)
{
    TempDir dir;
    // A 1 s delay is long enough for all five sets below to fall inside one run of changes.
    Stores stores(dir.path(), 1s);
    auto store = stores.load("settings.json");
    ASSERT_TRUE(store);
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE((*store)->set("count", i));
    // Nothing is written at once after a set.
    EXPECT_EQ((*store)->saves(), 0u);
    // Polls for up to 500 × 10 ms = 5 s until the first save happens.
    for (int i = 0; i < 500 && (*store)->saves() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    // The five sets produced one save, and it holds the last value, 5.
    EXPECT_EQ((*store)->saves(), 1u);
    EXPECT_EQ(json::parse(read_file(dir / "settings.json")), json({ { "count", 5 } }));
}

TEST(Store, PendingChangesAreSavedWhenTheStoresEnd)
{
    TempDir dir;
    std::shared_ptr<platform::store::Store> kept;
    {
        // With an hour's delay, only the end of the Stores can write the change before the file is
        // read.
        Stores stores(dir.path(), 1h);
        auto store = stores.load("settings.json");
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->set("scan.savedRanges", json::array()));
        // The store outlives the Stores through this shared pointer.
        kept = *store;
    }
    EXPECT_EQ(json::parse(read_file(dir / "settings.json")), json({ { "scan.savedRanges", json::array() } }));
    // A store outliving its collection still works; it just saves on request only.
    ASSERT_TRUE(kept->set("late", true));
    EXPECT_TRUE(kept->save());
}
