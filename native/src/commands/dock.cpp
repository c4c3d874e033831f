/*
 * Shows or hides the dock icon by switching the activation policy, and on showing re-applies the
 * 256-pixel logo on the main thread after ICON_RESTORE_DELAY.
 */
#include "commands/dock.hpp"

#include "context/logo.hpp"
#include "platform/log/log.hpp"

namespace velto_finder_lib::commands::dock {

using platform::shell::ActivationPolicy;
using platform::shell::App;

platform::shell::Result<void> set_dock_visible(App& app, bool visible)
{
    platform::log::debug(TARGET, "Dock visibility set to {}", visible);
    // A failed policy change returns early, so the icon is not restored.
    TRY(app.set_activation_policy(visible ? ActivationPolicy::Regular : ActivationPolicy::Accessory));
    if (visible)
        restore_dock_icon(app);
    return {};
}

void restore_dock_icon(App& app)
{
    app.run_on_main_thread(
        [&app] {
            if (!app.is_main_thread())
                return;
            if (!app.set_app_icon_png(dock_icon_png()))
                platform::log::warn(TARGET, "Dock icon PNG could not be decoded");
        },
        ICON_RESTORE_DELAY);
}

std::span<const std::uint8_t> dock_icon_png()
{
    for (const auto& icon : context::logo_pngs()) {
        // Yields an empty span when no 256 logo exists.
        if (icon.size == 256)
            return icon.png;
    }
    return {};
}

}
