#include "platform/shell/origin.hpp"

namespace platform::shell {

bool is_own_uri(const char* uri)
{
    if (!uri)
        return false;
    std::string_view text(uri);
    return text.starts_with(APP_ORIGIN) && (text.size() == APP_ORIGIN.size() || text[APP_ORIGIN.size()] == '/');
}

runtime::Result<std::string> own_page_path(std::string_view url)
{
    if (url.empty())
        return std::string("/");
    // Query and fragment may carry any text (an address to show); they cannot leave the origin.
    auto path = url.substr(0, url.find_first_of("?#"));
    // A scheme ("https:", "javascript:") before the path, or a network path.
    bool names_scheme = path.find(':') < path.find('/');
    if (path.find("://") != std::string_view::npos || path.starts_with("//") || names_scheme)
        return runtime::Failure { runtime::Error("a window can only show the application's own pages") };
    if (url.front() == '/')
        return std::string(url);
    return "/" + std::string(url);
}

}
