/*
 * Drives the store plugin's operations through an OperationTable against a FakeApp. A settings
 * file that does not parse is moved aside and opened as empty, a value nested too deeply is
 * refused with a short message, and an ordinary set followed by a get round-trips. store_operation
 * runs one operation and waits for its reply, turning a failed reply into an error.
 */
#include "platform/shell/plugins.hpp"
#include "support/calls.hpp"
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
using namespace platform::shell;

namespace {

// One call of the store's operations, answered as the operation's result.
Result<std::string> store_operation(App& app, const std::string& operation, const json& args)
{
    // A new table is built for each call, yet the handle from "load" works in later calls, so the
    // handle's state outlives any one table.
    OperationTable table;
    add_plugin_operations(table, { plugins::store() });
    auto call = velto_tests::make_call("plugin:store|" + operation);
    // The operation reads its arguments from the call's JSON body.
    call.invoke.body = std::make_shared<const json>(args);
    table.run(app, call.invoke, "store", operation);
    // The reply arrives through call.reply, so it must be complete before ok or payload is read.
    EXPECT_TRUE(call.reply->wait());
    // A missing ok counts as failure, and the payload then becomes the error's message.
    if (!call.reply->ok.value_or(false))
        return platform::runtime::Failure { platform::runtime::Error(call.reply->payload) };
    return call.reply->payload;
}

}

TEST(StoreOperations, BrokenSettingsOpenEmptyAndRefusedValuesGetAShortText)
{
    TempDir dir;
    // Truncated JSON that cannot parse.
    write_file(dir / "settings.json", R"({"finder.sort": )");
    FakeApp app;
    app.data_dir = dir.path();
    ASSERT_TRUE(plugins::store().setup(app));

    // "load" answers with a resource id as decimal text, which is parsed into the handle used by
    // every later call.
    auto rid = store_operation(app, "load", { { "path", "settings.json" } });
    ASSERT_TRUE(rid) << rid.error().message();
    auto handle = std::stoull(*rid);
    auto got = store_operation(app, "get", { { "rid", handle }, { "key", "finder.sort" } });
    ASSERT_TRUE(got);
    // The broken file yields no keys, so the lookup reports absence rather than failing.
    EXPECT_EQ(json::parse(*got), json({ { "exists", false }, { "value", nullptr } }));

    // 10,000 nested arrays, far past the 64 levels named in the refusal.
    json deep = 1;
    for (int i = 0; i < 10000; ++i)
        deep = json::array({ std::move(deep) });
    auto refused = store_operation(app, "set", { { "rid", handle }, { "key", "finder.sort" }, { "value", deep } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "value refused: nested deeper than 64 levels");

    EXPECT_TRUE(store_operation(app, "set", { { "rid", handle }, { "key", "finder.sort" }, { "value", "name" } }));
    got = store_operation(app, "get", { { "rid", handle }, { "key", "finder.sort" } });
    EXPECT_EQ(json::parse(*got), json({ { "exists", true }, { "value", "name" } }));
    // The unparseable file is kept beside the store under a "settings.json.broken-" name rather
    // than deleted.
    EXPECT_THAT(names_in(dir.path()), testing::Contains(testing::StartsWith("settings.json.broken-")));
}
