#pragma once

// The application's own origin: the custom scheme its pages are served from,
// and which addresses belong to it.

#include "platform/runtime/result.hpp"

#include <string>
#include <string_view>

namespace platform::shell {

inline constexpr const char* APP_SCHEME = "velto";
inline constexpr std::string_view APP_ORIGIN = "velto://app";

// True for the origin itself and every address below it.
bool is_own_uri(const char* uri);

// A page of the application's own origin as the path to load ("index.html"
// becomes "/index.html", "" becomes "/"); an address of any other origin or
// scheme is refused. Query and fragment are the page's own.
runtime::Result<std::string> own_page_path(std::string_view url);

}
