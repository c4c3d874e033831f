/*
 * Keeps the main window's placement across runs. The plugin puts a cache in app state and
 * refreshes it from moved and resized events through next_cache. It writes the cache to the
 * settings store when the window loses focus and on exit. When the window is ready, it reads the
 * saved state back, places the window with plan_restore and then seeds the cache. Placements are
 * in logical units (physical values divided by the scale factor), and the saved JSON may be an
 * object or a five-element array.
 */
#include "window_state.hpp"

#include "platform/log/log.hpp"
#include "platform/store/store.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace velto_finder_lib::window_state {

namespace {

// The order is also the array form's order: four numbers, with the sizes at indexes 2 and 3, then
// the boolean.
constexpr const char* FIELDS[] = { "x", "y", "width", "height", "maximized" };

Failure<AppError> unreadable(std::string text)
{
    return Failure { AppError(std::move(text)) };
}

Result<double> read_coordinate(const nlohmann::json& value, const char* field)
{
    if (!value.is_number())
        return unreadable(fmt::format("invalid type: {}, expected a number for `{}`", value.type_name(), field));
    auto number = value.get<double>();
    // Rejects NaN, infinities and any value beyond MAX_COORDINATE in either direction.
    if (!std::isfinite(number) || std::fabs(number) > MAX_COORDINATE)
        return unreadable(fmt::format("invalid value for `{}`: {} is not a usable coordinate", field, value.dump()));
    return number;
}

// `values` holds five non-null pointers in FIELDS order. The coordinates are checked first, then
// the boolean, then that the sizes are positive, and the first failure is reported; for example,
// width 0 gives "not a usable size".
Result<WindowState> read_fields(const nlohmann::json* values[5])
{
    double numbers[4] {};
    for (int i = 0; i < 4; ++i) {
        numbers[i] = TRY(read_coordinate(*values[i], FIELDS[i]));
    }
    if (!values[4]->is_boolean())
        return unreadable(fmt::format("invalid type: {}, expected a boolean for `maximized`", values[4]->type_name()));
    for (int i = 2; i < 4; ++i) {
        if (numbers[i] <= 0)
            return unreadable(fmt::format("invalid value for `{}`: {} is not a usable size", FIELDS[i], numbers[i]));
    }
    return WindowState { numbers[0], numbers[1], numbers[2], numbers[3], values[4]->get<bool>() };
}

}

nlohmann::json to_json(const WindowState& state)
{
    return nlohmann::json {
        { "x", state.x },
        { "y", state.y },
        { "width", state.width },
        { "height", state.height },
        { "maximized", state.maximized },
    };
}

Result<WindowState> from_json(const nlohmann::json& value)
{
    const nlohmann::json* fields[5] {};
    // Every named field must be present; extra keys are ignored.
    if (value.is_object()) {
        for (int i = 0; i < 5; ++i) {
            auto found = value.find(FIELDS[i]);
            if (found == value.end())
                return unreadable(fmt::format("missing field `{}`", FIELDS[i]));
            fields[i] = &*found;
        }
        return read_fields(fields);
    }
    if (value.is_array()) {
        if (value.size() != 5)
            return unreadable(fmt::format("invalid length {}, expected an array of 5 elements", value.size()));
        for (int i = 0; i < 5; ++i)
            fields[i] = &value[static_cast<std::size_t>(i)];
        return read_fields(fields);
    }
    return unreadable(fmt::format("invalid type: {}, expected struct WindowState", value.type_name()));
}

