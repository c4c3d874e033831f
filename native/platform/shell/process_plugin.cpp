// The plugin "process": how this process was started, recorded at start-up,
// and the page's restart.

#include "platform/log/log.hpp"
#include "platform/process/process.hpp"
#include "platform/shell/plugins.hpp"

namespace platform::shell::plugins {

using runtime::Error;
using runtime::Failure;

namespace {

constexpr const char* TARGET = "platform::process";

Result<void> manage_launch(App& app)
{
    auto launch = TRY(process::current_launch());
    if (!app.states().manage(std::make_shared<process::Launch>(std::move(launch))))
        return Failure { Error("process control is already set up") };
    return {};
}

void restart(App& app, Invoke& call)
{
    auto launch = app.try_state<process::Launch>();
    if (!launch)
        return call.resolver.reject("plugin process not found");
    // The executable is checked first, so a restart that could not work is refused while the page
    // can still hear why.
    if (auto ready = process::check_executable(*launch); !ready)
        return call.resolver.reject("Cannot restart: " + ready.error().message());
    log::info(TARGET, "Restarting {}", launch->executable.string());
    // The reply goes out before app.restart() is asked for, so the page hears the answer even
    // though the restart follows.
    call.resolver.resolve("null");
    app.restart();
}

}

void relaunch(App& app)
{
    auto launch = app.try_state<process::Launch>();
    // With no recorded launch there is nothing to exec; reaching the next line means no new
    // process image took over, so either error is fatal.
    auto error = launch ? process::exec(*launch) : Error("process control is not set up");
    fatal("failed to restart the application: " + error.message());
}

Plugin process()
{
    Plugin plugin;
    plugin.name = "process";
    // Setup records the launch when the plugin is registered, so restart and relaunch find it
    // among the states later.
    plugin.setup = manage_launch;
    plugin.operations = { { "restart", restart } };
    return plugin;
}

}
