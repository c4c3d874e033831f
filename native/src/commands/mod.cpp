#include "commands/mod.hpp"

#include "config/build_settings.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/ipc.hpp"

#include <algorithm>
#include <functional>

namespace velto_finder_lib::commands {

using platform::shell::App;
using platform::shell::Invoke;

namespace {

constexpr const char* TARGET = "velto_finder_lib::commands";

template<typename T>
bool decoded(const Invoke& call, const platform::runtime::Result<T>& value)
{
    if (value)
        return true;
    call.resolver.reject(value.error().message());
    return false;
}

// A command whose body is not part of this build yet.
void unavailable(const Invoke& call)
{
    call.resolver.reject(call.command + " is not available in this build");
}

// Runs a task command on the shell's runtime; the task owns the call.
void spawn(App& app, Invoke call, std::function<void(Invoke&)> body)
{
    auto what = call.command;
    app.runtime().spawn(
        [](Invoke call, std::function<void(Invoke&)> body) -> asio::awaitable<void> {
            try {
                body(call);
            } catch (const std::exception& e) {
                call.resolver.reject(e.what());
            }
            co_return;
        }(std::move(call), std::move(body)),
        what);
}

std::string update_channel(App& app)
{
    const auto& plugins = app.context().plugins_json;
    auto start = plugins.find("https://");
    if (start == std::string::npos)
        return "";
    start += 8;
    auto end = plugins.find_first_of("/:\"", start);
    auto host = plugins.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (host == config::DOWNLOAD_HOST_STABLE)
        return "stable";
    if (host == config::DOWNLOAD_HOST_TESTING)
        return "testing";
    if (host == config::DOWNLOAD_HOST_UNSTABLE)
        return "unstable";
    return host;
}

}

bool handle(App& app, Invoke& call)
{
    const auto& name = call.command;
    if (std::find(COMMAND_NAMES.begin(), COMMAND_NAMES.end(), name) == COMMAND_NAMES.end())
        return false;

    if (name == "watch_devices") {
        spawn(app, call, [](Invoke& call) {
            auto channel = platform::shell::required_channel(call, "onEvent");
            if (!decoded(call, channel))
                return;
            unavailable(call);
        });
        return true;
    }
    if (name == "refresh_devices" || name == "reset_discovery") {
        spawn(app, call, [](Invoke& call) { unavailable(call); });
        return true;
    }
    if (name == "get_scan_range" || name == "list_interfaces") {
        unavailable(call);
        return true;
    }
    if (name == "set_scan_range") {
        auto from = platform::shell::optional_string(call, "from");
        if (!decoded(call, from))
            return true;
        auto to = platform::shell::optional_string(call, "to");
        if (!decoded(call, to))
            return true;
        unavailable(call);
        return true;
    }
    if (name == "set_dock_visible") {
        auto visible = platform::shell::required_bool(call, "visible");
        if (!decoded(call, visible))
            return true;
        auto applied = app.set_activation_policy(
            *visible ? platform::shell::ActivationPolicy::Regular : platform::shell::ActivationPolicy::Accessory);
        if (!applied)
            call.resolver.reject(applied.error().message());
        else
            call.resolver.resolve("null");
        return true;
    }
    if (name == "close_window") {
        auto label = platform::shell::required_string(call, "label");
        if (!decoded(call, label))
            return true;
        auto window = app.get_window(*label);
        if (!window) {
            call.resolver.reject("Window '" + *label + "' not found");
            return true;
        }
        auto closed = window->close();
        if (!closed)
            call.resolver.reject(closed.error().message());
        else
            call.resolver.resolve("null");
        return true;
    }
    if (name == "get_update_channel") {
        call.resolver.resolve(platform::shell::ipc::json_string(update_channel(app)));
        return true;
    }
    platform::log::error(TARGET, "command {} has no entry", name);
    return false;
}

}
