#include "platform/log/log.hpp"

#include <gtest/gtest.h>

using platform::log::escape_control;

TEST(EscapeControl, DeviceTextCannotBreakReorderOrColourALine)
{
    struct Case {
        const char* what;
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        { "plain", "KIV Lab 7", "KIV Lab 7" },
        { "backslash", "a\\b", "a\\\\b" },
        { "line breaks and tab", "a\nb\rc\td", "a\\nb\\rc\\td" },
        { "C0 and DEL", std::string("\x1b[31m\x00\x7f", 7), "\\x1b[31m\\x00\\x7f" },
        { "other text passes", "B\xc3\xbcro \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0", "B\xc3\xbcro \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0" },
        { "C1 controls", "a\xc2\x80" "b\xc2\x85" "c\xc2\x9b" "d\xc2\x9f", "a\\u0080b\\u0085c\\u009bd\\u009f" },
        { "line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029" },
        { "bidi embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
            "\\u202a\\u202b\\u202c\\u202d\\u202e" },
        { "bidi isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069" },
        { "neighbours of the ranges pass", "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
            "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa" },
        { "raw 8-bit control bytes", "a\x9b" "31m\x85", "a\\x9b31m\\x85" },
        { "overlong and cut sequences", "\xc0\x8a|\xe2\x80|\xed\xa0\x80|\xf4\x90\x80\x80",
            "\\xc0\\x8a|\\xe2\\x80|\\xed\\xa0\\x80|\\xf4\\x90\\x80\\x80" },
    };
    // Each case name is printed on failure.
    for (const auto& c : cases)
        EXPECT_EQ(escape_control(c.text), c.escaped) << c.what;
}
