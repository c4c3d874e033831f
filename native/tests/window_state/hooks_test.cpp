/*
 * Runs the window-state plugin against a fake shell: a Fixture gives a FakeApp a settings store in
 * a temporary directory and one "main" window that records placement requests, and start() runs
 * setup and the window-ready hook in the shell's order. Tests then fire window events at the
 * listeners the hook registered and check the cached WindowState, the settings.json text and the
 * captured log lines.
 */
#include "platform/log/log.hpp"
#include "platform/store/store.hpp"
#include "support/fake_shell.hpp"
#include "support/poison.hpp"
#include "support/temp_dir.hpp"
#include "window_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velto_finder_lib::window_state;
using nlohmann::json;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using testing::ElementsAre;
using velto_tests::FakeApp;
using velto_tests::FakeWindow;
namespace shell = platform::shell;

namespace {

// Records the values of the placement requests.
class PlacedWindow : public FakeWindow {
public:
    // Named "main" because only that window is watched; an "about" window gets no listeners in the
    // last test.
    PlacedWindow()
        : FakeWindow("main")
    {
    }
    shell::Result<void> set_size(shell::LogicalSize size) override
    {
        // Each override records the request before forwarding to FakeWindow, so the fake's fields
        // still change and the vector keeps the call order.
        requests.push_back(fmt::format("size {}x{}", size.width, size.height));
        return FakeWindow::set_size(size);
    }
    shell::Result<void> set_position(shell::LogicalPosition position) override
    {
        requests.push_back(fmt::format("position {},{}", position.x, position.y));
        return FakeWindow::set_position(position);
    }
    shell::Result<void> maximize() override
    {
        requests.push_back("maximize");
        return FakeWindow::maximize();
    }
    std::vector<std::string> requests;
};

struct Fixture {
    TempDir dir;
    FakeApp app;
    std::shared_ptr<PlacedWindow> window = std::make_shared<PlacedWindow>();
    shell::Plugin plugin = init();

    Fixture()
    {
        // Rooting the store in the temporary directory puts settings.json there, so each Fixture
        // starts without one.
        app.states().manage(std::make_shared<platform::store::Stores>(dir.path(), std::chrono::hours(1)));
        app.windows["main"] = window;
        // With nothing saved, this placement, wholly on the single scale-1 monitor, is what
        // start() should cache.
        window->monitors = { { "one", { 0, 0 }, { 1920, 1080 }, 1 } };
        window->position = { 40, 30 };
        window->size = { 800, 600 };
    }
    // The shell's order: plugin setup, then the window-ready hook as "main" is created.
    void start()
    {
        ASSERT_TRUE(plugin.setup(app));
        plugin.on_window_ready(*window);
    }
    void event(shell::WindowEvent::Kind kind, bool focused = false)
    {
        // Calls each listener the hook registered; a window with none makes this a no-op.
        for (auto& listener : window->listeners)
            listener({ kind, focused });
    }
    std::optional<WindowState> cached()
    {
        // A failed lock, as on a poisoned cache, reads as an empty cache; otherwise the double
        // dereference goes through the guard to the stored optional.
        auto locked = app.try_state<WindowStateCache>()->lock();
        return locked ? **locked : std::nullopt;
    }
    std::string saved_text() { return read_file(dir / "settings.json"); }
};

}

// Gaining focus does not save; losing it writes the cache with sorted keys and fractional numbers,
// and nothing is logged.
TEST(WindowStateHooks, FirstStartKeepsThePlacementAndTheFirstFocusLossWritesIt)
{
    platform::log::Capture capture;
    Fixture f;
    f.start();
    EXPECT_TRUE(f.window->requests.empty());
    EXPECT_EQ(f.cached(), (WindowState { 40, 30, 800, 600, false }));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "settings.json"));

    f.event(shell::WindowEvent::Kind::Focused, true);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "settings.json"));
    f.event(shell::WindowEvent::Kind::Focused, false);
    EXPECT_THAT(f.saved_text(),
        testing::HasSubstr(R"("window.main": {"height":600.0,"maximized":false,"width":800.0,"x":40.0,"y":30.0})"));
    EXPECT_TRUE(capture.lines().empty());
}

// Keys out of order and an extra key still restore: requests go size, position, maximize, and the
// cache equals the saved values rather than the fake window's scale-2 fields.
TEST(WindowStateHooks, SavedPlacementIsRestoredAndSeedsTheCache)
{
    Fixture f;
    write_file(f.dir / "settings.json",
        R"({"window.main": {"y": 50, "x": 100, "width": 1000, "height": 700, "maximized": true, "extra": 1}})");
    f.window->scale = 2;
    f.window->position = { 200, 100 };
    f.window->size = { 2000, 1400 };
    f.window->maximized = true;
    f.start();
    EXPECT_THAT(f.window->requests, ElementsAre("size 1000x700", "position 100,50", "maximize"));
    EXPECT_EQ(f.cached(), (WindowState { 100, 50, 1000, 700, true }));
}

// Each case gives one warning under TARGET, no placement request, and leaves the file exactly as
// written, since start() does not save.
TEST(WindowStateHooks, UnreadableSettingsAreWarnedAndThePlacementKept)
{
    struct Case {
        const char* file;
        const char* warning;
    };
    Case cases[] = {
        { R"({"window.main": {"x": 1, "y": 2, "width": 3, "height": 4}})",
            " WARN Ignoring unreadable window state: missing field `maximized`" },
        { R"({"window.main": [1, 2, 3, 4]})",
            " WARN Ignoring unreadable window state: invalid length 4, expected an array of 5 elements" },
    };
    for (const auto& c : cases) {
        platform::log::Capture capture;
        Fixture f;
        write_file(f.dir / "settings.json", c.file);
        f.start();
        EXPECT_TRUE(f.window->requests.empty()) << c.file;
        auto lines = capture.lines_of(TARGET);
        ASSERT_EQ(lines.size(), 1u) << c.file;
        EXPECT_THAT(lines[0], testing::StartsWith(c.warning));
        EXPECT_EQ(f.saved_text(), c.file);
    }
}

