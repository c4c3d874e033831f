#pragma once

// Which shell operations ("plugin:<group>|<operation>") a page may call, from
// which windows, and within which URL scopes.

#include "platform/runtime/result.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

struct Operation {
    std::string_view group;
    std::string_view name;
};

struct PermissionGrant {
    std::vector<Operation> allowed;
    // Glob patterns of window labels every allowed operation is granted to.
    std::vector<std::string> windows;
    // URL patterns ("https://host/kiv/*") the page's HTTP client may fetch;
    // platform::http::check_url applies them.
    std::vector<std::string> http_allow;
    // URL patterns ("https://*") the opener may open.
    std::vector<std::string> opener_allow;
};

// The error text of every refused operation.
std::string not_allowed_text(std::string_view group, std::string_view operation);
// The error text of any call from a page that is not the application's own.
inline constexpr std::string_view FOREIGN_ORIGIN_TEXT = "calls are only accepted from the application's own pages";

// Splits "plugin:<group>|<operation>"; false for any other command name.
bool split_plugin_command(std::string_view command, std::string_view& group, std::string_view& operation);

runtime::Result<void> check_permission(const PermissionGrant&, std::string_view window_label, std::string_view group,
    std::string_view operation);

// True when the URL's scheme is one of the opener patterns' schemes.
bool opener_url_allowed(const PermissionGrant&, std::string_view url);

}
