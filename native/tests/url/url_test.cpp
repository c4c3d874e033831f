/*
 * Exercises the URL parser: how it splits an absolute URL into parts, which parts it normalises,
 * how it removes dot segments from paths (percent-encoded dots included), and the exact error text
 * for each spelling it refuses. It also checks that to_string output parses back to an equal
 * value, and tests remove_dot_segments on its own.
 */
#include "platform/url/url.hpp"

#include <gtest/gtest.h>

using platform::url::parse;
using platform::url::remove_dot_segments;

TEST(UrlParse, ReadsEveryPart)
{
    // Scheme and host are lowercased and the host's trailing dot is kept; the path's %20 stays
    // encoded. The query runs to the first '#' and may hold '/' and '?', and the fragment takes
    // everything after that '#'.
    auto url = parse("HTTPS://user:pw@Stable.Example.:8443/kiv/a%20b?x=1&y=/?#frag/?");
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->userinfo, "user:pw");
    EXPECT_EQ(url->host, "stable.example.");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/kiv/a%20b");
    EXPECT_EQ(url->query, "x=1&y=/?");
    EXPECT_EQ(url->fragment, "frag/?");
    EXPECT_EQ(url->without_fragment(), "https://user:pw@stable.example.:8443/kiv/a%20b?x=1&y=/?");
}

TEST(UrlParse, AbsentPartsStayAbsent)
{
    // The IPv6 literal keeps its brackets and is lowercased, and an empty path is given as "/".
    auto url = parse("https://[2001:DB8::1]");
    ASSERT_TRUE(url) << url.error().message();
    EXPECT_EQ(url->host, "[2001:db8::1]");
    EXPECT_FALSE(url->userinfo);
    EXPECT_FALSE(url->port);
    EXPECT_EQ(url->path, "/");
    EXPECT_FALSE(url->query);
    EXPECT_FALSE(url->fragment);
    // An empty query or fragment is still there.
    auto empty = parse("https://h/p?#");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->query, "");
    EXPECT_EQ(empty->fragment, "");
    EXPECT_EQ(empty->to_string(), "https://h/p?#");
}

TEST(UrlParse, ResolvesDotSegmentsAlsoWhenEncoded)
{
    struct Case {
        const char* url;
        const char* path;
    };
    // %2e in either case counts as a dot, so encoded dot segments are removed like plain ones.
    // Three dots, or dots next to letters, form an ordinary segment; %252e is an encoded percent
    // sign followed by "2e" and stays as written. In a//../b the .. removes the empty segment
    // between the slashes.
    for (const auto& c : std::vector<Case> {
             { "https://h/kiv/../apps/x", "/apps/x" },
             { "https://h/kiv/%2e%2e/apps/x", "/apps/x" },
             { "https://h/kiv/%2E./apps", "/apps" },
             { "https://h/kiv/.%2E/apps", "/apps" },
             { "https://h/kiv/./%2e/x", "/kiv/x" },
             { "https://h/kiv/a/..", "/kiv/" },
             { "https://h/kiv/a/.", "/kiv/a/" },
             { "https://h/kiv/a/%2e?q=..", "/kiv/a/" },
             { "https://h/a//../b", "/a/b" },
             { "https://h/..a/a..", "/..a/a.." },
             { "https://h/%2e%2e%2e", "/%2e%2e%2e" },
             { "https://h/%252e%252e/x", "/%252e%252e/x" },
             { "https://h", "/" },
             { "https://h?q", "/" },
         }) {
        auto url = parse(c.url);
        ASSERT_TRUE(url) << c.url << ": " << url.error().message();
        EXPECT_EQ(url->path, c.path) << c.url;
    }
}

