/*
 * Decides whether a URL may be fetched. The target and the patterns go through the same
 * url::parse, so host and path are compared in parsed, normalised form. The target must first pass
 * the scheme, user-info, port and final-dot checks. A pattern with the same scheme and host marks
 * the host as known, and the first such pattern whose path is a prefix of the target's path wins.
 * The refusal text tells an unknown host apart from a path outside every prefix.
 */
#include "platform/http/allow_list.hpp"

#include <optional>

namespace platform::http {

using runtime::Error;
using runtime::Failure;
using runtime::Result;

namespace {

Failure<Error> refuse(std::string_view reason)
{
    return Failure { Error(std::string(REFUSED_TEXT) + ": " + std::string(reason)) };
}

// A pattern "https://host/prefix*" as its URL, the "*" left off.
std::optional<url::Url> pattern_url(std::string_view pattern)
{
    // A pattern without the final "*", or one that does not parse, is skipped and can never match.
    if (!pattern.ends_with('*'))
        return std::nullopt;
    auto parsed = url::parse(pattern.substr(0, pattern.size() - 1));
    if (!parsed)
        return std::nullopt;
    return *parsed;
}

}

Result<url::Url> check_url(std::string_view text, std::span<const std::string> patterns)
{
    auto parsed = url::parse(text);
    if (!parsed)
        return refuse(parsed.error().message());
    auto target = std::move(*parsed);
    if (target.scheme != "https")
        return refuse("only https URLs may be fetched");
    if (target.userinfo)
        return refuse("user info is not allowed");
    if (target.port && target.port != url::default_port(target.scheme))
        return refuse("only the default port may be used");
    if (target.host.ends_with('.'))
        return refuse("the host must not end with a dot");
    target.port.reset();
    target.fragment.reset();

    bool known_host = false;
    for (const auto& pattern : patterns) {
        auto allowed = pattern_url(pattern);
        // A pattern that names a port never matches, because the target's port was already
        // cleared.
        if (!allowed || allowed->scheme != target.scheme || allowed->host != target.host || allowed->port)
            continue;
        known_host = true;
        // The match is a plain string prefix: the prefix "/a" admits both "/a/b" and "/ab".
        if (target.path.starts_with(allowed->path))
            return target;
    }
    if (!known_host)
        return refuse("the host is not a download host");
    return refuse("the path lies outside the allowed folders");
}

}
