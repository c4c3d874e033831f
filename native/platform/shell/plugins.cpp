/*
 * Builds plugin descriptions. os answers one fixed platform name. single_instance ties a claim,
 * taken earlier through claim_single_instance, to the app. Its setup stores the claim as HeldClaim
 * state and passes the arguments and working directory of a later launch to the callback as a task
 * on the runtime's context. Its event hook releases the claim on Exit, and only when setup stored
 * it.
 */
#include "platform/shell/plugins.hpp"

#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/ipc.hpp"
#include "platform/single_instance/single_instance.hpp"

#include <asio/post.hpp>

#include <unistd.h>

namespace platform::shell::plugins {

using runtime::Error;
using runtime::Failure;

namespace {

Plugin named(std::string name)
{
    Plugin plugin;
    plugin.name = std::move(name);
    return plugin;
}

// The claim of the running instance, given up at exit.
struct HeldClaim {
    std::shared_ptr<single_instance::Instance> instance;
};

}

Plugin os()
{
    auto plugin = named("os");
    plugin.operations = {
        { "platform", [](App&, Invoke& call) { call.resolver.resolve(ipc::json_string("linux")); } },
    };
    return plugin;
}

SingleInstanceClaim claim_single_instance(const std::string& identifier)
{
    auto folder = TRY(single_instance::default_folder());
    char cwd[4096] = {};
    // When getcwd fails, for example on a path longer than the buffer, the directory is sent empty
    // and the claim still goes ahead.
    std::string directory = getcwd(cwd, sizeof cwd) ? cwd : "";
    return single_instance::claim(folder, identifier, {}, directory, nullptr);
}

Plugin single_instance(std::shared_ptr<single_instance::Instance> instance, SingleInstanceCallback callback)
{
    auto plugin = named("single-instance");
    plugin.setup = [instance, callback](App& app) -> Result<void> {
        if (!instance)
            return Failure { Error("no single-instance claim") };
        // manage returning false means a HeldClaim is already held, so setup fails instead of
        // holding two claims.
        if (!app.states().manage(std::make_shared<HeldClaim>(HeldClaim { instance })))
            return Failure { Error("single-instance handling is already registered") };
        instance->set_callback([&app, callback](std::vector<std::string> args, std::string cwd) {
            // A task of its own, so the listener is free at once: giving up the claim at
            // exit joins the listener, and must not wait on window work in flight.
            asio::post(app.runtime().context(), [&app, callback, args = std::move(args), cwd = std::move(cwd)] {
                // An exception from a posted asio handler would leave the context's run call, so
                // callback errors are logged here.
                try {
                    callback(app, args, cwd);
                } catch (const std::exception& e) {
                    log::error("platform::shell", "single-instance callback failed: {}", e.what());
                }
            });
        });
        return {};
    };
    plugin.on_event = [](App& app, const RunEvent& event) {
        if (event.kind != RunEvent::Kind::Exit)
            return;
        // Nothing is released when setup never stored a claim.
        if (auto claim = app.try_state<HeldClaim>(); claim && claim->instance)
            claim->instance->release();
    };
    return plugin;
}

}
