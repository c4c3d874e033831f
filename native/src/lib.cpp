#include "lib.hpp"

#include "commands/dock.hpp"
#include "commands/command_table.hpp"
#include "context/app_context.hpp"
#include "context/assets.hpp"
#include "logging.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/ipc.hpp"
#include "platform/shell/plugins.hpp"
#include "mdns/client.hpp"
#include "window_state.hpp"

#include <cstdio>
#include <memory>

namespace velto_finder_lib {

using namespace platform::shell;

namespace {

// The application's own runtime stands for the whole start-up, which runs on
// the main thread, where the shell's event loop has to be made; nothing is
// ever spawned on it. Commands, sweeps and the browse's event task run on the
// shell's own runtime, whose workers may be held up (see SHELL_MIN_WORKERS).
constexpr std::size_t RUNTIME_WORKERS = 2;
// The product slug; a thread name holds at most 15 bytes.
constexpr const char* RUNTIME_THREAD_NAME = "velto-finder-rt";

// Before anything else is built, so that a launch that hands over never
// shows a window. Ends the process when another instance holds the claim
// but does not answer: running anyway would make two instances.
plugins::SingleInstanceClaim claim_or_stop()
{
    auto claim = plugins::claim_single_instance(context::IDENTIFIER);
    if (!claim && claim.error().kind() == platform::single_instance::ClaimError::Kind::no_answer)
        platform::runtime::fatal("VELTO Finder is already running but does not answer (" + claim.error().message()
            + "); not starting a second instance");
    return claim;
}

std::shared_ptr<platform::runtime::Runtime> make_runtime()
{
    try {
        return std::make_shared<platform::runtime::Runtime>(RUNTIME_WORKERS, RUNTIME_THREAD_NAME);
    } catch (const std::exception& e) {
        platform::runtime::fatal(std::string("failed to create the async runtime: ") + e.what());
    }
}

}

void show_main_window(App& app)
{
    (void)commands::dock::set_dock_visible(app, true);
    auto window = app.get_window("main");
    if (!window) {
        platform::log::warn(LOG_TARGET, "Asked to show the main window, but there is none");
        return;
    }
    platform::log::info(LOG_TARGET, "Showing the main window");
    if (auto shown = window->show(); !shown)
        platform::log::warn(LOG_TARGET, "Failed to show the main window: {}", shown.error().message());
    if (auto minimized = window->is_minimized(); minimized && *minimized) {
        if (auto restored = window->unminimize(); !restored)
            platform::log::warn(LOG_TARGET, "Failed to unminimize the main window: {}", restored.error().message());
    }
    if (auto focused = window->set_focus(); !focused)
        platform::log::warn(LOG_TARGET, "Failed to focus the main window: {}", focused.error().message());
}

void on_menu_event(App& app, const MenuEvent& event)
{
    std::string id = event.id;
    platform::log::info(LOG_TARGET, "Menu item clicked: {}", id);
    if (id == "quit") {
        app.exit(0);
        return;
    }
    if (app.get_window("main"))
        app.emit("menu-item-click", ipc::json_string(id));
}

void on_tray_event(App& app, const TrayIconEvent& event)
{
    if (event.kind != TrayIconEvent::Kind::Click)
        return;
    platform::log::info(LOG_TARGET, "Tray clicked: button={}, state={}", to_string(event.button),
        to_string(event.button_state));
    if (event.button == MouseButton::Left && event.button_state == MouseButtonState::Up)
        show_main_window(app);
}

void on_second_instance(App& app, std::vector<std::string>, std::string)
{
    show_main_window(app);
}

platform::shell::Result<void> setup(App& app, std::shared_ptr<platform::single_instance::Instance> claim)
{
    // Without it the application simply runs without hand-over.
    if (claim)
        (void)app.add_plugin(plugins::single_instance(std::move(claim), on_second_instance));
    return {};
}

void on_run_event(App& app, const RunEvent& event)
{
    switch (event.kind) {
    case RunEvent::Kind::Reopen:
        show_main_window(app);
        break;
    case RunEvent::Kind::Exit:
        logging::shut_down(app);
        break;
    default:
        break;
    }
}

bool configure(Builder& builder, std::shared_ptr<platform::single_instance::Instance> claim)
{
    auto registry = commands::ServiceRegistry();
    auto generation = commands::DiscoveryGeneration();
    auto client = mdns::client::MdnsClient::create(registry, *builder.runtime());
    if (!client) {
        platform::log::error(LOG_TARGET, "Failed to initialize MdnsClient: {}", client.error().message());
        std::fprintf(stderr, "Failed to initialize MdnsClient: %s\n", client.error().message().c_str());
        return false;
    }
    platform::log::debug(LOG_TARGET, "MdnsClient initialized successfully");

    builder.on_menu_event(on_menu_event).on_tray_icon_event(on_tray_event).setup([claim](App& app) {
        return setup(app, claim);
    });

    builder.plugin(logging::plugin())
        .plugin(plugins::opener())
        .plugin(plugins::updater())
        .plugin(plugins::process())
        .plugin(plugins::os())
        .plugin(plugins::http())
        .plugin(plugins::store())
        .plugin(window_state::init());

    builder.manage(std::make_shared<commands::BrowseClient>(std::move(*client)))
        .manage(std::make_shared<commands::ServiceRegistry>(registry))
        .manage(std::make_shared<commands::DiscoveryGeneration>(generation))
        .manage(std::make_shared<commands::ScanRange>());

    builder.invoke_handler(commands::handle);
    return true;
}

namespace {

void start_up()
{
    auto claim = claim_or_stop();
    // Handed over: the running instance shows its window; this launch ends with status 0.
    if (claim && claim->outcome == platform::single_instance::Outcome::handed_over)
        return;
    std::shared_ptr<platform::single_instance::Instance> instance;
    if (claim)
        instance = std::move(claim->instance);

    Builder builder;
    if (!configure(builder, std::move(instance)))
        return;

    auto assets = context::embedded_asset_table();
    auto app_context = context::inner(assets);

    auto app = build_desktop(std::move(builder), std::move(app_context));
    if (!app)
        platform::runtime::fatal("error while building the application: " + app.error().message());
    (*app)->run(on_run_event);
}

}

void run()
{
    // Kept until start-up returns, which it does only when it stops early.
    auto runtime = make_runtime();
    start_up();
}

}
