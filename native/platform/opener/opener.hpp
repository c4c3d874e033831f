#pragma once

// Opens a URL with the user's default handler for its scheme, through GIO:
// the handler's desktop entry is started directly, never through a shell.

#include "platform/runtime/result.hpp"

#include <functional>
#include <string>

namespace platform::opener {

// Starts the launch and calls `done` with its outcome from the calling
// thread's GLib main context, so that context must be running.
void open_url(const std::string& url, std::function<void(runtime::Result<void>)> done);

}
