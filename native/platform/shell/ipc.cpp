#include "platform/shell/ipc.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>

namespace platform::shell::ipc {

using json = nlohmann::json;
using runtime::Error;
using runtime::Failure;

namespace {

std::string dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}

runtime::Result<Message> parse_message(std::string_view json_text)
{
    auto parsed = json::parse(json_text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return Failure { Error("malformed call") };
    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string())
        return Failure { Error("malformed call: no command name") };
    Message message;
    message.command = cmd->get<std::string>();
    if (parsed.contains("raw"))
        return message;
    auto args = parsed.find("args");
    if (args == parsed.end() || args->is_null())
        message.body = std::make_shared<const json>(json::object());
    else
        message.body = std::make_shared<const json>(std::move(*args));
    return message;
}

std::string encode_reply(bool ok, std::string_view payload)
{
    if (ok)
        return "{\"ok\":" + normalize_json(payload) + "}";
    return "{\"err\":" + json_string(payload) + "}";
}

std::string js_string_literal(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '<':
            // Never close a surrounding <script>.
            out += "\\u003c";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{:04x}", c);
            else
                out += static_cast<char>(c);
        }
    }
    // U+2028 and U+2029 end a line in older JavaScript.
    std::string safe;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i + 2 < out.size() && static_cast<unsigned char>(out[i]) == 0xE2
            && static_cast<unsigned char>(out[i + 1]) == 0x80
            && (static_cast<unsigned char>(out[i + 2]) == 0xA8 || static_cast<unsigned char>(out[i + 2]) == 0xA9)) {
            safe += static_cast<unsigned char>(out[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        safe += out[i];
    }
    return safe + "\"";
}

std::string normalize_json(std::string_view json_text)
{
    auto parsed = json::parse(json_text, nullptr, false);
    if (parsed.is_discarded())
        return "null";
    return dump(parsed);
}

std::string json_string(std::string_view text)
{
    return dump(json(std::string(text)));
}

std::optional<std::uint64_t> released_channel(const Invoke& call)
{
    if (!call.body || !call.body->is_object())
        return std::nullopt;
    auto id = call.body->find("id");
    if (id == call.body->end() || !id->is_number_unsigned())
        return std::nullopt;
    return id->get<std::uint64_t>();
}

std::string not_supported_text(std::string_view group, std::string_view operation)
{
    return fmt::format("{}.{} is not supported on this platform", group, operation);
}

namespace {

json physical_position(PhysicalPosition p)
{
    return { { "x", p.x }, { "y", p.y } };
}

json physical_size(PhysicalSize s)
{
    return { { "width", s.width }, { "height", s.height } };
}

json monitor_json(const Monitor& m)
{
    return { { "name", m.name }, { "position", physical_position(m.position) }, { "size", physical_size(m.size) },
        { "scaleFactor", m.scale_factor } };
}

const json& args_of(const Invoke& call)
{
    static const json empty = json::object();
    return call.body && call.body->is_object() ? *call.body : empty;
}

template<typename T>
void reply(const Invoke& call, const Result<T>& result, auto&& to_json)
{
    if (!result)
        return call.resolver.reject(result.error().message());
    call.resolver.resolve(dump(to_json(*result)));
}

void reply_void(const Invoke& call, const Result<void>& result)
{
    if (!result)
        return call.resolver.reject(result.error().message());
    call.resolver.resolve("null");
}

void window_operation(Ops& ops, Invoke& call, std::string_view operation)
{
    auto& app = ops.app();
    if (operation == "get_all_windows") {
        call.resolver.resolve(dump(app.window_labels()));
        return;
    }
    std::string label = call.window_label;
    const auto& args = args_of(call);
    if (auto it = args.find("label"); it != args.end()) {
        if (!it->is_string())
            return call.resolver.reject(invalid_argument_text(call.command, "label", "expected a string"));
        label = it->get<std::string>();
    }
    auto window = app.get_window(label);
    if (!window)
        return call.resolver.reject(fmt::format("window not found: {}", label));
    auto boolean = [](bool b) { return json(b); };
    if (operation == "is_minimized")
        return reply(call, window->is_minimized(), boolean);
    if (operation == "is_maximized")
        return reply(call, window->is_maximized(), boolean);
    if (operation == "is_fullscreen")
        return reply(call, window->is_fullscreen(), boolean);
    if (operation == "is_visible")
        return reply(call, window->is_visible(), boolean);
    if (operation == "is_focused")
        return reply(call, window->is_focused(), boolean);
    if (operation == "scale_factor")
        return reply(call, window->scale_factor(), [](double d) { return json(d); });
    if (operation == "outer_position" || operation == "inner_position")
        return reply(call, window->outer_position(), physical_position);
    if (operation == "inner_size")
        return reply(call, window->inner_size(), physical_size);
    if (operation == "outer_size")
        return reply(call, window->outer_size(), physical_size);
    if (operation == "available_monitors") {
        return reply(call, window->available_monitors(), [](const std::vector<Monitor>& list) {
            json out = json::array();
            for (const auto& m : list)
                out.push_back(monitor_json(m));
            return out;
        });
    }
    if (operation == "current_monitor" || operation == "primary_monitor") {
        return reply(call, window->current_monitor(),
            [](const std::optional<Monitor>& m) { return m ? monitor_json(*m) : json(nullptr); });
    }
    if (operation == "title") {
        for (const auto& config : app.context().windows) {
            if (config.label == label)
                return call.resolver.resolve(json_string(config.title));
        }
        return call.resolver.resolve(json_string(""));
    }
    if (operation == "show")
        return reply_void(call, window->show());
    if (operation == "hide")
        return reply_void(call, window->hide());
    if (operation == "unminimize")
        return reply_void(call, window->unminimize());
    if (operation == "set_focus")
        return reply_void(call, window->set_focus());
    if (operation == "close")
        return reply_void(call, window->close());
    if (operation == "internal_toggle_maximize") {
        auto maximized = window->is_maximized();
        if (maximized && !*maximized)
            return reply_void(call, window->maximize());
        return reply_void(call, window->unminimize());
    }
    call.resolver.reject(not_supported_text("window", operation));
}

std::optional<double> number(const json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

bool flag(const json& args, const char* key, bool fallback)
{
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

void webview_operation(Ops& ops, Invoke& call, std::string_view operation)
{
    const auto& args = args_of(call);
    if (operation == "create_webview_window") {
        auto label = args.find("label");
        if (label == args.end() || !label->is_string())
            return call.resolver.reject(invalid_argument_text(call.command, "label", "expected a string"));
        WebviewOptions options;
        options.label = label->get<std::string>();
        if (auto url = args.find("url"); url != args.end() && url->is_string())
            options.url = url->get<std::string>();
        if (auto title = args.find("title"); title != args.end() && title->is_string())
            options.title = title->get<std::string>();
        options.width = number(args, "width");
        options.height = number(args, "height");
        options.x = number(args, "x");
        options.y = number(args, "y");
        options.min_width = number(args, "minWidth");
        options.min_height = number(args, "minHeight");
        options.resizable = flag(args, "resizable", true);
        options.minimizable = flag(args, "minimizable", true);
        options.maximizable = flag(args, "maximizable", true);
        options.closable = flag(args, "closable", true);
        options.decorations = flag(args, "decorations", true);
        options.focus = flag(args, "focus", true);
        options.visible = flag(args, "visible", true);
        return reply_void(call, ops.create_webview_window(call.window_label, options));
    }
    if (operation == "get_all_webviews") {
        call.resolver.resolve(dump(ops.app().window_labels()));
        return;
    }
    if (operation == "webview_position")
        return window_operation(ops, call, "outer_position");
    if (operation == "webview_size")
        return window_operation(ops, call, "inner_size");
    if (operation == "internal_toggle_devtools") {
        call.resolver.resolve("null");
        return;
    }
    call.resolver.reject(not_supported_text("webview", operation));
}

void event_operation(Ops& ops, Invoke& call, std::string_view operation)
{
    const auto& args = args_of(call);
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = args.find(key);
        if (it == args.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    auto event = text("event");
    if (!event || event->empty())
        return call.resolver.reject(invalid_argument_text(call.command, "event", "expected a string"));
    std::string payload = "null";
    if (auto it = args.find("payload"); it != args.end())
        payload = dump(*it);
    if (operation == "listen") {
        call.resolver.resolve(std::to_string(ops.add_listener(call.window_label, *event)));
        return;
    }
    if (operation == "unlisten") {
        auto id = args.find("eventId");
        if (id == args.end() || !id->is_number_unsigned())
            return call.resolver.reject(invalid_argument_text(call.command, "eventId", "expected a number"));
        ops.remove_listener(call.window_label, id->get<std::uint64_t>());
        call.resolver.resolve("null");
        return;
    }
    if (operation == "emit") {
        ops.app().emit(*event, std::move(payload));
        call.resolver.resolve("null");
        return;
    }
    if (operation == "emit_to") {
        auto target = text("target");
        if (!target)
            return call.resolver.reject(invalid_argument_text(call.command, "target", "expected a string"));
        ops.app().emit_to(*target, *event, std::move(payload));
        call.resolver.resolve("null");
        return;
    }
    call.resolver.reject(not_supported_text("event", operation));
}

void app_operation(Ops& ops, Invoke& call, std::string_view operation)
{
    const auto& context = ops.app().context();
    if (operation == "version")
        return call.resolver.resolve(json_string(context.identity.version));
    if (operation == "name")
        return call.resolver.resolve(json_string(context.identity.product_name));
    if (operation == "identifier")
        return call.resolver.resolve(json_string(context.identity.identifier));
    if (operation == "shell_version")
        return call.resolver.resolve(json_string("1.0.0"));
    if (operation == "bundle_type")
        return call.resolver.resolve("null");
    if (operation == "supports_multiple_windows")
        return call.resolver.resolve("true");
    if (operation == "default_window_icon") {
        if (context.default_window_icon.rgba.empty())
            return call.resolver.resolve("null");
        return call.resolver.resolve(std::to_string(ops.default_window_icon()));
    }
    if (operation == "register_listener" || operation == "remove_listener")
        return call.resolver.resolve("null");
    call.resolver.reject(not_supported_text("app", operation));
}

void image_operation(Ops& ops, Invoke& call, std::string_view operation)
{
    const auto& args = args_of(call);
    auto rid = args.find("rid");
    const auto& icon = ops.app().context().default_window_icon;
    if (operation == "size" || operation == "rgba") {
        if (rid == args.end() || !rid->is_number_unsigned() || icon.rgba.empty()
            || rid->get<std::uint64_t>() != ops.default_window_icon())
            return call.resolver.reject("resource not found");
        if (operation == "size")
            return call.resolver.resolve(dump(json { { "width", icon.width }, { "height", icon.height } }));
        return call.resolver.resolve(dump(json(std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()))));
    }
    call.resolver.reject(not_supported_text("image", operation));
}

void reply_text(Invoke& call, const Result<std::string>& result)
{
    if (!result)
        return call.resolver.reject(result.error().message());
    call.resolver.resolve(*result);
}

}

void run_operation(Ops& ops, Invoke& call, std::string_view group, std::string_view operation)
{
    static constexpr std::array<std::string_view, 6> plugin_groups { "opener", "updater", "process", "os", "http",
        "store" };
    for (auto name : plugin_groups) {
        if (group == name && !ops.plugin_registered(name))
            return call.resolver.reject(fmt::format("plugin {} not found", group));
    }
    const auto& args = args_of(call);
    if (group == "window")
        return window_operation(ops, call, operation);
    if (group == "webview")
        return webview_operation(ops, call, operation);
    if (group == "event")
        return event_operation(ops, call, operation);
    if (group == "app")
        return app_operation(ops, call, operation);
    if (group == "image")
        return image_operation(ops, call, operation);
    if (group == "os" && operation == "platform")
        return call.resolver.resolve(json_string("linux"));
    if (group == "menu")
        return reply_text(call, ops.menu_call(operation, args, call.window_label));
    if (group == "tray")
        return reply_text(call, ops.tray_call(operation, args, call.window_label));
    if (group == "store")
        return reply_text(call, store_operation(ops.app(), operation, args));
    if (group == "resources" && operation == "close") {
        auto rid = args.find("rid");
        if (rid == args.end() || !rid->is_number_unsigned())
            return call.resolver.reject(invalid_argument_text(call.command, "rid", "expected a number"));
        ops.close_resource(rid->get<std::uint64_t>());
        return call.resolver.resolve("null");
    }
    if (group == "opener")
        return opener_operation(ops, call, operation);
    if (group == "process")
        return process_operation(ops, call, operation);
    if (group == "updater")
        return updater_operation(ops, call, operation);
    if (group == "http")
        return http_operation(ops.app(), call, operation);
    call.resolver.reject(not_supported_text(group, operation));
}

}
