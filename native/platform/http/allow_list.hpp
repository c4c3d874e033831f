#pragma once

// Which URLs the page's HTTP client may reach: patterns "https://host/prefix*"
// matched on the strictly parsed, normalised URL, never on its raw text.

#include "platform/runtime/result.hpp"
#include "platform/url/url.hpp"

#include <span>
#include <string>
#include <string_view>

namespace platform::http {

// The start of the text of every refused URL.
inline constexpr std::string_view REFUSED_TEXT = "url not allowed on the configured scope";

// The URL to send for `text`, or why it is refused: it must parse, use https,
// carry no user info, name no port but 443, spell its host like a pattern's
// (case aside, never with a final dot) and keep its resolved path under that
// pattern's prefix. The URL given back has no port and no fragment.
runtime::Result<url::Url> check_url(std::string_view text, std::span<const std::string> patterns);

}
