/*
 * Looks up the window by label and asks it to close; an unknown label fails with a message naming
 * it.
 */
#include "commands/close_window.hpp"

namespace velto_finder_lib::commands::close_window {

platform::shell::Result<void> close_window(platform::shell::App& app, const std::string& label)
{
    auto window = app.get_window(label);
    if (!window)
        return platform::runtime::Failure { platform::runtime::Error("Window '" + label + "' not found") };
    return window->close();
}

}
