#include "commands/command_table.hpp"
#include "commands/update_channel.hpp"
#include "config/build_settings.hpp"
#include "platform/mdnsd/fake.hpp"
#include "support/calls.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>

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

namespace {

// The managed values of a started application, with a daemon that needs no network.
struct Managed {
    std::shared_ptr<platform::mdnsd::FakeDaemonHub> hub = platform::mdnsd::FakeDaemonHub::create();
    velto_finder_lib::commands::ServiceRegistry registry;
    velto_finder_lib::commands::DiscoveryGeneration generation;

    explicit Managed(FakeApp& app)
    {
        using namespace velto_finder_lib::commands;
        auto client = velto_finder_lib::mdns::client::MdnsClient::create(registry, app.runtime(), hub->factory());
        app.m_states.manage(std::make_shared<BrowseClient>(std::move(*client)));
        app.m_states.manage(std::make_shared<ServiceRegistry>(registry));
        app.m_states.manage(std::make_shared<DiscoveryGeneration>(generation));
        app.m_states.manage(std::make_shared<ScanRange>());
    }
};

velto_tests::Call run(FakeApp& app, const char* command, std::optional<std::string> args = "{}")
{
    auto call = make_call(command, std::move(args));
    EXPECT_TRUE(velto_finder_lib::commands::handle(app, call.invoke)) << command;
    EXPECT_TRUE(call.reply->wait()) << command;
    return call;
}

}

TEST(CommandTable, ScanRangeCommandsTakeOnlyPageArgumentsFromThePage)
{
    FakeApp app;
    Managed managed(app);
    EXPECT_EQ(run(app, "get_scan_range").reply->payload, "null");

    auto cleared = run(app, "set_scan_range", R"({"range":["198.51.100.1","198.51.100.9"],"generation":7})");
    EXPECT_EQ(cleared.reply->ok, true);
    EXPECT_EQ(cleared.reply->payload, "null");
    EXPECT_EQ(run(app, "get_scan_range").reply->payload, "null");

    auto half = run(app, "set_scan_range", R"({"from":"198.51.100.1"})");
    EXPECT_EQ(half.reply->ok, false);

    auto set = run(app, "set_scan_range", R"({"from":"198.51.100.1","to":"198.51.100.9"})");
    EXPECT_EQ(set.reply->ok, true) << set.reply->payload;
    EXPECT_EQ(run(app, "get_scan_range").reply->payload, R"(["198.51.100.1","198.51.100.9"])");
}

TEST(CommandTable, OverlappingRefreshesEachAnswerTheirOwnGeneration)
{
    FakeApp app;
    Managed managed(app);
    auto first = make_call("refresh_devices", R"({"generation":100})");
    auto second = make_call("refresh_devices");
    ASSERT_TRUE(velto_finder_lib::commands::handle(app, first.invoke));
    ASSERT_TRUE(velto_finder_lib::commands::handle(app, second.invoke));
    ASSERT_TRUE(first.reply->wait());
    ASSERT_TRUE(second.reply->wait());
    std::vector<std::string> answers { first.reply->payload, second.reply->payload };
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string> { "1", "2" }));
    EXPECT_EQ(run(app, "reset_discovery").reply->payload, "3");
}

TEST(CommandTable, MissingStateIsTheShellsRejection)
{
    FakeApp app;
    auto call = run(app, "get_scan_range");
    EXPECT_EQ(call.reply->ok, false);
    EXPECT_EQ(call.reply->payload, "state not managed for field `range` on command `get_scan_range`");
}

TEST(CommandTable, UpdateChannelFollowsTheFirstEndpointsHost)
{
    auto update_channel_of = velto_finder_lib::commands::update_channel::channel_for_settings;
    EXPECT_EQ(update_channel_of(std::string(R"({"updater":{"endpoints":["https://)") + velto_finder_lib::config::DOWNLOAD_HOST_TESTING + R"(/x"]}})"), "testing");
    EXPECT_EQ(update_channel_of("not json"), "");
    EXPECT_EQ(update_channel_of(R"({"updater":{"endpoints":[]}})"), "");
}
