/*
 * Dispatches calls from the page to native commands by name. handle searches a static table of
 * nine entries. Inline entries decode arguments, fetch managed state and reply before returning,
 * while task entries spawn a coroutine on the runtime that holds its own copy of the call. Helpers
 * such as decoded, managed and discovery_state reject the call themselves when they fail and
 * return an empty value, so each handler just stops. Any exception escaping a task body becomes a
 * rejection.
 */
#include "commands/command_table.hpp"

#include "commands/close_window.hpp"
#include "commands/dock.hpp"
#include "commands/interfaces.hpp"
#include "commands/update_channel.hpp"
#include "commands/watch_devices.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/ipc.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

namespace velto_finder_lib::commands {

using platform::shell::App;
using platform::shell::Invoke;
using platform::shell::reply;

namespace {

struct Command {
    std::string_view name;
    // Decodes the call's arguments, fetches the managed values and runs the
    // body: at once (an inline command) or as a task on the runtime.
    platform::shell::CallHandler run;
};

// The decoded value, or the call rejected with the decoding's text.
template<typename T>
std::optional<T> decoded(const Invoke& call, platform::runtime::Result<T> value)
{
    // Rejecting here means the caller must not reply again; the empty optional tells it to stop.
    if (!value) {
        call.resolver.reject(value.error().message());
        return std::nullopt;
    }
    return std::move(*value);
}

// A managed value, or the shell's rejection naming its key.
template<typename T>
std::shared_ptr<T> managed(App& app, const Invoke& call, std::string_view key)
{
    // A null pointer comes back after the call has been rejected with text naming the command and
    // key.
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

// reset_discovery needs no scan range, so No skips that lookup.
enum class WithRange {
    No,
    Yes,
};

// The discovery values in argument order; the first one missing rejects the call.
std::optional<DiscoveryState> discovery_state(App& app, const Invoke& call, WithRange with_range)
{
    // Checked in the order client, registry, generation, range; returning at the first missing one
    // means only that key is named in the rejection.
    DiscoveryState state;
    if (!(state.client = managed<BrowseClient>(app, call, "client")))
        return std::nullopt;
    if (!(state.registry = managed<ServiceRegistry>(app, call, "registry")))
        return std::nullopt;
    if (!(state.generation = managed<DiscoveryGeneration>(app, call, "generation")))
        return std::nullopt;
    if (with_range == WithRange::Yes && !(state.range = managed<ScanRange>(app, call, "range")))
        return std::nullopt;
    return state;
}

// Converts a numeric result to its decimal text for reply.
std::string number(std::uint64_t value)
{
    return std::to_string(value);
}

using TaskBody = asio::awaitable<void> (*)(App&, Invoke&);

// A task command: taken at once, run on the runtime, which owns the call.
platform::shell::CallHandler task(TaskBody body)
{
    return [body](App& app, Invoke& call) {
        // Copied before the call is handed to the coroutine, to name the spawned task.
        auto what = call.command;
        app.runtime().spawn(
            [](App& app, Invoke call, TaskBody body) -> asio::awaitable<void> {
                // An exception from the body becomes a rejection carrying its what() text.
                try {
                    co_await body(app, call);
                } catch (const std::exception& e) {
                    call.resolver.reject(e.what());
                }
            }(app, call, body),
            what);
    };
}

asio::awaitable<void> watch_call(App& app, Invoke& call)
{
    // The onEvent channel is decoded before any managed value is looked up, so a bad argument is
    // reported first.
    auto channel = decoded(call, platform::shell::required_channel(call, "onEvent"));
    if (!channel)
        co_return;
    auto state = discovery_state(app, call, WithRange::Yes);
    if (!state)
        co_return;
    auto result = co_await watch_devices::watch_devices(
        *channel, *state->client, *state->registry, *state->generation, *state->range);
    reply(call.resolver, result);
}

asio::awaitable<void> refresh_call(App& app, Invoke& call)
{
    auto state = discovery_state(app, call, WithRange::Yes);
    if (!state)
        co_return;
    refresh_devices::RefreshEnvironment environment;
    // The shell outlives every task: a handle that owns nothing.
    environment.emitter = std::shared_ptr<platform::shell::Emitter>(std::shared_ptr<platform::shell::Emitter>(), &app);
    // Sweeps are spawned on the same runtime under the name "sweep"; the runtime is captured by
    // reference.
    environment.spawn = [&runtime = app.runtime()](asio::awaitable<void> sweep) { runtime.spawn(std::move(sweep), "sweep"); };
    reply(call.resolver,
        refresh_devices::refresh_devices(environment, *state->client, *state->registry, *state->generation, *state->range),
        number);
}

asio::awaitable<void> reset_call(App& app, Invoke& call)
{
    auto state = discovery_state(app, call, WithRange::No);
    if (!state)
        co_return;
    reply(call.resolver, reset_discovery::reset_discovery(*state->client, *state->registry, *state->generation), number);
    co_return;
}

void get_scan_range_call(App& app, Invoke& call)
{
    if (auto range = managed<ScanRange>(app, call, "range"))
        reply(call.resolver, refresh_devices::get_scan_range(*range), refresh_devices::scan_range_to_json);
}

void set_scan_range_call(App& app, Invoke& call)
{
    // Both bounds are decoded before the range is fetched; either one failing rejects the call.
    auto from = decoded(call, platform::shell::optional_string(call, "from"));
    if (!from)
        return;
    auto to = decoded(call, platform::shell::optional_string(call, "to"));
    if (!to)
        return;
    if (auto range = managed<ScanRange>(app, call, "range"))
        reply(call.resolver, refresh_devices::set_scan_range(app, *range, std::move(*from), std::move(*to)));
}

void list_interfaces_call(App&, Invoke& call)
{
    reply(call.resolver, interfaces::list_interfaces(),
        [](const std::vector<interfaces::NetworkInterface>& list) { return interfaces::to_json(list); });
}

void set_dock_visible_call(App& app, Invoke& call)
{
    if (auto visible = decoded(call, platform::shell::required_bool(call, "visible")))
        reply(call.resolver, dock::set_dock_visible(app, *visible));
}

void close_window_call(App& app, Invoke& call)
{
    if (auto label = decoded(call, platform::shell::required_string(call, "label")))
        reply(call.resolver, close_window::close_window(app, *label));
}

void get_update_channel_call(App& app, Invoke& call)
{
    // Always resolves; the channel is sent as a JSON string.
    call.resolver.resolve(platform::shell::ipc::json_string(update_channel::get_update_channel(app)));
}

// Every native command, by name.
const std::array<Command, 9>& command_table()
{
    // Built once, on the first call; the array size must equal the number of entries.
    static const std::array<Command, 9> commands { {
        { "watch_devices", task(watch_call) },
        { "refresh_devices", task(refresh_call) },
        { "reset_discovery", task(reset_call) },
        { "get_scan_range", get_scan_range_call },
        { "set_scan_range", set_scan_range_call },
        { "list_interfaces", list_interfaces_call },
        { "set_dock_visible", set_dock_visible_call },
        { "close_window", close_window_call },
        { "get_update_channel", get_update_channel_call },
    } };
    return commands;
}

}

bool handle(App& app, Invoke& call)
{
    const auto& commands = command_table();
    // Linear search by exact name, so a second entry with the same name would never be reached.
    auto command = std::find_if(commands.begin(), commands.end(), [&](const Command& c) { return c.name == call.command; });
    if (command == commands.end())
        return false;
    // Returns true whether or not the command later succeeds, since the handler or its task
    // replies.
    command->run(app, call);
    return true;
}

}