// Each monitor's rectangle is made logical by dividing it by that monitor's scale. The first
// monitor the saved rectangle overlaps (touching edges do not count) bounds the size and keeps the
// position. With none, `current` bounds the size and no position is given. Example: a monitor at x
// 0 with width 3840 and scale 2 spans 0 to 1920; saved x 1900 with width 800 overlaps it and keeps
// width 800, while saved x 1920 does not.
RestorePlan plan_restore(const WindowState& saved, const std::optional<std::vector<Monitor>>& monitors,
    const std::optional<Monitor>& current)
{
    struct Bound {
        double width;
        double height;
    };
    // A shell that reports no usable scale means unscaled.
    auto scale_of = [](const Monitor& monitor) { return monitor.scale > 0 ? monitor.scale : 1.0; };
    auto logical_size = [&](const Monitor& monitor) {
        return Bound { monitor.width / scale_of(monitor), monitor.height / scale_of(monitor) };
    };

    std::optional<Bound> bound;
    bool visible = false;
    // A missing monitor list is treated as an empty one.
    for (const auto& monitor : monitors.value_or(std::vector<Monitor> {})) {
        double mx = monitor.x / scale_of(monitor);
        double my = monitor.y / scale_of(monitor);
        auto size = logical_size(monitor);
        if (saved.x < mx + size.width && mx < saved.x + saved.width && my < saved.y + saved.height
            && saved.y < my + size.height) {
            visible = true;
            bound = size;
            break;
        }
    }
    if (!visible && current)
        bound = logical_size(*current);

    RestorePlan plan;
    plan.width = bound ? std::min(saved.width, bound->width) : saved.width;
    plan.height = bound ? std::min(saved.height, bound->height) : saved.height;
    if (visible)
        plan.position = std::pair { saved.x, saved.y };
    plan.maximize = saved.maximized;
    return plan;
}

// With no cache, the current state is taken whole. A maximized window keeps the cached geometry
// and only sets the flag, so the unmaximized size survives. A resize takes the current geometry,
// while a move takes it only if the size is unchanged. Example: with a cache of 800×600, a move
// reported at 1920×1080 keeps the cache, and a move at 800×600 takes the new position.
std::optional<WindowState> next_cache(const std::optional<WindowState>& cache, const WindowState& current, Change change)
{
    if (!cache)
        return current;
    if (current.maximized) {
        auto kept = *cache;
        kept.maximized = true;
        return kept;
    }
    auto geometry = current;
    geometry.maximized = false;
    if (change == Change::resized)
        return geometry;
    if (current.width == cache->width && current.height == cache->height)
        return geometry;
    return cache;
}

namespace {

using platform::shell::App;
using platform::shell::Window;
using platform::shell::WindowEvent;

Monitor from_shell(const platform::shell::Monitor& monitor)
{
    return { monitor.position.x, monitor.position.y, monitor.size.width, monitor.size.height, monitor.scale_factor };
}

// Sets the cache from the window's current placement; nothing when the window
// has none to give or the cache is poisoned.
template<typename Rule>
void update_cache(App& app, Window& window, Rule rule)
{
    // An error and a missing placement both leave the cache as it is.
    auto current = current_state(window);
    if (!current || !*current)
        return;
    auto cache = app.try_state<WindowStateCache>();
    if (!cache)
        return;
    if (auto locked = cache->lock())
        **locked = rule(**locked, **current);
}

Result<std::shared_ptr<platform::store::Store>> settings_store(App& app)
{
    auto stores = app.try_state<platform::store::Stores>();
    if (!stores)
        return Failure { AppError("the settings store is not set up") };
    return stores->load(SETTINGS_FILE);
}

}

platform::shell::Plugin init()
{
    // Hooks of one plugin share the application it was set up in.
    auto app_of_plugin = std::make_shared<App*>(nullptr);
    platform::shell::Plugin plugin;
    plugin.name = "window-state";
    plugin.setup = [app_of_plugin](App& app) -> platform::shell::Result<void> {
        *app_of_plugin = &app;
        app.manage(std::make_shared<WindowStateCache>());
        return {};
    };
    plugin.on_window_ready = [app_of_plugin](Window& window) {
        // A hook that runs before setup finds a null app and does nothing; only the window
        // labelled main is tracked.
        if (window.label() != "main" || !*app_of_plugin)
            return;
        App& app = **app_of_plugin;
        // The handler keeps references to the app and the window, which must outlive it.
        window.on_window_event([&app, &window](const WindowEvent& event) { on_window_event(app, window, event); });
        // Restoring comes before seeding, so the cache starts from the restored placement.
        restore(app, window);
        seed(app, window);
    };
    plugin.on_event = [](App& app, const platform::shell::RunEvent& event) {
        if (event.kind == platform::shell::RunEvent::Kind::Exit)
            save(app);
    };
    return plugin;
}

