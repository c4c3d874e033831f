/*
 * Records how the process was started and serves the page's restart from that record.
 * manage_launch stores the launch once among the application's states. process_operation checks
 * the executable and answers the call before asking for the restart. relaunch later replaces the
 * process with the recorded launch, or ends fatally.
 */
#include "platform/log/log.hpp"
#include "platform/process/process.hpp"
#include "platform/shell/ipc.hpp"

namespace platform::shell::ipc {

using runtime::Error;
using runtime::Failure;

namespace {

constexpr const char* TARGET = "platform::process";

}

Result<void> manage_launch(App& app)
{
    auto launch = process::current_launch();
    if (!launch)
        return Failure { launch.error() };
    // manage returns false when a Launch is already held, so a second setup fails instead of
    // replacing the record.
    if (!app.states().manage(std::make_shared<process::Launch>(std::move(*launch))))
        return Failure { Error("process control is already set up") };
    return {};
}

void process_operation(Ops& ops, Invoke& call, std::string_view operation)
{
    if (operation != "restart")
        return call.resolver.reject(not_supported_text("process", operation));
    auto launch = ops.app().try_state<process::Launch>();
    if (!launch)
        return call.resolver.reject("plugin process not found");
    if (auto ready = process::check_executable(*launch); !ready)
        return call.resolver.reject("Cannot restart: " + ready.error().message());
    log::info(TARGET, "Restarting {}", launch->executable.string());
    call.resolver.resolve("null");
    (void)ops.restart();
}

void relaunch(App& app)
{
    auto launch = app.try_state<process::Launch>();
    auto error = launch ? process::exec(*launch) : Error("process control is not set up");
    fatal("failed to restart the application: " + error.message());
}

}
