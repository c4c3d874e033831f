#include "platform/store/store.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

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
    Stores stores(dir / "com.velto.finder", 1h);
    auto missing = stores.load("settings.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)->get("finder.sort"), std::nullopt);

    Stores existing(dir.path(), 1h);
    auto first = existing.load("settings.json");
    auto second = existing.load("settings.json");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ((*first)->get("finder.sort"), json({ { "key", "name" } }));

    (*first)->set("window.main", json { { "x", 1.0 } });
    ASSERT_TRUE((*second)->save());
    EXPECT_FALSE((*first)->has_unsaved_changes());
    EXPECT_EQ(json::parse(read_file(dir / "settings.json")),
        json::parse(R"({"finder.sort": {"key": "name"}, "window.main": {"x": 1.0}})"));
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
    (*store)->set("a", 1);
    auto saved = (*store)->save();
    ASSERT_FALSE(saved);
    EXPECT_THAT(saved.error().message(), testing::StartsWith("cannot replace " + (dir / "settings.json").string()));
    EXPECT_TRUE((*store)->has_unsaved_changes());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "settings.json"));
    EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("settings.json"));
}

TEST(Store, UnreadableFilesAreErrorsAndStayUntouched)
{
    struct Case {
        const char* text;
        const char* error_contains;
    };
    Case cases[] = {
        { "{\"finder.bookmarks\": [", "parse error" },
        { "[1, 2]", "not a JSON object" },
        { "", "parse error" },
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "settings.json", c.text);
        Stores stores(dir.path(), 1ms);
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto store = stores.load("settings.json");
            ASSERT_FALSE(store) << c.text;
            EXPECT_THAT(store.error().message(), testing::HasSubstr(c.error_contains));
            EXPECT_THAT(store.error().message(), testing::HasSubstr("settings.json"));
        }
        EXPECT_EQ(read_file(dir / "settings.json"), c.text);
    }
}

TEST(Store, NamesThatLeaveTheFolderAreRefused)
{
    TempDir dir;
    Stores stores(dir / "data", 1h);
    for (auto name : { "", ".", "..", "../settings.json", "a/b.json", "/etc/passwd" }) {
        auto store = stores.load(name);
        ASSERT_FALSE(store) << name;
        EXPECT_EQ(store.error().message(), "invalid store name '" + std::string(name) + "'");
    }
}

TEST(Store, AutoSaveWritesOnceAfterTheLastOfARunOfChanges)
{
    TempDir dir;
    Stores stores(dir.path(), 1s);
    auto store = stores.load("settings.json");
    ASSERT_TRUE(store);
    for (int i = 1; i <= 5; ++i)
        (*store)->set("count", i);
    EXPECT_EQ((*store)->saves(), 0u);
    for (int i = 0; i < 500 && (*store)->saves() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ((*store)->saves(), 1u);
    EXPECT_EQ(json::parse(read_file(dir / "settings.json")), json({ { "count", 5 } }));
}

TEST(Store, PendingChangesAreSavedWhenTheStoresEnd)
{
    TempDir dir;
    std::shared_ptr<platform::store::Store> kept;
    {
        Stores stores(dir.path(), 1h);
        auto store = stores.load("settings.json");
        ASSERT_TRUE(store);
        (*store)->set("scan.savedRanges", json::array());
        kept = *store;
    }
    EXPECT_EQ(json::parse(read_file(dir / "settings.json")), json({ { "scan.savedRanges", json::array() } }));
    // A store outliving its collection still works; it just saves on request only.
    kept->set("late", true);
    EXPECT_TRUE(kept->save());
}
