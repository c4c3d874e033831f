// The groups "app", "event", "image" and "path": what the page learns about
// the application, events between pages, and the default window icon.

#include "platform/shell/app.hpp"
#include "platform/shell/ipc.hpp"
#include "platform/shell/operations.hpp"

#include <nlohmann/json.hpp>

namespace platform::shell {

namespace {

using json = nlohmann::json;

// The one image the page can ask for: the default window icon.
constexpr std::uint64_t DEFAULT_ICON_RID = 1;
// The version of this shell that the page may ask for.
constexpr const char* SHELL_VERSION = "1.0.0";

std::string dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

CallHandler answer(std::string value_json)
{
    return [value_json](App&, Invoke& call) { call.resolver.resolve(value_json); };
}

CallHandler identity(std::string Identity::*field)
{
    return [field](App& app, Invoke& call) { call.resolver.resolve(ipc::json_string(app.context().identity.*field)); };
}

// The icon's id while there is an icon to show, else null.
void default_window_icon(App& app, Invoke& call)
{
    if (!app.context().default_window_icon.is_valid())
        return call.resolver.resolve("null");
    call.resolver.resolve(std::to_string(DEFAULT_ICON_RID));
}

// The icon the call names by "rid"; null (the call refused) for any other.
const RgbaImage* image_of(App& app, const Invoke& call)
{
    const auto& icon = app.context().default_window_icon;
    if (id_arg(arguments(call), "rid") != DEFAULT_ICON_RID || !icon.is_valid()) {
        call.resolver.reject("resource not found");
        return nullptr;
    }
    return &icon;
}

// The event name every event operation needs.
std::optional<std::string> event_name(const Invoke& call)
{
    auto event = text_arg(arguments(call), "event");
    if (!event || event->empty()) {
        call.resolver.reject(invalid_argument_text(call.command, "event", "expected a string"));
        return std::nullopt;
    }
    return event;
}

std::string payload_of(const Invoke& call)
{
    const auto& args = arguments(call);
    auto it = args.find("payload");
    return it == args.end() ? "null" : dump(*it);
}

void listen(App& app, Invoke& call)
{
    auto event = event_name(call);
    if (!event)
        return;
    auto window = app.get_window(call.window_label);
    call.resolver.resolve(std::to_string(window ? window->add_page_listener(std::move(*event)) : 0));
}

void unlisten(App& app, Invoke& call)
{
    if (!event_name(call))
        return;
    auto id = id_arg(arguments(call), "eventId");
    if (!id)
        return call.resolver.reject(invalid_argument_text(call.command, "eventId", "expected a number"));
    if (auto window = app.get_window(call.window_label))
        window->remove_page_listener(*id);
    call.resolver.resolve("null");
}

void emit(App& app, Invoke& call)
{
    auto event = event_name(call);
    if (!event)
        return;
    app.emit(*event, payload_of(call));
    call.resolver.resolve("null");
}

void emit_to(App& app, Invoke& call)
{
    auto event = event_name(call);
    if (!event)
        return;
    auto target = text_arg(arguments(call), "target");
    if (!target)
        return call.resolver.reject(invalid_argument_text(call.command, "target", "expected a string"));
    app.emit_to(*target, *event, payload_of(call));
    call.resolver.resolve("null");
}

}

ShellOperations app_operations()
{
    return {
        { "version", identity(&Identity::version) },
        { "name", identity(&Identity::product_name) },
        { "identifier", identity(&Identity::identifier) },
        { "shell_version", answer(ipc::json_string(SHELL_VERSION)) },
        { "bundle_type", answer("null") },
        { "supports_multiple_windows", answer("true") },
        { "default_window_icon", default_window_icon },
        // Application events of mobile systems (the back button).
        not_supported("register_listener"),
        not_supported("remove_listener"),
    };
}

ShellOperations event_operations()
{
    return {
        { "listen", listen },
        { "unlisten", unlisten },
        { "emit", emit },
        { "emit_to", emit_to },
    };
}

ShellOperations image_operations()
{
    return {
        { "size", [](App& app, Invoke& call) {
             if (auto* icon = image_of(app, call))
                 call.resolver.resolve(dump({ { "width", icon->width }, { "height", icon->height } }));
         } },
        { "rgba", [](App& app, Invoke& call) {
             if (auto* icon = image_of(app, call))
                 call.resolver.resolve(dump(json(std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.end()))));
         } },
        // Not served yet; the page does not make images.
        not_supported("from_bytes"),
        not_supported("from_path"),
        not_supported("new"),
    };
}

ShellOperations path_operations()
{
    // Not served yet; the page does not use paths.
    return {
        not_supported("basename"),
        not_supported("dirname"),
        not_supported("extname"),
        not_supported("is_absolute"),
        not_supported("join"),
        not_supported("normalize"),
        not_supported("resolve"),
        not_supported("resolve_directory"),
    };
}

}
