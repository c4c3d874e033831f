/*
 * Decides which page calls are allowed. split_plugin_command takes a command name apart, and
 * check_permission needs both an exact entry for the pair in the grant and a window-label glob
 * match. opener_url_allowed compares a URL's scheme and the fixed prefix of each opener pattern.
 * Refusal texts shorten the names the page chose with name_text.
 */
#include "platform/shell/permission.hpp"
#include "platform/shell/name_text.hpp"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>

namespace platform::shell {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    // tolower gets unsigned char values, since passing a negative char is undefined; only ASCII
    // letters change.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool label_matches(const std::vector<std::string>& patterns, std::string_view label)
{
    std::string text(label);
    // fnmatch with no flags, so '*' also matches '/'; for example "main-*" matches "main-2". An
    // empty list of patterns allows no window.
    return std::any_of(patterns.begin(), patterns.end(),
        [&](const std::string& pattern) { return fnmatch(pattern.c_str(), text.c_str(), 0) == 0; });
}

}

std::string not_allowed_text(std::string_view group, std::string_view operation)
{
    return name_text(group) + "." + name_text(operation) + " not allowed";
}

bool split_plugin_command(std::string_view command, std::string_view& group, std::string_view& operation)
{
    constexpr std::string_view prefix = "plugin:";
    // substr does not throw on a shorter command; it just gives a shorter view that fails the
    // comparison.
    if (command.substr(0, prefix.size()) != prefix)
        return false;
    auto rest = command.substr(prefix.size());
    auto bar = rest.find('|');
    // "plugin:window|close" splits into window and close; a missing bar, an empty group or an
    // empty operation is refused. Only the first bar splits, so the operation may contain more
    // bars.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size())
        return false;
    group = rest.substr(0, bar);
    operation = rest.substr(bar + 1);
    return true;
}

runtime::Result<void> check_permission(const PermissionGrant& grant, std::string_view window_label,
    std::string_view group, std::string_view operation)
{
    // Both fields must match exactly, with case significant.
    bool listed = std::any_of(grant.allowed.begin(), grant.allowed.end(),
        [&](const Operation& op) { return op.group == group && op.name == operation; });
    if (!listed || !label_matches(grant.windows, window_label))
        return runtime::Failure { runtime::Error(not_allowed_text(group, operation)) };
    return {};
}

bool opener_url_allowed(const PermissionGrant& grant, std::string_view url)
{
    auto colon = url.find(':');
    // A URL with no colon, or with nothing before it, has no scheme and is refused.
    if (colon == std::string_view::npos || colon == 0)
        return false;
    auto scheme = lower(url.substr(0, colon));
    // Only letters, digits, '+', '-' and '.' may appear in the scheme.
    if (!std::all_of(scheme.begin(), scheme.end(),
            [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return false;
    for (const auto& pattern : grant.opener_allow) {
        auto pattern_colon = pattern.find(':');
        // Schemes are compared without regard to case; a pattern with no colon is skipped.
        if (pattern_colon == std::string::npos || lower(std::string_view(pattern).substr(0, pattern_colon)) != scheme)
            continue;
        auto rest = std::string_view(pattern).substr(pattern_colon + 1);
        // "http://*" also needs the "//" of the URL.
        auto fixed = rest.substr(0, rest.find('*'));
        if (url.substr(colon + 1, fixed.size()) == fixed)
            return true;
    }
    return false;
}

}