TEST(UrlParse, RefusesAmbiguousSpellings)
{
    struct Case {
        const char* url;
        const char* error;
    };
    // A path that climbs above the root is refused, encoded or not, rather than stopped at the
    // root. Hosts allow no percent-encoding, empty labels or zone ids; ports must be non-empty
    // digits no greater than 65535.
    for (const auto& c : std::vector<Case> {
             { "https://h/kiv\\..\\x", "a backslash is not allowed in a URL" },
             { "https:\\\\h/x", "a backslash is not allowed in a URL" },
             { "https://h/kiv/a%2Fb", "an encoded slash or backslash is not allowed in a path" },
             { "https://h/kiv/a%2fb", "an encoded slash or backslash is not allowed in a path" },
             { "https://h/kiv/a%5cb", "an encoded slash or backslash is not allowed in a path" },
             { "https://h/..", "the path climbs above the root" },
             { "https://h/kiv/../../x", "the path climbs above the root" },
             { "https://h/%2e%2e/x", "the path climbs above the root" },
             { "https://h/a b", "invalid character in URL" },
             { " https://h/", "invalid character in URL" },
             { "https://h/\x7f", "invalid character in URL" },
             { "https://h/\xc3\xa9", "invalid character in URL" },
             { "https://h/{x}", "invalid character in URL" },
             { "https://h/a%2", "invalid character in path" },
             { "https://h/a%zz", "invalid character in path" },
             { "https://h/[x]", "invalid character in path" },
             { "https://h/?a#b#c", "invalid character in fragment" },
             { "https://h/?%", "invalid character in query" },
             { "https:h/x", "a URL must name a host after \"//\"" },
             { "mailto:a@example.com", "a URL must name a host after \"//\"" },
             { "//h/x", "not an absolute URL" },
             { "1https://h/", "not an absolute URL" },
             { "ht_tp://h/", "not an absolute URL" },
             { "", "not an absolute URL" },
             { "https:///x", "invalid host" },
             { "https://a..b/", "invalid host" },
             { "https://.a/", "invalid host" },
             { "https://h../", "invalid host" },
             { "https://a%2eb/", "invalid host" },
             { "https://a@b@c/", "invalid host" },
             { "https://[::1/", "invalid host" },
             { "https://[::1]x/", "invalid host" },
             { "https://[zz::1]/", "invalid host" },
             { "https://[fe80::1%25eth0]/", "invalid host" },
             { "https://h:/", "invalid port" },
             { "https://h:65536/", "invalid port" },
             { "https://h:44a/", "invalid port" },
             { "https://h:1:2/", "invalid port" },
             { "https://a:b%@h/", "invalid user info" },
             { "https://a[b@h/", "invalid user info" },
         }) {
        auto url = parse(c.url);
        ASSERT_FALSE(url) << c.url << " parsed as " << url->to_string();
        EXPECT_EQ(url.error().message(), c.error) << c.url;
    }
}

TEST(UrlParse, NormalisedSpellingReadsBackTheSame)
{
    // These cover a leading-zero port, dot segments, user info with a bracketed IPv6 host, a bare
    // host with a trailing dot and a scheme containing '+'; each must come through to_string and a
    // second parse unchanged.
    for (auto text : { "https://Stable.Example:0443/kiv/./a/../b?x#y", "http://u@[::1]:80/", "wss://h.", "a+b://h/%41/%2e" }) {
        auto url = parse(text);
        ASSERT_TRUE(url) << text;
        auto again = parse(url->to_string());
        ASSERT_TRUE(again) << url->to_string();
        EXPECT_EQ(*again, *url) << text;
    }
}

TEST(UrlDotSegments, NeedsAnAbsolutePath)
{
    // Only a path starting with '/' is accepted; anything else gives an empty result.
    EXPECT_FALSE(remove_dot_segments(""));
    EXPECT_FALSE(remove_dot_segments("a/b"));
    // Both .. segments remove a and b, ./ is dropped, and the trailing slash stays, giving /c/.
    EXPECT_EQ(*remove_dot_segments("/a/b/../../c/./"), "/c/");
}
