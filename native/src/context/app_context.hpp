#pragma once

#include "platform/shell/context.hpp"

#include <functional>

namespace velto_finder_lib::context {

using AppContext = platform::shell::Context;
using platform::shell::AssetTable;

inline constexpr const char* PRODUCT_NAME = "VELTO Finder";
inline constexpr const char* VERSION = "1.0.4";
inline constexpr const char* IDENTIFIER = "com.velto.finder";
inline constexpr const char* IPC_ORIGIN = "http://ipc.localhost";

// The whole context from built-in literals; throws only if a literal is broken.
AppContext build_app_context(const AssetTable&);

// Builds the context on its own thread with an 8 MiB stack and waits for it.
// A failed start or a failed build ends the process (status 101).
AppContext inner(const AssetTable&);

// As `inner`, with the builder replaceable and the stack size reported (tests).
AppContext inner_with(const AssetTable&, const std::function<AppContext(const AssetTable&)>& build,
    std::size_t* stack_size_seen = nullptr);

}
