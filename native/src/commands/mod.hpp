#pragma once

// The table of native commands the page may call.

#include "platform/shell/app.hpp"

#include <array>
#include <string_view>

namespace velto_finder_lib::commands {

inline constexpr std::array<std::string_view, 9> COMMAND_NAMES {
    "watch_devices",
    "refresh_devices",
    "reset_discovery",
    "get_scan_range",
    "set_scan_range",
    "list_interfaces",
    "set_dock_visible",
    "close_window",
    "get_update_channel",
};

// Takes the call when its name is in the table: inline commands have replied
// when it returns, task commands reply from the shell's runtime. Returns false
// (touching nothing) for any other name.
bool handle(platform::shell::App&, platform::shell::Invoke&);

}
