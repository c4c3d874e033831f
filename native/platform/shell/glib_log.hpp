#pragma once

namespace platform::shell {

// Sends GLib's (and so GTK's and WebKit's) log messages into platform::log,
// the log domain as target ("glib" without one), where the installed log
// filter decides. Once per process.
void route_glib_log();

}
