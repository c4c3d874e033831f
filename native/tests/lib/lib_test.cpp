/*
 * Checks start-up and the event handlers against a real Builder or the fake shell: plugin order,
 * managed states and handlers from configure, the worker-count rule, and that managing a type
 * twice is fatal. It also checks how menu, tray and run events, set-up and a later launch act on
 * the main window.
 */
#include "commands/command_table.hpp"
#include "lib.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/plugins.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

using namespace platform::shell;
using velto_tests::FakeApp;

TEST(Startup, LoggingIsSetUpFirstAndPlacementAfterTheStore)
{
    // One worker is enough, because configure only registers plugins, states and handlers.
    Builder builder(std::make_shared<platform::runtime::Runtime>(1));
    ASSERT_TRUE(velto_finder_lib::configure(builder));
    std::vector<std::string> names;
    for (const auto& plugin : builder.plugins())
        names.push_back(plugin.name);
    // A name that is absent gets position names.size(), so the later bound check also proves that
    // window-state is present.
    auto position = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    // Plugins are set up in this order: the log's first line comes before
    // anything another plugin logs, and the placement is read from the store.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "logging");
    EXPECT_LT(position("store"), position("window-state"));
    EXPECT_LT(position("window-state"), static_cast<std::ptrdiff_t>(names.size()));
    auto states = builder.states();
    using namespace velto_finder_lib::commands;
    EXPECT_TRUE(states->try_get<BrowseClient>());
    EXPECT_TRUE(states->try_get<ServiceRegistry>());
    EXPECT_TRUE(states->try_get<DiscoveryGeneration>());
    ASSERT_TRUE(states->try_get<ScanRange>());
    // The counter starts at 0, so the first refresh or reset answers 1.
    EXPECT_EQ(states->try_get<DiscoveryGeneration>()->current(), 0u);
    EXPECT_TRUE(builder.menu_handler());
    EXPECT_TRUE(builder.tray_handler());
    EXPECT_TRUE(builder.setup_hook());
    EXPECT_TRUE(builder.invoke());
}

TEST(Startup, TheShellsRuntimeHasAWorkerPerCoreAndNeverFewerThanFour)
{
    struct Case {
        unsigned cores;
        std::size_t workers;
    } cases[] = { { 0, 4 }, { 1, 4 }, { 2, 4 }, { 4, 4 }, { 5, 5 }, { 8, 8 }, { 64, 64 } };
    for (const auto& c : cases)
        EXPECT_EQ(platform::shell::shell_workers(c.cores), c.workers) << c.cores;
    EXPECT_EQ(platform::shell::SHELL_MIN_WORKERS, 4u);
    // A Builder made without arguments provides its own runtime.
    EXPECT_TRUE(Builder().runtime());
}

TEST(StartupDeathTest, ManagingATypeTwiceIsFatal)
{
    // The threadsafe style re-runs the test binary for the death test, so threads that are already
    // running don't interfere.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Builder builder(nullptr);
            builder.manage(std::make_shared<int>(1));
            builder.manage(std::make_shared<int>(2));
        },
        testing::ExitedWithCode(101), "already managed");
}

TEST(MenuEvents, QuitExitsAndOtherIdsReachEveryWindowWhileMainExists)
{
    platform::log::Capture capture;
    FakeApp app;
    // Quit exits with code 0 even with no main window, and forwards nothing.
    velto_finder_lib::on_menu_event(app, { "quit" });
    EXPECT_EQ(app.exit_codes, std::vector<int> { 0 });
    EXPECT_TRUE(app.emitted.empty());

    // Without a main window, other ids are dropped.
    velto_finder_lib::on_menu_event(app, { "about" });
    EXPECT_TRUE(app.emitted.empty());

    app.add_window("main");
    // Ids are matched exactly, so "Quit" and "quit " are forwarded to all windows ("*") as JSON
    // strings instead of quitting.
    for (auto id : { "about", "Quit", "quit " })
        velto_finder_lib::on_menu_event(app, { id });
    EXPECT_EQ(app.exit_codes, std::vector<int> { 0 });
    EXPECT_EQ(app.emitted, (std::vector<FakeApp::Emitted> { { "*", "menu-item-click", "\"about\"" },
                               { "*", "menu-item-click", "\"Quit\"" }, { "*", "menu-item-click", "\"quit \"" } }));
    EXPECT_TRUE(capture.contains(" INFO velto_finder_lib: Menu item clicked: about"));
    EXPECT_TRUE(capture.contains(" INFO velto_finder_lib: Menu item clicked: quit"));
}

