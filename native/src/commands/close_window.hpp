#pragma once

#include "platform/shell/app.hpp"

#include <string>

namespace velto_finder_lib::commands::close_window {

inline constexpr const char* TARGET = "velto_finder_lib::commands::close_window";

// Asks the window to close as its close button would (its page may veto it);
// does not wait for it to be gone.
platform::shell::Result<void> close_window(platform::shell::App&, const std::string& label);

}
