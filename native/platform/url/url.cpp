/*
 * Parses an absolute URL in one pass and rebuilds its text. parse first refuses any space, control
 * byte, non-ASCII byte or one of a fixed set of symbols. It then reads the scheme, requires "//",
 * and splits the authority into user info, host and port before checking the path, query and
 * fragment against their character classes. The path is refused if it holds an encoded slash or
 * backslash, and is then passed through remove_dot_segments. without_fragment and to_string write
 * the stored parts back in order.
 */
#include "platform/url/url.hpp"

#include <arpa/inet.h>

#include <vector>

namespace platform::url {

using runtime::Error;
using runtime::Failure;
using runtime::Result;

namespace {

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_hex(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// ASCII only, so the result never depends on the locale.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = lower(c);
    return out;
}

bool is_unreserved(char c)
{
    return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool is_sub_delim(char c)
{
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// RFC 3986 pchar without its percent-encodings, which are checked apart.
bool is_pchar(char c)
{
    return is_unreserved(c) || is_sub_delim(c) || c == ':' || c == '@';
}

Failure<Error> fail(const char* text)
{
    return Failure { Error(text) };
}

// Every "%" starts two hex digits.
bool valid_percent_encodings(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        // Fewer than two characters after the "%" also fails: "a%2" is refused and "a%2f" passes;
        // the index then skips both digits.
        if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

bool all_of(std::string_view text, bool (*allowed)(char))
{
    for (char c : text) {
        // A "%" passes here whatever its class; valid_percent_encodings then checks what follows
        // it.
        if (c != '%' && !allowed(c))
            return false;
    }
    return valid_percent_encodings(text);
}

bool is_query_char(char c)
{
    return is_pchar(c) || c == '/' || c == '?';
}

bool is_userinfo_char(char c)
{
    return is_unreserved(c) || is_sub_delim(c) || c == ':';
}

bool is_path_char(char c)
{
    return is_pchar(c) || c == '/';
}

// Letters, digits, "-" and "_" in dot-separated labels; one final dot may follow.
bool valid_reg_name(std::string_view host)
{
    // The limit of 254 counts the optional final dot.
    if (host.empty() || host.size() > 254)
        return false;
    // Only one final dot is dropped: in "a.." the remaining dot closes an empty label and the name
    // fails.
    if (host.back() == '.')
        host.remove_suffix(1);
    std::size_t label = 0;
    for (char c : host) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '_')
            return false;
        // A label of 64 characters fails.
        if (++label > 63)
            return false;
    }
    return label > 0;
}

bool valid_ipv6_literal(std::string_view bracketed)
{
    // Four is the shortest literal, "[::]".
    if (bracketed.size() < 4 || bracketed.front() != '[' || bracketed.back() != ']')
        return false;
    // Copied to get the terminating null that inet_pton needs; inet_pton returns 1 only for a
    // valid address.
    std::string inner(bracketed.substr(1, bracketed.size() - 2));
    in6_addr address;
    return inet_pton(AF_INET6, inner.c_str(), &address) == 1;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

bool is_dot(std::string_view segment)
{
    return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_dot_dot(std::string_view segment)
{
    for (auto spelling : { "..", ".%2e", "%2e.", "%2e%2e" }) {
        if (equals_ignoring_case(segment, spelling))
            return true;
    }
    return false;
}

bool contains_encoded_separator(std::string_view path)
{
    // The bound keeps two characters after each "%"; "%2F", "%2f", "%5C" and "%5c" all match
    // because the code is lowered.
    for (std::size_t i = 0; i + 2 < path.size(); ++i) {
        if (path[i] != '%')
            continue;
        auto code = lower(path.substr(i + 1, 2));
        if (code == "2f" || code == "5c")
            return true;
    }
    return false;
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view text)
{
    // At most five digits, so the uint32 sum cannot overflow. An empty port, as in "host:", fails,
    // while "0080" reads as 80.
    if (text.empty() || text.size() > 5)
        return fail("invalid port");
    std::uint32_t value = 0;
    for (char c : text) {
        if (!is_digit(c))
            return fail("invalid port");
        value = value * 10 + std::uint32_t(c - '0');
    }
    if (value > 65535)
        return fail("invalid port");
    return std::optional<std::uint16_t>(std::uint16_t(value));
}

}

Result<std::string> remove_dot_segments(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return fail("a path must start with \"/\"");
    std::vector<std::string_view> kept;
    bool ends_in_directory = false;
    // Starts after the leading "/", so each segment is the text between two slashes.
    std::size_t start = 1;
    while (true) {
        auto end = path.find('/', start);
        auto segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        bool last = end == std::string_view::npos;
        // Only the last segment decides whether a trailing "/" is written: "/a/b/.." becomes
        // "/a/", while "/a/b" stays without one.
        ends_in_directory = false;
        if (is_dot(segment)) {
            ends_in_directory = true;
        } else if (is_dot_dot(segment)) {
            // ".." at the root fails instead of being dropped: "/.." and "/a/../.." are refused.
            if (kept.empty())
                return fail("the path climbs above the root");
            kept.pop_back();
            ends_in_directory = true;
        } else {
            // Empty segments are kept, so "/a//b" stays "/a//b", and "/" gives one empty segment
            // that writes back as "/".
            kept.push_back(segment);
        }
        if (last)
            break;
        start = end + 1;
    }
    std::string out;
    for (auto segment : kept) {
        out += '/';
        out += segment;
    }
    // Keeps the result at least "/" once every segment has been removed.
    if (ends_in_directory || out.empty())
        out += '/';
    return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "https")
        return 443;
    if (scheme == "http")
        return 80;
    return std::nullopt;
}

Result<Url> parse(std::string_view text)
{
    for (char c : text) {
        if (c == '\\')
            return fail("a backslash is not allowed in a URL");
        auto byte = static_cast<unsigned char>(c);
        // Checked over the whole text before any splitting, so no later step sees a space, control
        // byte, non-ASCII byte or one of these symbols.
        if (byte <= 0x20 || byte >= 0x7f || std::string_view("\"<>^`{|}").find(c) != std::string_view::npos)
            return fail("invalid character in URL");
    }

    Url url;
    auto colon = text.find(':');
    // The first ":" ends the scheme, which must start with a letter.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0]))
        return fail("not an absolute URL");
    for (char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return fail("not an absolute URL");
    }
    url.scheme = lower(text.substr(0, colon));
    auto rest = text.substr(colon + 1);
    // URLs without an authority, such as "mailto:x", are refused.
    if (rest.substr(0, 2) != "//")
        return fail("a URL must name a host after \"//\"");
    rest.remove_prefix(2);

    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    rest.remove_prefix(authority.size());
    // User info ends at the first "@". "@" is not a user-info character, so a second "@" lands in
    // the host and fails the reg-name check.
    if (auto at = authority.find('@'); at != std::string_view::npos) {
        auto userinfo = authority.substr(0, at);
        if (!all_of(userinfo, is_userinfo_char))
            return fail("invalid user info");
        url.userinfo = std::string(userinfo);
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    // A bracketed host keeps its brackets, and whatever follows "]" must be a port.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return fail("invalid host");
        host = authority.substr(0, close + 1);
        if (!valid_ipv6_literal(host))
            return fail("invalid host");
    } else {
        // A reg-name ends at the first ":"; the rest must be ":" followed by a port.
        host = authority.substr(0, authority.find(':'));
        if (!valid_reg_name(host))
            return fail("invalid host");
    }
    auto after_host = authority.substr(host.size());
    if (!after_host.empty()) {
        if (after_host.front() != ':')
            return fail("invalid host");
        auto port = parse_port(after_host.substr(1));
        if (!port)
            return Failure { port.error() };
        url.port = *port;
    }
    // Lowered after validation; this also lowers the hex digits of an IPv6 literal.
    url.host = lower(host);

    auto path = rest.substr(0, rest.find_first_of("?#"));
    rest.remove_prefix(path.size());
    if (!all_of(path, is_path_char))
        return fail("invalid character in path");
    if (contains_encoded_separator(path))
        return fail("an encoded slash or backslash is not allowed in a path");
    auto resolved = remove_dot_segments(path.empty() ? std::string_view("/") : path);
    if (!resolved)
        return Failure { resolved.error() };
    url.path = std::move(*resolved);

    if (!rest.empty() && rest.front() == '?') {
        auto hash = rest.find('#');
        // The length is hash − 1 because the substring starts after "?": for "?a#f" hash is 2 and
        // the query is "a".
        auto query = rest.substr(1, hash == std::string_view::npos ? hash : hash - 1);
        if (!all_of(query, is_query_char))
            return fail("invalid character in query");
        url.query = std::string(query);
        rest.remove_prefix(1 + query.size());
    }
    // Whatever is left here starts with "#", which substr(1) drops; a second "#" is not a query
    // character and fails.
    if (!rest.empty()) {
        auto fragment = rest.substr(1);
        if (!all_of(fragment, is_query_char))
            return fail("invalid character in fragment");
        url.fragment = std::string(fragment);
    }
    return url;
}

// Writes only the parts that were present: a port appears only if the text gave one, even when it
// is the scheme's default.
std::string Url::without_fragment() const
{
    std::string out = scheme + "://";
    if (userinfo)
        out += *userinfo + "@";
    out += host;
    if (port)
        out += ":" + std::to_string(*port);
    out += path;
    if (query)
        out += "?" + *query;
    return out;
}

std::string Url::to_string() const
{
    auto out = without_fragment();
    if (fragment)
        out += "#" + *fragment;
    return out;
}

}
