#include "commands/close_window.hpp"
#include "commands/dock.hpp"
#include "lib.hpp"
#include "platform/log/log.hpp"
#include "support/fake_shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing::ElementsAre;
using velto_tests::FakeApp;
namespace shell = platform::shell;
namespace dock = velto_finder_lib::commands::dock;

namespace {

// Counts icon changes.
class IconApp : public FakeApp {
public:
    shell::Result<void> set_app_icon_png(std::span<const std::uint8_t> png) override
    {
        if (png.size() > 8 && png[1] == 'P')
            ++icons_set;
        if (icon_fails)
            return platform::runtime::Failure { platform::runtime::Error("not a PNG") };
        return {};
    }
    int icons_set { 0 };
    bool icon_fails { false };
};

}

TEST(CloseWindow, ClosesAnExistingWindowAndNamesAMissingOne)
{
    FakeApp app;
    auto update = app.add_window("update");
    EXPECT_TRUE(velto_finder_lib::commands::close_window::close_window(app, "update"));
    EXPECT_THAT(update->calls, ElementsAre("close"));

    auto missing = velto_finder_lib::commands::close_window::close_window(app, "Update ");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Window 'Update ' not found");

    update->failing = { "close" };
    auto refused = velto_finder_lib::commands::close_window::close_window(app, "update");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "close failed");
}

TEST(DockVisibility, HidingSetsAccessoryAndNeverTouchesTheIcon)
{
    IconApp app;
    ASSERT_TRUE(dock::set_dock_visible(app, false));
    EXPECT_THAT(app.policies, ElementsAre(shell::ActivationPolicy::Accessory));
    EXPECT_TRUE(app.main_thread_delays.empty());
    EXPECT_EQ(app.icons_set, 0);
}

TEST(DockVisibility, ShowingTwiceSetsTheIconTwice)
{
    IconApp app;
    ASSERT_TRUE(dock::set_dock_visible(app, true));
    ASSERT_TRUE(dock::set_dock_visible(app, true));
    EXPECT_THAT(app.policies, ElementsAre(shell::ActivationPolicy::Regular, shell::ActivationPolicy::Regular));
    EXPECT_EQ(app.icons_set, 2);
    EXPECT_THAT(app.main_thread_delays, ElementsAre(200ms, 200ms));
}

TEST(DockVisibility, RefusedPolicyIsTheFailureAndStartsNothing)
{
    IconApp app;
    app.policy_fails = true;
    auto shown = dock::set_dock_visible(app, true);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message(), "activation policy failed");
    EXPECT_TRUE(app.main_thread_delays.empty());
    EXPECT_EQ(app.icons_set, 0);
}

TEST(DockVisibility, UndecodableIconIsWarned)
{
    platform::log::Capture capture;
    IconApp app;
    app.icon_fails = true;
    ASSERT_TRUE(dock::set_dock_visible(app, true));
    EXPECT_THAT(capture.lines_of(dock::TARGET),
        ElementsAre("DEBUG Dock visibility set to true", " WARN Dock icon PNG could not be decoded"));
}

TEST(ShowMainWindow, WithoutAMainWindowTheDockIconStillComesBack)
{
    platform::log::Capture capture;
    IconApp app;
    velto_finder_lib::show_main_window(app);
    EXPECT_THAT(app.policies, ElementsAre(shell::ActivationPolicy::Regular));
    EXPECT_THAT(capture.lines_of("velto_finder_lib"), ElementsAre(" WARN Asked to show the main window, but there is none"));
    EXPECT_EQ(app.icons_set, 1);
}

TEST(ShowMainWindow, ShowsUnminimizesOnlyWhenNeededAndFocuses)
{
    struct Case {
        bool minimized;
        std::vector<std::string> failing;
        std::vector<std::string> calls;
        std::vector<std::string> lines;
    };
    Case cases[] = {
        { false, {}, { "show", "is_minimized", "set_focus" }, { " INFO Showing the main window" } },
        { true, {}, { "show", "is_minimized", "unminimize", "set_focus" }, { " INFO Showing the main window" } },
        { true, { "show", "unminimize", "set_focus" }, { "show", "is_minimized", "unminimize", "set_focus" },
            { " INFO Showing the main window", " WARN Failed to show the main window: show failed",
                " WARN Failed to unminimize the main window: unminimize failed",
                " WARN Failed to focus the main window: set_focus failed" } },
        { true, { "is_minimized" }, { "show", "is_minimized", "set_focus" }, { " INFO Showing the main window" } },
    };
    for (const auto& c : cases) {
        platform::log::Capture capture;
        IconApp app;
        auto main = app.add_window("main");
        main->minimized = c.minimized;
        main->failing = c.failing;
        velto_finder_lib::show_main_window(app);
        EXPECT_EQ(main->calls, c.calls);
        EXPECT_EQ(capture.lines_of("velto_finder_lib"), c.lines);
        EXPECT_EQ(app.icons_set, 1);
    }
}