// The store, not the plugin, reports the truncated file; the next focus loss writes a fresh file
// and the old text survives in a second file whose name starts with settings.json.broken-.
TEST(WindowStateHooks, UnusableSettingsFileIsKeptAsideAndTheNextPlacementIsSaved)
{
    platform::log::Capture capture;
    Fixture f;
    write_file(f.dir / "settings.json", R"({"window.main": )");
    f.start();
    EXPECT_TRUE(f.window->requests.empty());
    EXPECT_TRUE(capture.lines_of(TARGET).empty());
    EXPECT_EQ(capture.lines_of("platform::store").size(), 1u);

    f.event(shell::WindowEvent::Kind::Focused, false);
    EXPECT_THAT(f.saved_text(), testing::HasSubstr(R"("window.main": {"height":600.0,)"));
    auto names = test_support::names_in(f.dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_THAT(names[1], testing::StartsWith("settings.json.broken-"));
    EXPECT_EQ(read_file(f.dir / names[1]), R"({"window.main": )");
}

TEST(WindowStateHooks, MovesResizesAndStatesThatChangeNothing)
{
    Fixture f;
    f.start();
    using Kind = shell::WindowEvent::Kind;

    f.window->position = { 300, 200 };
    f.event(Kind::Moved);
    EXPECT_EQ(f.cached(), (WindowState { 300, 200, 800, 600, false }));

    // A move that comes with a size change is not taken.
    f.window->position = { 310, 210 };
    f.window->size = { 801, 600 };
    f.event(Kind::Moved);
    EXPECT_EQ(f.cached(), (WindowState { 300, 200, 800, 600, false }));

    // The resize then takes the (310, 210) position and the 801 width that the move skipped.
    f.event(Kind::Resized);
    EXPECT_EQ(f.cached(), (WindowState { 310, 210, 801, 600, false }));

    // A maximized resize only sets the flag; the 1920x1050 maximized geometry is not stored.
    f.window->maximized = true;
    f.window->position = { 0, 0 };
    f.window->size = { 1920, 1050 };
    f.event(Kind::Resized);
    EXPECT_EQ(f.cached(), (WindowState { 310, 210, 801, 600, true }));

    // Minimized and full-screen resizes are ignored; maximized is cleared first, so a taken event
    // would show false in the final check.
    for (auto state : { &FakeWindow::minimized, &FakeWindow::fullscreen }) {
        f.window->maximized = false;
        (*f.window).*state = true;
        f.event(Kind::Resized);
        (*f.window).*state = false;
    }
    // A failing scale_factor query, a zero width and a close request leave the cache unchanged
    // too.
    f.window->failing = { "scale_factor" };
    f.event(Kind::Resized);
    f.window->failing.clear();
    f.window->size = { 0, 600 };
    f.event(Kind::Resized);
    f.event(Kind::CloseRequested);
    EXPECT_EQ(f.cached(), (WindowState { 310, 210, 801, 600, true }));
}

// Full-screen saves write maximized false but keep the cached flag true; the Exit run event saves
// again, now writing true.
TEST(WindowStateHooks, SavingWhileFullScreenStoresNotMaximizedAndKeepsTheCache)
{
    Fixture f;
    f.window->maximized = true;
    f.start();
    f.window->fullscreen = true;
    save(f.app);
    EXPECT_THAT(f.saved_text(), testing::HasSubstr(R"("maximized":false)"));
    EXPECT_EQ(f.cached(), (WindowState { 40, 30, 800, 600, true }));

    // Exit saves too.
    f.window->fullscreen = false;
    f.plugin.on_event(f.app, { shell::RunEvent::Kind::Exit });
    EXPECT_THAT(f.saved_text(), testing::HasSubstr(R"("maximized":true)"));
}

// A directory at settings.json makes the replace fail; one warning is logged, and once it is
// removed the next focus loss writes the file.
TEST(WindowStateHooks, FailedSaveIsWarnedAndRetriedAtTheNextFocusLoss)
{
    platform::log::Capture capture;
    Fixture f;
    f.start();
    std::filesystem::create_directory(f.dir / "settings.json");
    f.event(shell::WindowEvent::Kind::Focused, false);
    auto lines = capture.lines_of(TARGET);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], testing::StartsWith(" WARN Failed to save window state: cannot replace "));

    std::filesystem::remove(f.dir / "settings.json");
    f.event(shell::WindowEvent::Kind::Focused, false);
    EXPECT_THAT(f.saved_text(), testing::HasSubstr(R"("x":40.0)"));
}

// On a poisoned cache a move, a direct seed and a focus loss all do nothing, so no file appears.
TEST(WindowStateHooks, PoisonedCacheMakesUpdateSeedAndSaveDoNothing)
{
    Fixture f;
    f.start();
    velto_tests::poison(*f.app.try_state<WindowStateCache>());
    f.window->position = { 1, 1 };
    f.event(shell::WindowEvent::Kind::Moved);
    seed(f.app, *f.window);
    f.event(shell::WindowEvent::Kind::Focused, false);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "settings.json"));
}

// A window not named "main" gets no listeners and no calls.
TEST(WindowStateHooks, OtherWindowsAreNotWatched)
{
    Fixture f;
    ASSERT_TRUE(f.plugin.setup(f.app));
    FakeWindow about("about");
    f.plugin.on_window_ready(about);
    EXPECT_TRUE(about.listeners.empty());
    EXPECT_TRUE(about.calls.empty());
}
