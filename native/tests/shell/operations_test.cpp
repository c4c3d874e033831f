/*
 * Tests `OperationTable`, which routes a "plugin:group|operation" call to the handler registered
 * for that pair. It also tests the window, webview, event, app, image, opener and os groups
 * registered at start-up, all run against `FakeApp`. Each test builds a table, adds fake windows,
 * sends the call through `run`, and compares the reply's ok flag and payload. Fields on the fake
 * (visible, maximized, calls, created_windows, emitted) show side effects, and `failing` names
 * operations the fake makes fail with "<name> failed".
 */
#include "platform/shell/operations.hpp"
#include "platform/shell/plugins.hpp"
#include "support/calls.hpp"
#include "support/fake_shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace platform::shell;
using testing::ElementsAre;
using velto_tests::FakeApp;
using velto_tests::make_call;

namespace {

// The shell's own groups and the plugins start-up registers that need no desktop.
OperationTable core_table()
{
    OperationTable table;
    add_core_operations(table);
    // Only opener and os plugins are registered, which is why the store group later answers as not
    // found.
    add_plugin_operations(table, { plugins::opener(), plugins::os() });
    return table;
}

// Holds both the flag and the payload, so a wrong payload on the right side still fails, and the
// reverse.
struct Answer {
    bool ok;
    std::string payload;
    bool operator==(const Answer&) const = default;
};

// Prints answers in gtest failure messages.
std::ostream& operator<<(std::ostream& out, const Answer& answer)
{
    return out << (answer.ok ? "ok " : "err ") << answer.payload;
}

// The default label makes the call come from the main window.
Answer run(const OperationTable& table, App& app, const std::string& group, const std::string& operation,
    std::string args = "{}", std::string label = "main")
{
    // The command name built here is the one quoted in argument-error texts, as in
    // "plugin:window|show".
    auto call = make_call("plugin:" + group + "|" + operation, std::move(args), std::move(label));
    table.run(app, call.invoke, group, operation);
    EXPECT_TRUE(call.reply->wait()) << group << "|" << operation;
    // A reply without an ok flag counts as a failure.
    return { call.reply->ok.value_or(false), call.reply->payload };
}

}

