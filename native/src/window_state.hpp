#pragma once

// Remembers where the main window was and how large, and puts it back there at
// the next start.

#include "error.hpp"
#include "platform/runtime/poison.hpp"
#include "platform/shell/app.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace velto_finder_lib::window_state {

inline constexpr const char* TARGET = "velto_finder_lib::window_state";
inline constexpr const char* SETTINGS_FILE = "settings.json";
inline constexpr const char* SETTINGS_KEY = "window.main";
// Saved coordinates beyond this many logical units are not a real placement.
inline constexpr double MAX_COORDINATE = 100000.0;

// Outer frame position and inner size, in logical units.
struct WindowState {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
    bool maximized { false };

    bool operator==(const WindowState&) const = default;
};

// The stored form: an object whose keys come out in byte order.
nlohmann::json to_json(const WindowState&);
// An object with the five keys (others ignored) or an array of exactly five.
// The error names the offending field or type.
Result<WindowState> from_json(const nlohmann::json&);

// A monitor as the shell reports it: physical pixels and its own scale.
struct Monitor {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    double scale { 1 };
};

// What restoring asks of the window: always a size, the position only when
// the saved rectangle is on a monitor, maximize when it was maximized.
struct RestorePlan {
    double width { 0 };
    double height { 0 };
    std::optional<std::pair<double, double>> position;
    bool maximize { false };

    bool operator==(const RestorePlan&) const = default;
};

// `monitors`: none when the query failed. `current`: the window's current
// monitor, none when it has none or the query failed.
RestorePlan plan_restore(const WindowState& saved, const std::optional<std::vector<Monitor>>& monitors,
    const std::optional<Monitor>& current);

enum class Change {
    moved,
    resized,
};

// The cache after a move or resize that left the window in `current`.
std::optional<WindowState> next_cache(const std::optional<WindowState>& cache, const WindowState& current, Change);

// Managed state: the last placement worth saving; empty until the first one.
struct WindowStateCache : platform::runtime::PoisonMutex<std::optional<WindowState>> {
};

// The plugin "window-state": manages the cache, watches and places the main
// window when it is created, saves at exit.
platform::shell::Plugin init();

// None while minimized, full screen or of zero size.
platform::runtime::Result<std::optional<WindowState>> current_state(platform::shell::Window&);
void on_window_event(platform::shell::App&, platform::shell::Window&, const platform::shell::WindowEvent&);
void save(platform::shell::App&);
std::optional<WindowState> load(platform::shell::App&);
void restore(platform::shell::App&, platform::shell::Window&);
void seed(platform::shell::App&, platform::shell::Window&);

}