platform::runtime::Result<std::optional<WindowState>> current_state(Window& window)
{
    using Current = platform::runtime::Result<std::optional<WindowState>>;
    // Minimized and fullscreen placements never enter the cache, and a failing window query
    // returns its error.
    if (TRY(window.is_minimized()) || TRY(window.is_fullscreen()))
        return Current(std::nullopt);
    auto scale = TRY(window.scale_factor());
    auto position = TRY(window.outer_position());
    auto size = TRY(window.inner_size());
    // Example: scale 2 with inner size 1600×1200 at (200, 100) gives 800×600 at (100, 50); a zero
    // width or height gives nothing.
    WindowState state { position.x / scale, position.y / scale, size.width / scale, size.height / scale, false };
    if (state.width == 0 || state.height == 0)
        return Current(std::nullopt);
    state.maximized = TRY(window.is_maximized());
    return Current(state);
}

void on_window_event(App& app, Window& window, const WindowEvent& event)
{
    switch (event.kind) {
    case WindowEvent::Kind::Focused:
        if (!event.focused)
            save(app);
        return;
    case WindowEvent::Kind::Moved:
    case WindowEvent::Kind::Resized:
        break;
    default:
        return;
    }
    auto change = event.kind == WindowEvent::Kind::Resized ? Change::resized : Change::moved;
    update_cache(app, window, [change](const std::optional<WindowState>& cached, const WindowState& current) {
        return next_cache(cached, current, change);
    });
}

void save(App& app)
{
    auto cache = app.try_state<WindowStateCache>();
    if (!cache)
        return;
    auto locked = cache->lock();
    if (!locked || !**locked)
        return;
    // The state is copied under the lock, and a main window in fullscreen is saved as not
    // maximized.
    auto state = ***locked;
    if (auto main = app.get_window("main")) {
        if (auto fullscreen = main->is_fullscreen(); fullscreen && *fullscreen)
            state.maximized = false;
    }
    auto store = settings_store(app);
    if (!store) {
        platform::log::warn(TARGET, "Failed to save window state: {}", store.error().message());
        return;
    }
    auto saved = (*store)->set(SETTINGS_KEY, to_json(state));
    // The file is written only after the value was set, and either failure is logged.
    if (saved)
        saved = (*store)->save();
    if (!saved)
        platform::log::warn(TARGET, "Failed to save window state: {}", saved.error().message());
}

std::optional<WindowState> load(App& app)
{
    auto store = settings_store(app);
    if (!store) {
        platform::log::warn(TARGET, "Ignoring unreadable settings: {}", store.error().message());
        return std::nullopt;
    }
    auto value = (*store)->get(SETTINGS_KEY);
    // A missing key returns nothing without a warning.
    if (!value)
        return std::nullopt;
    auto state = from_json(*value);
    if (!state) {
        platform::log::warn(TARGET, "Ignoring unreadable window state: {}", state.error().message());
        return std::nullopt;
    }
    return *state;
}

void restore(App& app, Window& window)
{
    auto saved = load(app);
    if (!saved)
        return;
    std::optional<std::vector<Monitor>> monitors;
    if (auto listed = window.available_monitors()) {
        monitors.emplace();
        for (const auto& monitor : *listed)
            monitors->push_back(from_shell(monitor));
    }
    // The current monitor is asked for only when the saved rectangle lies off every listed
    // monitor.
    auto plan = plan_restore(*saved, monitors, std::nullopt);
    // Only a placement off every monitor is bounded by the current one.
    if (!plan.position) {
        std::optional<Monitor> current;
        if (auto found = window.current_monitor(); found && *found)
            current = from_shell(**found);
        plan = plan_restore(*saved, monitors, current);
    }
    (void)window.set_size({ plan.width, plan.height });
    if (plan.position)
        (void)window.set_position({ plan.position->first, plan.position->second });
    // Size and position are applied before maximizing, and the results of these calls are ignored.
    if (plan.maximize)
        (void)window.maximize();
}

void seed(App& app, Window& window)
{
    // Replaces the cache unconditionally with the current placement.
    update_cache(app, window,
        [](const std::optional<WindowState>&, const WindowState& current) { return std::optional(current); });
}

}
