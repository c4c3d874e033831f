#pragma once

// The session cookies of the application's own origin. WebKitGTK keeps no
// cookies for a custom scheme, so the shell keeps them: one jar for every
// page of the origin, in memory for as long as the application runs.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::shell {

class CookieJar {
public:
    struct Cookie {
        std::string name;
        std::string value;
        bool operator==(const Cookie&) const = default;
    };

    // The jar of the origin whose host is `host`.
    explicit CookieJar(std::string host);

    // Applies one `document.cookie` write ("name=value; Attribute=...").
    // Max-Age and Expires in the past delete; Domain must name the host;
    // Path, Secure, HttpOnly and SameSite change nothing, since every page of
    // the origin shares one jar. True when the jar changed.
    bool write(std::string_view text, std::chrono::system_clock::time_point now);

    // The read form of `document.cookie`: "name=value; name2=value2", oldest first.
    std::string read() const;
    // The jar for a page: {"cookies": [[name, value], ...], "text": the read form}.
    std::string to_json() const;

    const std::vector<Cookie>& cookies() const { return m_cookies; }

private:
    std::string m_host;
    std::vector<Cookie> m_cookies;
};

// A cookie date (Expires) as the cookie rules read it; nothing when it is none.
std::optional<std::chrono::sys_seconds> parse_cookie_date(std::string_view text);

}
