// The groups "window" and "webview": queries and requests of one window, by
// default the calling one, and the windows a page opens.

#include "platform/shell/app.hpp"
#include "platform/shell/ipc.hpp"
#include "platform/shell/operations.hpp"
#include "platform/shell/origin.hpp"

#include <fmt/format.h>
#include <cmath>
#include <nlohmann/json.hpp>

namespace platform::shell {

namespace {

using json = nlohmann::json;

std::string dump(const json& value)
{
    // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string boolean(bool value)
{
    return value ? "true" : "false";
}

std::string number(double value)
{
    // The number goes through a JSON dump so the page gets number text; a non-finite double comes
    // out as null.
    return dump(json(value));
}

std::string position(const PhysicalPosition& p)
{
    return dump({ { "x", p.x }, { "y", p.y } });
}

std::string size(const PhysicalSize& s)
{
    return dump({ { "width", s.width }, { "height", s.height } });
}

json monitor_json(const Monitor& m)
{
    // The monitor in the shape the page reads: nested position and size objects and a camelCase
    // scaleFactor.
    return { { "name", m.name }, { "position", { { "x", m.position.x }, { "y", m.position.y } } },
        { "size", { { "width", m.size.width }, { "height", m.size.height } } }, { "scaleFactor", m.scale_factor } };
}

std::string monitors(const std::vector<Monitor>& list)
{
    json out = json::array();
    for (const auto& monitor : list)
        out.push_back(monitor_json(monitor));
    return dump(out);
}

std::string optional_monitor(const std::optional<Monitor>& monitor)
{
    // No monitor is answered with JSON null.
    return monitor ? dump(monitor_json(*monitor)) : "null";
}

// The window named by "label", else the calling one; null (the call refused) when there is none.
std::shared_ptr<Window> target_window(App& app, const Invoke& call)
{
    // The calling window is the default; an explicit "label" overrides it, even when it names
    // another window.
    std::string label = call.window_label;
    const auto& args = arguments(call);
    if (auto it = args.find("label"); it != args.end()) {
        // A present but non-string label is refused rather than falling back to the calling
        // window.
        if (!it->is_string()) {
            call.resolver.reject(invalid_argument_text(call.command, "label", "expected a string"));
            return nullptr;
        }
        label = it->get<std::string>();
    }
    auto window = app.get_window(label);
    // Every refusal is sent here, so handlers only check for null.
    if (!window)
        call.resolver.reject(fmt::format("window not found: {}", label));
    return window;
}

template<typename T, typename ToJson>
CallHandler query(Result<T> (Window::*question)(), ToJson to_json)
{
    // A window getter and a formatter become one handler: the getter's Result and the formatter go
    // to reply, which answers with the error or the formatted value.
    return [question, to_json](App& app, Invoke& call) {
        if (auto window = target_window(app, call))
            reply(call.resolver, ((*window).*question)(), to_json);
    };
}

CallHandler request(Result<void> (Window::*action)())
{
    return [action](App& app, Invoke& call) {
        if (auto window = target_window(app, call))
            reply(call.resolver, ((*window).*action)());
    };
}

void all_labels(App& app, Invoke& call)
{
    // The same label list answers both "get_all_windows" and "get_all_webviews".
    call.resolver.resolve(dump(app.window_labels()));
}

// One property of the window's traits.
CallHandler trait(std::string (*read)(const WindowTraits&))
{
    // Each trait reads the whole WindowTraits and formats one field; e.g. "title" gives the title
    // as a JSON string.
    return query(&Window::traits, read);
}

void monitor_at(App& app, Invoke& call)
{
    const auto& args = arguments(call);
    auto x = number_arg(args, "x");
    auto y = number_arg(args, "y");
    if (!x || !y)
        return call.resolver.reject(invalid_argument_text(call.command, x ? "y" : "x", "expected a number"));
    // Non-finite values and values beyond 1e6 either way are refused before lround, which keeps
    // the rounded point well inside int32.
    if (!std::isfinite(*x) || !std::isfinite(*y) || std::fabs(*x) > 1e6 || std::fabs(*y) > 1e6)
        return call.resolver.reject(invalid_argument_text(call.command, "x", "expected a point on the desktop"));
    if (auto window = target_window(app, call)) {
        // lround rounds halves away from zero: x 12.5 and y -3.4 become (13, -3).
        PhysicalPosition point { static_cast<std::int32_t>(std::lround(*x)), static_cast<std::int32_t>(std::lround(*y)) };
        reply(call.resolver, window->monitor_from_point(point), optional_monitor);
    }
}

std::string theme_name(const Theme& theme)
{
    // Every theme other than Dark is reported as "light".
    return ipc::json_string(theme == Theme::Dark ? "dark" : "light");
}

void toggle_maximize(App& app, Invoke& call)
{
    auto window = target_window(app, call);
    if (!window)
        return;
    // The current state is read first; when it cannot be read, the call is refused with that error
    // instead of guessing.
    auto maximized = window->is_maximized();
    if (!maximized)
        return call.resolver.reject(maximized.error().message());
    // A maximized window is restored; any other is maximized.
    reply(call.resolver, *maximized ? window->unmaximize() : window->maximize());
}

void create_webview_window(App& app, Invoke& call)
{
    const auto& args = arguments(call);
    auto label = text_arg(args, "label");
    if (!label)
        return call.resolver.reject(invalid_argument_text(call.command, "label", "expected a string"));
    if (label->empty())
        return call.resolver.reject("a window needs a label");
    // An existing label is refused, so a page cannot replace a window already open.
    if (app.get_window(*label))
        return call.resolver.reject("a webview with label `" + *label + "` already exists");
    // A window the grant does not know could call no shell operation: not one of ours.
    if (!check_permission(app.context().grant, *label, "webview", "create_webview_window"))
        return call.resolver.reject("`" + *label + "` is not one of the application's windows");
    // A missing url is passed on as the empty string, and whatever own_page_path refuses is
    // refused with its message.
    auto path = own_page_path(text_arg(args, "url").value_or(""));
    if (!path)
        return call.resolver.reject(path.error().message());
    WindowConfig config;
    config.label = *label;
    config.title = text_arg(args, "title").value_or("");
    config.url = *path;
    // Width and height default to 800 by 600; the minimum sizes and the position stay empty when
    // not given.
    config.width = number_arg(args, "width").value_or(800);
    config.height = number_arg(args, "height").value_or(600);
    config.min_width = number_arg(args, "minWidth");
    config.min_height = number_arg(args, "minHeight");
    config.x = number_arg(args, "x");
    config.y = number_arg(args, "y");
    // Each of these flags defaults to true when absent.
    config.resizable = flag_arg(args, "resizable", true);
    config.minimizable = flag_arg(args, "minimizable", true);
    config.maximizable = flag_arg(args, "maximizable", true);
    config.closable = flag_arg(args, "closable", true);
    config.decorations = flag_arg(args, "decorations", true);
    config.focus = flag_arg(args, "focus", true);
    config.visible = flag_arg(args, "visible", true);
    reply(call.resolver, app.create_window(config));
}

}

// Maps each operation name of the group "window" to its handler; queries and requests act on the
// window named by "label", else on the caller.
ShellOperations window_operations()
{
    return {
        { "get_all_windows", all_labels },
        { "is_minimized", query(&Window::is_minimized, boolean) },
        { "is_maximized", query(&Window::is_maximized, boolean) },
        { "is_fullscreen", query(&Window::is_fullscreen, boolean) },
        { "is_visible", query(&Window::is_visible, boolean) },
        { "is_focused", query(&Window::is_focused, boolean) },
        { "scale_factor", query(&Window::scale_factor, number) },
        { "outer_position", query(&Window::outer_position, position) },
        { "inner_position", query(&Window::inner_position, position) },
        { "inner_size", query(&Window::inner_size, size) },
        { "outer_size", query(&Window::outer_size, size) },
        { "available_monitors", query(&Window::available_monitors, monitors) },
        { "current_monitor", query(&Window::current_monitor, optional_monitor) },
        { "primary_monitor", query(&Window::primary_monitor, optional_monitor) },
        { "monitor_from_point", monitor_at },
        { "cursor_position", query(&Window::cursor_position, position) },
        { "title", trait([](const WindowTraits& t) { return ipc::json_string(t.title); }) },
        { "is_resizable", trait([](const WindowTraits& t) { return boolean(t.resizable); }) },
        { "is_decorated", trait([](const WindowTraits& t) { return boolean(t.decorated); }) },
        { "is_closable", trait([](const WindowTraits& t) { return boolean(t.closable); }) },
        { "is_minimizable", trait([](const WindowTraits& t) { return boolean(t.minimizable); }) },
        { "is_maximizable", trait([](const WindowTraits& t) { return boolean(t.maximizable); }) },
        { "is_enabled", trait([](const WindowTraits& t) { return boolean(t.enabled); }) },
        { "is_always_on_top", trait([](const WindowTraits& t) { return boolean(t.always_on_top); }) },
        { "theme", query(&Window::theme, theme_name) },
        { "show", request(&Window::show) },
        { "hide", request(&Window::hide) },
        { "unminimize", request(&Window::unminimize) },
        { "set_focus", request(&Window::set_focus) },
        { "close", request(&Window::close) },
        { "internal_toggle_maximize", toggle_maximize },
        // Mobile only.
        not_supported("activity_name"),
        not_supported("scene_identifier"),
    };
}

// The webview's position and size are answered with the window's outer position and inner size.
ShellOperations webview_operations()
{
    return {
        { "create_webview_window", create_webview_window },
        { "get_all_webviews", all_labels },
        { "webview_position", query(&Window::outer_position, position) },
        { "webview_size", query(&Window::inner_size, size) },
        { "internal_toggle_devtools", request(&Window::toggle_devtools) },
    };
}

}
