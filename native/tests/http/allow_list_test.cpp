/*
 * Runs check_url over a table of URLs against two wildcard patterns, with each URL paired with
 * whether it should match.
 */
#include "platform/http/allow_list.hpp"

#include <gtest/gtest.h>

using platform::http::check_url;

TEST(AllowList, MatchesTheNormalisedUrlOnly)
{
    const std::vector<std::string> patterns = { "https://stable.example/kiv/*", "https://testing.example/kiv/*" };
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        { "https://stable.example/kiv/x86/metadata.json", true },
        { "https://TESTING.example/kiv/arm/metadata.json?x=1", true },
        { "https://stable.example:443/kiv/x", true },
        { "https://stable.example/apps/finder/latest.json", false },
        { "http://stable.example/kiv/x", false },
        { "https://other.example/kiv/x", false },
        { "https://stable.example/kiv/../apps/finder/latest.json", false },
        { "https://stable.example/kiv/%2e%2e/apps/x", false },
        { "https://stable.example/kiv/a%2Fb", false },
        { "https://stable.example@evil.example/kiv/x", false },
        { "https://stable.example.evil.example/kiv/x", false },
        { "https://stable.example:8443/kiv/x", false },
        { "https://stable.example/kiv\\..\\x", false },
        { "https://stable.example/kivx", false },
        { "not a url", false },
    };
    // Matching is done on the normalised URL. Host case, the default port 443 and a query string
    // still match. Dot segments, encoded dots or slashes, user info, another port, another scheme
    // and a host with a suffix do not. "kivx" fails because the pattern needs the slash after kiv.
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<bool>(check_url(c.url, patterns)), c.allowed) << c.url;
}