TEST(OperationTable, RoutesToTheHandlerOrRefusesWithTheShellsTexts)
{
    OperationTable table;
    // `add` refuses a second registration of a group. `not_supported` registers an operation that
    // answers with the same text an unknown operation in a known group gets.
    ASSERT_TRUE(table.add("demo", { { "ping", [](App&, Invoke& call) { call.resolver.resolve("\"pong\""); } },
                                      not_supported("mac_only") }));
    // An unknown group answers "plugin … not found" instead of "not supported".
    EXPECT_FALSE(table.add("demo", {}));
    FakeApp app;
    struct Case {
        const char* group;
        const char* operation;
        Answer answer;
    } cases[] = {
        { "demo", "ping", { true, "\"pong\"" } },
        { "demo", "mac_only", { false, "demo.mac_only is not supported on this platform" } },
        { "demo", "unknown", { false, "demo.unknown is not supported on this platform" } },
        { "absent", "ping", { false, "plugin absent not found" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(table, app, c.group, c.operation), c.answer) << c.group << "|" << c.operation;
    // Keys are "group|operation" strings in sorted order.
    EXPECT_THAT(table.keys(), ElementsAre("demo|mac_only", "demo|ping"));
}

// Without a label, operations act on the calling window. An unknown label and a non-string label
// get the texts shown, and `get_all_windows` lists labels sorted.
TEST(WindowOperations, ActOnTheCallingWindowUnlessALabelIsGiven)
{
    auto table = core_table();
    FakeApp app;
    auto main = app.add_window("main");
    auto about = app.add_window("about");
    about->visible = false;
    EXPECT_EQ(run(table, app, "window", "is_visible"), (Answer { true, "true" }));
    EXPECT_EQ(run(table, app, "window", "is_visible", R"({"label":"about"})"), (Answer { true, "false" }));
    EXPECT_EQ(run(table, app, "window", "hide", R"({"label":"main"})"), (Answer { true, "null" }));
    EXPECT_FALSE(main->visible);
    EXPECT_EQ(run(table, app, "window", "show", R"({"label":"scan"})"), (Answer { false, "window not found: scan" }));
    EXPECT_EQ(run(table, app, "window", "show", R"({"label":7})"),
        (Answer { false, "invalid args `label` for command `plugin:window|show`: expected a string" }));
    main->failing = { "inner_size" };
    EXPECT_EQ(run(table, app, "window", "inner_size"), (Answer { false, "inner_size failed" }));
    EXPECT_EQ(run(table, app, "window", "get_all_windows"), (Answer { true, R"(["about","main"])" }));
}

// `grant.allowed` permits the operation, and `grant.windows` names the labels that may be created.
TEST(WindowOperations, PageWindowsShowOnlyTheApplicationsOwnPages)
{
    auto table = core_table();
    FakeApp app;
    app.m_context.grant.allowed = { { "webview", "create_webview_window" } };
    app.m_context.grant.windows = { "about", "main", "scan" };
    app.add_window("main");
    EXPECT_EQ(run(table, app, "webview", "create_webview_window",
                  R"({"label":"about","url":"index.html#/about","width":400,"height":300,"resizable":false})"),
        (Answer { true, "null" }));
    ASSERT_EQ(app.created_windows.size(), 1u);
    const auto& about = app.created_windows[0];
    // The relative page URL is rooted at `/`, and `minimizable` defaults to true when not given.
    EXPECT_EQ(about.url, "/index.html#/about");
    EXPECT_EQ(about.width, 400);
    EXPECT_EQ(about.height, 300);
    EXPECT_FALSE(about.resizable);
    EXPECT_TRUE(about.minimizable);

    // Each refusal creates nothing. "about" is refused as existing because the first call just
    // created it, and a missing label fails as a non-string label.
    struct Case {
        const char* args;
        const char* text;
    } refused[] = {
        { R"({"label":"scan","url":"https://example.com/"})", "a window can only show the application's own pages" },
        { R"({"label":"evil","url":"index.html"})", "`evil` is not one of the application's windows" },
        { R"({"label":"about","url":"index.html"})", "a webview with label `about` already exists" },
        { R"({"label":"","url":"index.html"})", "a window needs a label" },
        { R"({"url":"index.html"})", "invalid args `label` for command `plugin:webview|create_webview_window`: expected a string" },
    };
    for (const auto& c : refused)
        EXPECT_EQ(run(table, app, "webview", "create_webview_window", c.args), (Answer { false, c.text })) << c.args;
    EXPECT_EQ(app.created_windows.size(), 1u);
}

// `listen` answers with the new listener id, kept on the calling window's page. `unlisten` with
// that id removes it.
TEST(EventOperations, ListenersBelongToTheCallingPage)
{
    auto table = core_table();
    FakeApp app;
    auto main = app.add_window("main");
    auto id = run(table, app, "event", "listen", R"({"event":"shell://close-requested","target":"main"})");
    ASSERT_TRUE(id.ok);
    EXPECT_EQ(main->page_listeners.at(std::stoull(id.payload)), "shell://close-requested");
    EXPECT_EQ(run(table, app, "event", "unlisten", R"({"event":"shell://close-requested","eventId":)" + id.payload + "}"),
        (Answer { true, "null" }));
    EXPECT_TRUE(main->page_listeners.empty());

    EXPECT_EQ(run(table, app, "event", "emit", R"({"event":"scan-range-changed"})"), (Answer { true, "null" }));
    EXPECT_EQ(run(table, app, "event", "emit_to", R"({"event":"child-window-navigate","target":"update","payload":"/update"})"),
        (Answer { true, "null" }));
    // A plain `emit` is recorded with target `*` and a null payload when none is given. `emit_to`
    // keeps the target and JSON-encodes the payload.
    EXPECT_EQ(app.emitted, (std::vector<FakeApp::Emitted> { { "*", "scan-range-changed", "null" },
                               { "update", "child-window-navigate", "\"/update\"" } }));
    // An empty event name is refused with the same text as a non-string one.
    EXPECT_EQ(run(table, app, "event", "emit", R"({"event":""})"),
        (Answer { false, "invalid args `event` for command `plugin:event|emit`: expected a string" }));
}

TEST(PluginOperations, AGroupIsServedOnceItsPluginIsRegistered)
{
    auto table = core_table();
    FakeApp app;
    app.m_context.grant.opener_allow = { "mailto:*", "https://*" };
    EXPECT_EQ(run(table, app, "opener", "open_url", R"({"url":"file:///etc/passwd"})"),
        (Answer { false, "opening file:///etc/passwd is not allowed" }));
    EXPECT_EQ(run(table, app, "os", "platform"), (Answer { true, "\"linux\"" }));
    EXPECT_EQ(run(table, app, "store", "get", R"({"rid":1000,"key":"x"})"), (Answer { false, "plugin store not found" }));
}

TEST(WindowOperations, ToggleMaximizeFlipsTheWindowEitherWay)
{
    auto table = core_table();
    FakeApp app;
    auto main = app.add_window("main");
    EXPECT_EQ(run(table, app, "window", "internal_toggle_maximize"), (Answer { true, "null" }));
    EXPECT_TRUE(main->maximized);
    EXPECT_EQ(run(table, app, "window", "internal_toggle_maximize"), (Answer { true, "null" }));
    EXPECT_FALSE(main->maximized);
    // Each toggle reads the state first and then calls the opposite operation, as the call log's
    // order shows.
    EXPECT_THAT(main->calls, ElementsAre("is_maximized", "maximize", "is_maximized", "unmaximize"));

    main->failing = { "is_maximized" };
    // When the state can't be read, the toggle stops there and the window stays unmaximized.
    EXPECT_EQ(run(table, app, "window", "internal_toggle_maximize"), (Answer { false, "is_maximized failed" }));
    EXPECT_FALSE(main->maximized);
}

TEST(WindowOperations, InnerPositionAndPrimaryMonitorAnswerTheirOwnQuestion)
{
    auto table = core_table();
    FakeApp app;
    auto main = app.add_window("main");
    main->position = { 10, 20 };
    main->client_position = { 11, 48 };
    main->monitors = { Monitor { "current", { 1920, 0 }, { 1280, 800 }, 1 } };
    // The inner position comes from `client_position`, and the outer from `position`.
    EXPECT_EQ(run(table, app, "window", "inner_position"), (Answer { true, R"({"x":11,"y":48})" }));
    EXPECT_EQ(run(table, app, "window", "outer_position"), (Answer { true, R"({"x":10,"y":20})" }));

    // With no primary monitor, the answer is null, not an error. Monitor JSON has its keys in
    // sorted order and the scale factor as a floating value.
    EXPECT_EQ(run(table, app, "window", "primary_monitor"), (Answer { true, "null" }));
    main->primary = Monitor { "primary", { 0, 0 }, { 1920, 1080 }, 2 };
    EXPECT_EQ(run(table, app, "window", "primary_monitor"),
        (Answer { true, R"({"name":"primary","position":{"x":0,"y":0},"scaleFactor":2.0,"size":{"height":1080,"width":1920}})" }));
}

// Every query takes a label. Without one it answers for "main", whose defaults are resizable and a
// light theme.
TEST(WindowOperations, TraitsThemeAndPointsAnswerForAnyWindow)
{
    auto table = core_table();
    FakeApp app;
    app.add_window("main");
    auto about = app.add_window("about");
    about->window_traits = { "About VELTO Finder", false, true, true, false, false, true, true };
    about->dark = true;
    about->cursor = { 5, -7 };
    about->monitors = { Monitor { "left", { 0, 0 }, { 100, 100 }, 1 }, Monitor { "right", { 100, 0 }, { 100, 100 }, 1 } };
    struct Case {
        const char* operation;
        const char* args;
        Answer answer;
    } cases[] = {
        { "title", R"({"label":"about"})", { true, R"("About VELTO Finder")" } },
        { "is_resizable", R"({"label":"about"})", { true, "false" } },
        { "is_decorated", R"({"label":"about"})", { true, "true" } },
        { "is_minimizable", R"({"label":"about"})", { true, "false" } },
        { "is_maximizable", R"({"label":"about"})", { true, "false" } },
        { "is_always_on_top", R"({"label":"about"})", { true, "true" } },
        { "is_resizable", "{}", { true, "true" } },
        { "theme", R"({"label":"about"})", { true, R"("dark")" } },
        { "theme", "{}", { true, R"("light")" } },
        { "cursor_position", R"({"label":"about"})", { true, R"({"x":5,"y":-7})" } },
        { "monitor_from_point", R"({"label":"about","x":150,"y":50})",
            { true, R"({"name":"right","position":{"x":100,"y":0},"scaleFactor":1.0,"size":{"height":100,"width":100}})" } },
        { "monitor_from_point", R"({"label":"about","x":250,"y":50})", { true, "null" } },
        { "monitor_from_point", R"({"label":"about","x":"1","y":50})",
            { false, "invalid args `x` for command `plugin:window|monitor_from_point`: expected a number" } },
        { "monitor_from_point", R"({"label":"about","x":1e300,"y":50})",
            { false, "invalid args `x` for command `plugin:window|monitor_from_point`: expected a point on the desktop" } },
    };
    // A point at x 150 lies in "right", which covers 100 to 200, and one at x 250 lies in no
    // monitor. A string coordinate is refused as not a number, and 1e300 as not a point on the
    // desktop.
    for (const auto& c : cases)
        EXPECT_EQ(run(table, app, "window", c.operation, c.args), c.answer) << c.operation << " " << c.args;
}

TEST(WindowOperations, DevtoolsToggleReachesTheWindowsPage)
{
    auto table = core_table();
    FakeApp app;
    auto main = app.add_window("main");
    EXPECT_EQ(run(table, app, "webview", "internal_toggle_devtools"), (Answer { true, "null" }));
    EXPECT_TRUE(main->devtools);
    EXPECT_EQ(run(table, app, "webview", "internal_toggle_devtools"), (Answer { true, "null" }));
    EXPECT_FALSE(main->devtools);
    // With `toggle_devtools` failing, the operation reports that failure.
    main->failing = { "toggle_devtools" };
    EXPECT_EQ(run(table, app, "webview", "internal_toggle_devtools"), (Answer { false, "toggle_devtools failed" }));
}

// A fresh `FakeApp` per case keeps resource ids independent between cases.
TEST(AppOperations, TheDefaultWindowIconIsNamedOnlyWhileThereIsOne)
{
    auto table = core_table();
    // 32 × 32 × 4 = 4096 bytes. The "short of pixels" case gives 4095, so that icon doesn't count.
    const std::vector<std::uint8_t> pixels(32 * 32 * 4, 0xff);
    struct Case {
        const char* what;
        RgbaImage icon;
        Answer id;
    } cases[] = {
        { "none", {}, { true, "null" } },
        { "no size", { 0, 0, pixels }, { true, "null" } },
        { "short of pixels", { 32, 32, std::span(pixels).first(pixels.size() - 1) }, { true, "null" } },
        { "32 x 32", { 32, 32, pixels }, { true, "1" } },
    };
    for (const auto& c : cases) {
        FakeApp app;
        app.m_context.default_window_icon = c.icon;
        EXPECT_EQ(run(table, app, "app", "default_window_icon"), c.id) << c.what;
        // Resource 1 exists only when an icon was named. Otherwise the image lookup fails with
        // "resource not found".
        auto size = run(table, app, "image", "size", R"({"rid":1})");
        if (c.id.payload == "null")
            EXPECT_EQ(size, (Answer { false, "resource not found" })) << c.what;
        else
            EXPECT_EQ(size, (Answer { true, R"({"height":32,"width":32})" })) << c.what;
    }
}

// Each of these operations is refused with "<group>.<operation> is not supported on this
// platform", the same shape the routing test expects for unknown operations.
TEST(AppOperations, WhatThisPlatformLacksIsRefusedAsNotSupported)
{
    auto table = core_table();
    FakeApp app;
    struct Case {
        const char* group;
        const char* operation;
        const char* args;
    } cases[] = {
        { "app", "register_listener", R"({"event":"back-button"})" },
        { "app", "remove_listener", R"({"event":"back-button","id":1})" },
        { "image", "from_bytes", R"({"bytes":[]})" },
        { "path", "join", R"({"paths":["a","b"]})" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(table, app, c.group, c.operation, c.args),
            (Answer { false, std::string(c.group) + "." + c.operation + " is not supported on this platform" }))
            << c.group << "|" << c.operation;
    }
}
