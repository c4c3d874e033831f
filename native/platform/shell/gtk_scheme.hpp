#pragma once

// Serving the application's pages: the custom scheme, registered as secure,
// answers from the asset table, and every HTML page carries its
// content-security policy.

#include "platform/shell/context.hpp"

#include <webkit2/webkit2.h>

namespace platform::shell {

// `context` must outlive the web context.
void register_app_scheme(WebKitWebContext*, const Context& context);

}
