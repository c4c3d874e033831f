#pragma once

#include "platform/shell/gtk_window.hpp"

#include <webkit2/webkit2.h>

namespace platform::shell {

// Makes the webview of one window: the bridge's message handler and the
// window's metadata for the page, navigation kept on the application's
// origin, links for new windows handed to the window's hooks. Views made
// with `related` (the first view) share its web process.
WebKitWebView* create_webview(const std::shared_ptr<GtkWindowHandle>&, WebKitWebContext*, WebKitWebView* related);

// Whether a GPU can render; the webviews paint without compositing where none can.
bool has_render_node();

}
