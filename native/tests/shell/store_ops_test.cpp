#include "platform/shell/ipc.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;
using test_support::names_in;
using test_support::TempDir;
using test_support::write_file;
using velto_tests::FakeApp;
namespace ipc = platform::shell::ipc;

TEST(StoreOperations, BrokenSettingsOpenEmptyAndRefusedValuesGetAShortText)
{
    TempDir dir;
    write_file(dir / "settings.json", R"({"finder.sort": )");
    FakeApp app;
    ipc::manage_stores(app, dir.path());

    auto rid = ipc::store_operation(app, "load", { { "path", "settings.json" } });
    ASSERT_TRUE(rid) << rid.error().message();
    auto handle = std::stoull(*rid);
    auto got = ipc::store_operation(app, "get", { { "rid", handle }, { "key", "finder.sort" } });
    ASSERT_TRUE(got);
    EXPECT_EQ(json::parse(*got), json({ { "exists", false }, { "value", nullptr } }));

    json deep = 1;
    for (int i = 0; i < 10000; ++i)
        deep = json::array({ std::move(deep) });
    auto refused = ipc::store_operation(app, "set", { { "rid", handle }, { "key", "finder.sort" }, { "value", deep } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "value refused: nested deeper than 64 levels");

    EXPECT_TRUE(ipc::store_operation(app, "set", { { "rid", handle }, { "key", "finder.sort" }, { "value", "name" } }));
    got = ipc::store_operation(app, "get", { { "rid", handle }, { "key", "finder.sort" } });
    EXPECT_EQ(json::parse(*got), json({ { "exists", true }, { "value", "name" } }));
    EXPECT_THAT(names_in(dir.path()), testing::Contains(testing::StartsWith("settings.json.broken-")));
}
