#include "commands/dock.hpp"

#include "platform/log/log.hpp"

#include <chrono>
#include <system_error>
#include <thread>

namespace velto_finder_lib::commands::dock {

using platform::shell::ActivationPolicy;
using platform::shell::App;

platform::shell::Result<void> set_dock_visible(App& app, bool visible)
{
    platform::log::debug(TARGET, "Dock visibility set to {}", visible);
    auto applied = app.set_activation_policy(visible ? ActivationPolicy::Regular : ActivationPolicy::Accessory);
    if (!applied)
        return applied;
    if (!visible)
        return {};
    try {
        std::thread([&app] { restore_dock_icon(app); }).detach();
    } catch (const std::system_error&) {
        platform::shell::fatal("failed to spawn thread");
    }
    return {};
}

void restore_dock_icon(App& app)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    app.run_on_main_thread([&app] {
        if (!app.is_main_thread())
            return;
        if (!app.set_app_icon_png(dock_icon_png()))
            platform::log::warn(TARGET, "Dock icon PNG could not be decoded");
    });
}

}
