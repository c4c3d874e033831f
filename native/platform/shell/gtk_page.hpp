#pragma once

// The page's side of the shell: its calls coming in, their replies, and the
// events and channel messages going out to it. Main thread only, except where
// said.

#include "platform/shell/app.hpp"
#include "platform/shell/gtk_window.hpp"
#include "platform/shell/operations.hpp"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace platform::shell {

// The event a page listens for when it wants to decide about closing its window.
inline constexpr const char* CLOSE_REQUESTED_EVENT = "shell://close-requested";
// Sent to a window's own page when the window gains (true) or loses (false) the focus.
inline constexpr const char* FOCUS_CHANGED_EVENT = "shell://focus-changed";

// Runs a script in the page; `done` learns whether it evaluated to true.
void evaluate(WebKitWebView*, const std::string& script, std::function<void(bool)> done = {});

// The script that hands an event to the page's bridge.
std::string event_script(std::string_view event, std::string_view payload_json);

// Where the page's calls go once they have passed the origin check.
struct PageCallRoutes {
    App& app;
    const PermissionGrant& grant;
    const OperationTable& operations;
    const InvokeHandler& commands;
};

// One call from the page of `window`: checked, decoded and handed on; the
// reply goes back to the page that made it, unless it has gone or reloaded.
void handle_page_call(const PageCallRoutes&, GtkWindowHandle& window, JSCValue* message, WebKitScriptMessageReply*);

}