TEST(TrayEvents, OnlyALeftClickReleaseShowsTheMainWindow)
{
    platform::log::Capture capture;
    FakeApp app;
    auto main = app.add_window("main");
    main->visible = false;
    using Kind = TrayIconEvent::Kind;
    // Neither double-clicks nor enter, move and leave events are logged. Only the three single
    // clicks appear in the log.
    TrayIconEvent events[] = {
        { Kind::Click, MouseButton::Right, MouseButtonState::Up },
        { Kind::Click, MouseButton::Right, MouseButtonState::Down },
        { Kind::Click, MouseButton::Left, MouseButtonState::Down },
        { Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up },
        { Kind::Enter },
        { Kind::Move },
        { Kind::Leave },
    };
    for (const auto& event : events)
        velto_finder_lib::on_tray_event(app, event);
    EXPECT_FALSE(main->visible);
    EXPECT_EQ(capture.lines_of("velto_finder_lib"),
        (std::vector<std::string> { " INFO Tray clicked: button=Right, state=Up", " INFO Tray clicked: button=Right, state=Down",
            " INFO Tray clicked: button=Left, state=Down" }));

    velto_finder_lib::on_tray_event(app, { Kind::Click, MouseButton::Left, MouseButtonState::Up });
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(capture.contains(" INFO velto_finder_lib: Tray clicked: button=Left, state=Up"));
    // The window is shown through one deferred main-thread call.
    EXPECT_EQ(app.main_thread_delays.size(), 1u);
}

TEST(RunEvents, ReopenShowsRestoresAndFocusesTheMainWindow)
{
    FakeApp app;
    auto main = app.add_window("main");
    main->minimized = true;
    // Reopen sets the Regular activation policy, unminimizes the window and focuses it.
    velto_finder_lib::on_run_event(app, { RunEvent::Kind::Reopen });
    EXPECT_EQ(app.policies, std::vector<ActivationPolicy> { ActivationPolicy::Regular });
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);

    velto_finder_lib::on_run_event(app, { RunEvent::Kind::Ready });
    velto_finder_lib::on_run_event(app, { RunEvent::Kind::ExitRequested });
    // Ready and ExitRequested change nothing further.
    EXPECT_EQ(app.policies.size(), 1u);
    EXPECT_EQ(app.main_thread_delays.size(), 1u);
}

TEST(RunEvents, ShowingGoesOnAfterAFailedStep)
{
    platform::log::Capture capture;
    FakeApp app;
    // The policy change and the minimized check both fail, yet the window is still shown and
    // focused, and the failures are logged.
    app.policy_fails = true;
    auto main = app.add_window("main");
    main->visible = false;
    main->failing = { "is_minimized" };
    velto_finder_lib::show_main_window(app);
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
    EXPECT_FALSE(capture.lines_of("velto_finder_lib").empty());
}

TEST(Setup, AddsSingleInstanceHandlingAndAlwaysSucceeds)
{
    test_support::TempDir dir;
    // The first claim in an empty directory registers, making this the first instance.
    auto claim = platform::single_instance::claim(dir.path(), "com.velto.finder", {}, "/", nullptr);
    ASSERT_TRUE(claim && claim->outcome == platform::single_instance::Outcome::registered);
    FakeApp app;
    EXPECT_TRUE(velto_finder_lib::setup(app, std::move(claim->instance)));
    EXPECT_EQ(app.added_plugins, std::vector<std::string> { "single-instance" });

    // The claim could not be made: the application runs without hand-over.
    FakeApp unclaimed;
    // A null instance adds no plugin, but set-up still succeeds.
    EXPECT_TRUE(velto_finder_lib::setup(unclaimed, nullptr));
    EXPECT_TRUE(unclaimed.added_plugins.empty());
}

TEST(Setup, ALaterLaunchShowsTheMainWindowOnceTheClaimIsConnected)
{
    test_support::TempDir dir;
    auto claim = platform::single_instance::claim(dir.path(), "com.velto.finder", {}, "/", nullptr);
    ASSERT_TRUE(claim && claim->outcome == platform::single_instance::Outcome::registered);
    FakeApp app;
    auto main = app.add_window("main");
    main->visible = false;
    std::shared_ptr<platform::single_instance::Instance> instance = std::move(claim->instance);
    // Set by the handler on whichever thread delivers the hand-over, and waited on for up to 10 s.
    std::promise<void> handled;
    auto plugin = plugins::single_instance(instance, [&](App& app, std::vector<std::string> args, std::string cwd) {
        velto_finder_lib::on_second_instance(app, std::move(args), std::move(cwd));
        handled.set_value();
    });
    ASSERT_TRUE(plugin.setup(app));

    // A second claim in the same directory hands over to the first instance instead of
    // registering.
    auto later = platform::single_instance::claim(dir.path(), "com.velto.finder", {}, "/", nullptr);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->outcome, platform::single_instance::Outcome::handed_over);
    ASSERT_EQ(handled.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(main->visible);
    // Releases the claim so the temporary directory can be removed.
    instance->release();
}
