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
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool label_matches(const std::vector<std::string>& patterns, std::string_view label)
{
    std::string text(label);
    return std::any_of(patterns.begin(), patterns.end(),
        [&](const std::string& pattern) { return fnmatch(pattern.c_str(), text.c_str(), 0) == 0; });
}

struct Url {
    std::string scheme;
    std::string host;
    std::string path;
};

// A strict reading of "scheme://host[:443]/path[?query]": enough for the
// allow-list, and refusing every form that could make a pattern match a URL
// that another parser would read differently.
bool parse_https_url(std::string_view url, Url& out)
{
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7f || c == '\\')
            return false;
    }
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return false;
    out.scheme = lower(url.substr(0, scheme_end));
    auto rest = url.substr(scheme_end + 3);
    auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    if (authority.find('@') != std::string_view::npos || authority.empty())
        return false;
    auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
        if (authority.substr(colon + 1) != "443")
            return false;
        authority = authority.substr(0, colon);
    }
    out.host = lower(authority);
    if (authority_end == std::string_view::npos) {
        out.path = "/";
        return true;
    }
    auto path = rest.substr(authority_end);
    auto path_end = path.find_first_of("?#");
    out.path = std::string(path.substr(0, path_end));
    if (out.path.empty())
        out.path = "/";
    auto lowered = lower(out.path);
    if (lowered.find("%2e") != std::string::npos || lowered.find("%2f") != std::string::npos
        || lowered.find("%5c") != std::string::npos)
        return false;
    // Dot segments anywhere in the path.
    std::size_t start = 0;
    while (start <= out.path.size()) {
        auto end = out.path.find('/', start);
        auto segment = std::string_view(out.path).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment == "." || segment == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

}

std::string not_allowed_text(std::string_view group, std::string_view operation)
{
    return name_text(group) + "." + name_text(operation) + " not allowed";
}

bool split_plugin_command(std::string_view command, std::string_view& group, std::string_view& operation)
{
    constexpr std::string_view prefix = "plugin:";
    if (command.substr(0, prefix.size()) != prefix)
        return false;
    auto rest = command.substr(prefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size())
        return false;
    group = rest.substr(0, bar);
    operation = rest.substr(bar + 1);
    return true;
}

runtime::Result<void> check_permission(const PermissionGrant& grant, std::string_view window_label,
    std::string_view group, std::string_view operation)
{
    bool listed = std::any_of(grant.allowed.begin(), grant.allowed.end(),
        [&](const Operation& op) { return op.group == group && op.name == operation; });
    if (!listed || !label_matches(grant.windows, window_label))
        return runtime::Failure { runtime::Error(not_allowed_text(group, operation)) };
    return {};
}

bool http_url_allowed(const PermissionGrant& grant, std::string_view url)
{
    Url parsed;
    if (!parse_https_url(url, parsed) || parsed.scheme != "https")
        return false;
    for (const auto& pattern : grant.http_allow) {
        Url allowed;
        if (!pattern.ends_with("*"))
            continue;
        if (!parse_https_url(std::string_view(pattern).substr(0, pattern.size() - 1), allowed))
            continue;
        if (allowed.scheme == parsed.scheme && allowed.host == parsed.host && parsed.path.starts_with(allowed.path))
            return true;
    }
    return false;
}

bool opener_url_allowed(const PermissionGrant& grant, std::string_view url)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return false;
    auto scheme = lower(url.substr(0, colon));
    if (!std::all_of(scheme.begin(), scheme.end(),
            [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return false;
    for (const auto& pattern : grant.opener_allow) {
        auto pattern_colon = pattern.find(':');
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
