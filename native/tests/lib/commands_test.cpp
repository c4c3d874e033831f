#include "commands/mod.hpp"
#include "support/calls.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

using velto_tests::FakeApp;
using velto_tests::make_call;

namespace {

// Runs one call through the table; returns whether it was taken.
bool dispatch(FakeApp& app, velto_tests::Call& call)
{
    return velto_finder_lib::commands::handle(app, call.invoke);
}

}

TEST(CommandTable, NamesOutsideTheTableAreNotHandledAndGetNoReply)
{
    FakeApp app;
    for (auto name : { "Watch_devices", "watch_devices ", "get_update_Channel", "", "plugin:store|get" }) {
        auto call = make_call(name);
        EXPECT_FALSE(dispatch(app, call)) << name;
        EXPECT_EQ(call.reply->count, 0) << name;
    }
}

TEST(CommandTable, InlineCommandsReplyBeforeReturning)
{
    FakeApp app;
    app.m_context.plugins_json = R"({"updater":{"endpoints":["https://elsewhere.example/apps/finder/latest.json"]}})";
    auto call = make_call("get_update_channel", R"({"range":["1.1.1.1","1.1.1.2"],"extra":true})");
    ASSERT_TRUE(dispatch(app, call));
    EXPECT_EQ(call.reply->ok, true);
    EXPECT_EQ(call.reply->payload, "\"elsewhere.example\"");
}

TEST(CommandTable, ArgumentErrorsRejectBeforeTheBodyRuns)
{
    FakeApp app;
    struct Case {
        const char* command;
        std::optional<std::string> args;
        const char* text;
    } cases[] = {
        { "set_dock_visible", R"({"visible":"true"})", "invalid args `visible` for command `set_dock_visible`: expected a boolean" },
        { "set_dock_visible", R"({})", "invalid args `visible` for command `set_dock_visible`: missing required key visible" },
        { "close_window", R"({})", "invalid args `label` for command `close_window`: missing required key label" },
        { "set_scan_range", R"({"from":1,"to":2})", "invalid args `from` for command `set_scan_range`: expected a string or null" },
        { "set_scan_range", R"({"from":"192.0.2.1","to":2})", "invalid args `to` for command `set_scan_range`: expected a string or null" },
        { "set_scan_range", std::nullopt, "invalid args `from` for command `set_scan_range`: arguments are not a JSON object" },
    };
    for (const auto& c : cases) {
        auto call = make_call(c.command, c.args);
        ASSERT_TRUE(dispatch(app, call)) << c.command;
        ASSERT_TRUE(call.reply->wait());
        EXPECT_EQ(call.reply->ok, false) << c.command;
        EXPECT_EQ(call.reply->payload, c.text);
    }
    EXPECT_TRUE(app.policies.empty());
}

TEST(CommandTable, CloseWindowNamesAMissingWindow)
{
    FakeApp app;
    auto update = app.add_window("about");
    auto missing = make_call("close_window", R"({"label":"update"})");
    ASSERT_TRUE(dispatch(app, missing));
    EXPECT_EQ(missing.reply->payload, "Window 'update' not found");
    auto present = make_call("close_window", R"({"label":"about"})");
    ASSERT_TRUE(dispatch(app, present));
    EXPECT_EQ(present.reply->ok, true);
    EXPECT_EQ(update->calls, std::vector<std::string> { "close" });
}

TEST(CommandTable, TaskCommandsAreTakenAtOnceAndReplyFromTheRuntime)
{
    FakeApp app;
    auto call = make_call("watch_devices", R"({"onEvent":5})");
    ASSERT_TRUE(dispatch(app, call));
    ASSERT_TRUE(call.reply->wait());
    EXPECT_EQ(call.reply->ok, false);
    EXPECT_EQ(call.reply->payload, "invalid args `onEvent` for command `watch_devices`: expected a channel");
}
