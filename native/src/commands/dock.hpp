#pragma once

// Switches the application between having a dock icon (Regular) and none
// (Accessory); on Linux that is whether its windows show in the taskbar.

#include "platform/shell/app.hpp"

#include <chrono>
#include <cstdint>
#include <span>

namespace velto_finder_lib::commands::dock {

inline constexpr const char* TARGET = "velto_finder_lib::commands::dock";
// The icon goes back on once the dock has taken the policy change.
inline constexpr std::chrono::milliseconds ICON_RESTORE_DELAY { 200 };

// Fails with the shell's text when the policy cannot be changed. Making the
// icon visible puts the application's icon image back ICON_RESTORE_DELAY later.
platform::shell::Result<void> set_dock_visible(platform::shell::App&, bool visible);

// Sets the icon image on the main thread, ICON_RESTORE_DELAY from now.
void restore_dock_icon(platform::shell::App&);

// The application's icon as PNG (256 x 256 RGBA): the logo's picture of that size.
std::span<const std::uint8_t> dock_icon_png();

}
