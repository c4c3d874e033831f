#include "platform/shell/origin.hpp"

#include <gtest/gtest.h>

using namespace platform::shell;

TEST(Origin, OwnAddressesAreTheOriginAndWhatLiesBelowIt)
{
    EXPECT_TRUE(is_own_uri("velto://app"));
    EXPECT_TRUE(is_own_uri("velto://app/index.html#/about"));
    for (auto uri : { "velto://apple/", "velto://app.evil/", "https://app/", "about:blank", "" })
        EXPECT_FALSE(is_own_uri(uri)) << uri;
    EXPECT_FALSE(is_own_uri(nullptr));
}

TEST(Origin, PagePathsStayOnTheOwnOrigin)
{
    struct Case {
        const char* url;
        const char* path; // nullptr: refused
    } cases[] = {
        { "", "/" },
        { "index.html", "/index.html" },
        { "/index.html", "/index.html" },
        { "index.html#/about", "/index.html#/about" },
        { "#/scan", "/#/scan" },
        { "?locale=de-DE", "/?locale=de-DE" },
        { "index.html#/update?notes=https://www.velto.example/notes", "/index.html#/update?notes=https://www.velto.example/notes" },
        { "https://example.com/", nullptr },
        { "//example.com/x", nullptr },
        { "javascript:alert(1)", nullptr },
        { "mailto:x@example.com", nullptr },
        { "/a://b", nullptr },
    };
    for (const auto& c : cases) {
        auto path = own_page_path(c.url);
        if (!c.path) {
            ASSERT_FALSE(path) << c.url;
            EXPECT_EQ(path.error().message(), "a window can only show the application's own pages");
            continue;
        }
        ASSERT_TRUE(path) << c.url;
        EXPECT_EQ(*path, c.path) << c.url;
    }
}
