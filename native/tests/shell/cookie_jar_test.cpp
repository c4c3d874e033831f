/*
 * Tests the cookie jar behind the pages' cookie text for the single origin "app". It covers how
 * each write is parsed, which attributes are ignored, when an expiry deletes a cookie, which
 * writes are refused, whether a write reports a change, the 180-cookie limit, the JSON given to
 * pages, and the date forms `parse_cookie_date` accepts. Every write uses the fixed `NOW`, so
 * expiry results don't depend on the real clock.
 */
#include "platform/shell/cookie_jar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace platform::shell;
using namespace std::chrono;

namespace {

// 2026-12-16 12:00:00 UTC.
const system_clock::time_point NOW = sys_days { year { 2026 } / December / 16 } + hours { 12 };

// Uses a fresh jar per case, so cases can't leak cookies into each other, and applies the writes
// in order.
std::string after(std::vector<std::string> writes)
{
    CookieJar jar("app");
    for (const auto& write : writes)
        jar.write(write, NOW);
    return jar.read();
}

}

TEST(CookieJar, WritesGiveTheReadForm)
{
    // An expiry exactly at `NOW` deletes, so the boundary counts as past. `Max-Age=soon` is
    // dropped, which lets the 1970 `Expires` delete the cookie, and a write without `=` becomes a
    // nameless cookie read as its bare value.
    struct Case {
        std::vector<std::string> writes;
        const char* read;
    } cases[] = {
        { {}, "" },
        { { "locale=de-DE" }, "locale=de-DE" },
        { { "  locale = de-DE  ; path=/" }, "locale=de-DE" },
        { { "a=1", "b=2" }, "a=1; b=2" },
        // A new value keeps the cookie's place.
        { { "a=1", "b=2", "a=3" }, "a=3; b=2" },
        { { "a=x=y" }, "a=x=y" },
        { { "a=" }, "a=" },
        { { "nameless" }, "nameless" },
        { { "=nameless" }, "nameless" },
        { { "", "=", ";a=1", " ; " }, "" },
        // Attributes of the pages' one origin change nothing.
        { { "a=1; Path=/sub; Secure; HttpOnly; SameSite=Strict; Domain=app; Domain=.APP" }, "a=1" },
        { { "a=1; Max-Age=3600", "b=2; expires=Fri, 01 Jan 2100 00:00:00 GMT" }, "a=1; b=2" },
        // Expiry in the past, or an age of nothing, deletes.
        { { "a=1", "b=2", "a=1; Max-Age=0" }, "b=2" },
        { { "a=1", "a=; max-age=-5" }, "" },
        { { "a=1", "a=; expires=Thu, 01 Jan 1970 00:00:00 GMT" }, "" },
        { { "a=1", "a=; Expires=Wed, 16 Dec 2026 12:00:00 GMT" }, "" },
        { { "a=1; expires=Thu, 01 Jan 1970 00:00:00 GMT" }, "" },
        // Max-Age wins over Expires; an unreadable one is no attribute.
        { { "a=1; Max-Age=10; expires=Thu, 01 Jan 1970 00:00:00 GMT" }, "a=1" },
        { { "a=1; Max-Age=soon; expires=Thu, 01 Jan 1970 00:00:00 GMT" }, "" },
        { { "a=1", "a=2; expires=never" }, "a=2" },
        // Refused: another host's domain, control characters, an oversized cookie.
        { { "a=1; Domain=example.com" }, "" },
        { { "a=1; Domain=app.example" }, "" },
        { { "a=1\n; b=2" }, "" },
        { { "a=" + std::string(4096, 'x') }, "" },
    };
    for (const auto& c : cases) {
        std::string label;
        // Each write is cut to 60 characters in the label, so the 4096-character case doesn't
        // flood the failure output.
        for (const auto& write : c.writes)
            label += "[" + write.substr(0, 60) + "] ";
        EXPECT_EQ(after(c.writes), c.read) << label;
    }
}

// `write` returns true only when the read form changes: repeating a value with new attributes,
// deleting an absent cookie or a refused domain leaves it unchanged.
TEST(CookieJar, ReportsWhetherAWriteChangedIt)
{
    CookieJar jar("app");
    EXPECT_TRUE(jar.write("a=1", NOW));
    EXPECT_FALSE(jar.write("a=1; path=/", NOW));
    EXPECT_TRUE(jar.write("a=2", NOW));
    EXPECT_FALSE(jar.write("b=1; max-age=0", NOW));
    EXPECT_TRUE(jar.write("a=; max-age=0", NOW));
    EXPECT_FALSE(jar.write("a=1; domain=other", NOW));
}

// 181 writes, `c0` through `c180`, go over the limit by one, so `c0` is evicted and the rest keep
// their insertion order.
TEST(CookieJar, TheOldestCookieGivesWayAtTheLimit)
{
    CookieJar jar("app");
    for (int i = 0; i <= 180; ++i)
        jar.write("c" + std::to_string(i) + "=v", NOW);
    ASSERT_EQ(jar.cookies().size(), 180u);
    EXPECT_EQ(jar.cookies().front().name, "c1");
    EXPECT_EQ(jar.cookies().back().name, "c180");
}

// A nameless cookie appears as a pair with an empty name and without `=` in the text, and quotes
// inside values are escaped in both places.
TEST(CookieJar, GivesPagesItsCookiesAndReadForm)
{
    CookieJar jar("app");
    EXPECT_EQ(jar.to_json(), R"({"cookies":[],"text":""})");
    jar.write("locale=de-DE", NOW);
    jar.write("say=\"hi\"", NOW);
    jar.write("plain", NOW);
    EXPECT_EQ(jar.to_json(),
        R"({"cookies":[["locale","de-DE"],["say","\"hi\""],["","plain"]],"text":"locale=de-DE; say=\"hi\"; plain"})");
}

// The accepted forms include RFC 1123, RFC 850 with a two-digit year (26 reads as 2026, 99 as
// 1999), asctime and a loose form with unpadded times. A missing time, 31 February, hour 24, year
// 1600 or an unknown month gives no date, while the leap day of 2028 is accepted.
TEST(CookieDate, ReadsTheFormsCookiesUse)
{
    // Builds a UTC `sys_seconds` from calendar parts for the expected values.
    auto at = [](int y, unsigned m, unsigned d, int h, int min, int s) {
        return sys_days { year { y } / month { m } / day { d } } + hours { h } + minutes { min } + seconds { s };
    };
    struct Case {
        const char* text;
        std::optional<sys_seconds> date;
    } cases[] = {
        { "Wed, 16 Dec 2026 12:00:00 GMT", at(2026, 12, 16, 12, 0, 0) },
        { "Wednesday, 16-Dec-26 12:00:00 GMT", at(2026, 12, 16, 12, 0, 0) },
        { "Thu Jan  1 00:00:00 1970", at(1970, 1, 1, 0, 0, 0) },
        { "1 january 99 1:2:3", at(1999, 1, 1, 1, 2, 3) },
        { "Sat, 29 Feb 2028 23:59:59 GMT", at(2028, 2, 29, 23, 59, 59) },
        { "", std::nullopt },
        { "never", std::nullopt },
        { "Wed, 16 Dec 2026", std::nullopt },
        { "Wed, 31 Feb 2026 12:00:00 GMT", std::nullopt },
        { "Wed, 16 Dec 2026 24:00:00 GMT", std::nullopt },
        { "Wed, 16 Dec 1600 12:00:00 GMT", std::nullopt },
        { "Wed, 16 Foo 2026 12:00:00 GMT", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_cookie_date(c.text), c.date) << c.text;
}
