#pragma once

#include "platform/shell/gtk_window.hpp"

#include <webkit2/webkit2.h>

namespace platform::shell {

// Loads the page of `view` again when its web process ends (a crash would
// leave the window grey for good), within ReloadBound's limit; each end is
// logged with the window's label and the reason.
void reload_after_web_process_ends(WebKitWebView* view, const std::shared_ptr<GtkWindowHandle>&);

// The window of `view` is being shown at the user's request: a page given up
// after too many ends is loaded once more.
void reload_if_given_up(WebKitWebView* view, const std::string& label);

}
