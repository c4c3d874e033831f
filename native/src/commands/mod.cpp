/*
 * Dispatches the page's native commands by name. handle answers simple commands inline and hands
 * discovery commands to coroutine tasks on the shell's runtime, each owning a copy of the call.
 * Shared helpers turn argument decoding, managed-state lookup and results into resolve or reject.
 * When decoded returns false or managed returns empty, the call has already been rejected, so
 * callers only return.
 */
#include "commands/mod.hpp"

#include "commands/close_window.hpp"
#include "commands/dock.hpp"
#include "commands/interfaces.hpp"
#include "commands/update_channel.hpp"
#include "commands/watch_devices.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/ipc.hpp"

#include <algorithm>
#include <functional>
#include <optional>

namespace velto_finder_lib::commands {

using platform::shell::App;
using platform::shell::Invoke;

namespace {

constexpr const char* TARGET = "velto_finder_lib::commands";

template<typename T, typename E>
bool decoded(const Invoke& call, const platform::runtime::Result<T, E>& value)
{
    if (value)
        return true;
    // The decoder's error text is sent to the page unchanged.
    call.resolver.reject(value.error().message());
    return false;
}

// A managed value, or the shell's rejection naming its key.
template<typename T>
std::shared_ptr<T> managed(App& app, const Invoke& call, std::string_view key)
{
    // An empty pointer means the state was never registered with the app.
    auto value = app.try_state<T>();
    if (!value)
        call.resolver.reject(platform::shell::state_not_managed_text(call.command, key));
    return value;
}

struct DiscoveryState {
    std::shared_ptr<BrowseClient> client;
    std::shared_ptr<ServiceRegistry> registry;
    std::shared_ptr<DiscoveryGeneration> generation;
    std::shared_ptr<ScanRange> range;
};

enum class WithRange {
    No,
    Yes,
};

// The discovery values in argument order; the first one missing rejects the call.
std::optional<DiscoveryState> discovery_state(App& app, const Invoke& call, WithRange with_range)
{
    DiscoveryState state;
    // Lookups stop at the first missing value, so only that key is named in the rejection.
    if (!(state.client = managed<BrowseClient>(app, call, "client")))
        return std::nullopt;
    if (!(state.registry = managed<ServiceRegistry>(app, call, "registry")))
        return std::nullopt;
    if (!(state.generation = managed<DiscoveryGeneration>(app, call, "generation")))
        return std::nullopt;
    // Reset never reads the range, so WithRange::No skips that lookup.
    if (with_range == WithRange::Yes && !(state.range = managed<ScanRange>(app, call, "range")))
        return std::nullopt;
    return state;
}

template<typename T>
void reply(const Invoke& call, const Result<T>& result, const std::function<std::string(const T&)>& to_json)
{
    if (!result)
        return call.resolver.reject(result.error().message());
    call.resolver.resolve(to_json(*result));
}

// A body without a value answers null; both error kinds carry their text.
template<typename E>
void reply(const Invoke& call, const platform::runtime::Result<void, E>& result)
{
    if (!result)
        return call.resolver.reject(result.error().message());
    // "null" is the JSON literal the page receives for a command with no value.
    call.resolver.resolve("null");
}

// Sends a generation number as JSON number text; it takes a const reference to fit reply's to_json
// signature.
std::string number(const std::uint64_t& value)
{
    return std::to_string(value);
}

// Runs a task command on the shell's runtime; the task owns the call.
void spawn(App& app, Invoke call, std::function<asio::awaitable<void>(App&, Invoke&)> body)
{
    // The name is copied first: call is moved into the coroutine in the same expression, and
    // argument evaluation order is unspecified.
    auto what = call.command;
    app.runtime().spawn(
        [](App& app, Invoke call, std::function<asio::awaitable<void>(App&, Invoke&)> body) -> asio::awaitable<void> {
            try {
                co_await body(app, call);
            } catch (const std::exception& e) {
                // An exception thrown by a task body becomes a rejection carrying its text.
                call.resolver.reject(e.what());
            }
        }(app, std::move(call), std::move(body)),
        what);
}

asio::awaitable<void> watch(App& app, Invoke& call)
{
    // The channel argument is decoded before any state lookup, so a bad argument rejects first.
    auto channel = platform::shell::required_channel(call, "onEvent");
    if (!decoded(call, channel))
        co_return;
    auto state = discovery_state(app, call, WithRange::Yes);
    if (!state)
        co_return;
    auto result = co_await watch_devices::watch_devices(
        *channel, *state->client, *state->registry, *state->generation, *state->range);
    reply(call, result);
}

asio::awaitable<void> refresh(App& app, Invoke& call)
{
    auto state = discovery_state(app, call, WithRange::Yes);
    if (!state)
        co_return;
    refresh_devices::RefreshEnvironment environment;
    // The shell outlives every task: a handle that owns nothing.
    environment.emitter = std::shared_ptr<platform::shell::Emitter>(std::shared_ptr<platform::shell::Emitter>(), &app);
    // Sweeps run detached under the task name "sweep", apart from the refresh task.
    environment.spawn = [&runtime = app.runtime()](asio::awaitable<void> sweep) { runtime.spawn(std::move(sweep), "sweep"); };
    reply<std::uint64_t>(call, refresh_devices::refresh_devices(
        environment, *state->client, *state->registry, *state->generation, *state->range), number);
    // With no co_await in the body, this co_return is what makes the function a coroutine
    // returning an awaitable.
    co_return;
}

asio::awaitable<void> reset(App& app, Invoke& call)
{
    auto state = discovery_state(app, call, WithRange::No);
    if (!state)
        co_return;
    reply<std::uint64_t>(
        call, reset_discovery::reset_discovery(*state->client, *state->registry, *state->generation), number);
    co_return;
}

void dock_visibility_call(App& app, Invoke& call)
{
    auto visible = platform::shell::required_bool(call, "visible");
    if (!decoded(call, visible))
        return;
    reply(call, dock::set_dock_visible(app, *visible));
}

void close_window_call(App& app, Invoke& call)
{
    auto label = platform::shell::required_string(call, "label");
    if (!decoded(call, label))
        return;
    reply(call, close_window::close_window(app, *label));
}

}

bool handle(App& app, Invoke& call)
{
    const auto& name = call.command;
    // Any name outside the table returns false before any argument or state is read.
    if (std::find(COMMAND_NAMES.begin(), COMMAND_NAMES.end(), name) == COMMAND_NAMES.end())
        return false;

    if (name == "watch_devices") {
        // call is copied into the task here, and the task replies through that copy.
        spawn(app, call, watch);
    } else if (name == "refresh_devices") {
        spawn(app, call, refresh);
    } else if (name == "reset_discovery") {
        spawn(app, call, reset);
    } else if (name == "get_scan_range") {
        if (auto range = managed<ScanRange>(app, call, "range")) {
            reply<std::optional<platform::net::Ipv4Range>>(
                call, refresh_devices::get_scan_range(*range), refresh_devices::scan_range_to_json);
        }
    } else if (name == "set_scan_range") {
        // Both bounds are optional. A decoding failure rejects the call but still returns true,
        // because the call was taken.
        auto from = platform::shell::optional_string(call, "from");
        if (!decoded(call, from))
            return true;
        auto to = platform::shell::optional_string(call, "to");
        if (!decoded(call, to))
            return true;
        if (auto range = managed<ScanRange>(app, call, "range"))
            reply(call, refresh_devices::set_scan_range(app, *range, std::move(*from), std::move(*to)));
    } else if (name == "list_interfaces") {
        reply<std::vector<interfaces::NetworkInterface>>(
            call, interfaces::list_interfaces(), [](const auto& list) { return interfaces::to_json(list); });
    } else if (name == "set_dock_visible") {
        dock_visibility_call(app, call);
    } else if (name == "close_window") {
        close_window_call(app, call);
    } else if (name == "get_update_channel") {
        // The channel is always a string, possibly "", so this branch never rejects.
        call.resolver.resolve(platform::shell::ipc::json_string(update_channel::get_update_channel(app)));
    } else {
        // A name in the table without a branch here ends up in this log line, so the table and the
        // branches must be changed together.
        platform::log::error(TARGET, "command {} has no entry", name);
        return false;
    }
    return true;
}

}
