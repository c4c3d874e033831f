#pragma once

// `document.cookie` for the pages of the application's own origin. WebKitGTK
// stores no cookies for a custom scheme, so every such page gets a
// `document.cookie` over the shell's one session jar: writes change the
// page's copy at once and go to the jar, which hands its contents to every
// open page and to every page loaded later. Other origins keep WebKit's own
// cookies. Main thread only.

#include "platform/shell/gtk_window.hpp"

#include <webkit2/webkit2.h>

#include <memory>

namespace platform::shell {

// Gives the pages of one window's `content` the jar shared by all views of `web_context`.
void share_cookie_jar(WebKitWebContext* web_context, WebKitUserContentManager* content,
    const std::shared_ptr<GtkWindowHandle>& window);

}
