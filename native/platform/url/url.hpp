#pragma once

// A strict reader of absolute "scheme://authority/path?query#fragment" URLs.
// It accepts only what RFC 3986 allows and refuses every spelling that two
// parsers could read differently (backslashes, encoded slashes, climbing
// above the root), so that a rule checked on its result holds for whatever
// server receives the URL it writes back. Pure functions, no I/O.

#include "platform/runtime/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::url {

struct Url {
    // Lower case.
    std::string scheme;
    // As written, without the "@".
    std::optional<std::string> userinfo;
    // Lower case; an IPv6 address keeps its brackets; a final dot is kept.
    std::string host;
    std::optional<std::uint16_t> port;
    // Starts with "/"; dot segments (also spelt "%2e") are resolved.
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const Url&) const = default;

    // The URL in its normalised spelling; parse() gives the same Url back.
    std::string to_string() const;
    // The same without the fragment: what goes to a server.
    std::string without_fragment() const;
};

runtime::Result<Url> parse(std::string_view text);

// RFC 3986's remove_dot_segments for an absolute path, with "%2e" read as
// ".". Fails when ".." would climb above the root.
runtime::Result<std::string> remove_dot_segments(std::string_view path);

// 443 for https, 80 for http, nothing for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}
