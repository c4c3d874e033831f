/*
 * Checks parse_version against the semantic-versioning grammar and compare against its precedence
 * rules, using a table of accepted and refused strings and an ascending list checked pair by pair
 * in both directions.
 */
#include "platform/updater/version.hpp"

#include <gtest/gtest.h>

using namespace platform::updater;

TEST(Version, ParsesOnlySemanticVersions)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // Leading zeros are refused in the core numbers and in numeric prerelease identifiers, but
    // build.07 is accepted because build metadata is not held to that rule; the largest 64-bit
    // value is accepted while one more must be refused rather than wrapped.
    for (auto c : std::initializer_list<Case> {
             { "1.0.4", true },
             { "0.0.0", true },
             { "1.0.5-rc.1", true },
             { "1.0.5-0.3.7", true },
             { "1.0.5-x-y.7z", true },
             { "1.0.4+build.07", true },
             { "1.0.5-beta+exp.sha.5114f85", true },
             { "18446744073709551615.0.0", true },
             { "18446744073709551616.0.0", false },
             { "v1.0.5", false },
             { "1.0", false },
             { "1.0.5.1", false },
             { "01.0.5", false },
             { "1.0.5-01", false },
             { "1.0.5-", false },
             { "1.0.5-rc..1", false },
             { "1.0.5+", false },
             { "1.0.5-r_c", false },
             { " 1.0.5", false },
             { "", false },
         }) {
        EXPECT_EQ(parse_version(c.text).has_value(), c.valid) << c.text;
    }
}

TEST(Version, OrdersByPrecedence)
{
    // Each is lower than the next.
    const char* ascending[] = { "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.4-rc.1", "1.0.4", "1.0.5-rc.1", "1.0.5", "1.1.0", "2.0.0",
        "10.0.0" };
    // Adjacent pairs cover the rules: numeric identifiers compare as numbers (beta.2 below
    // beta.11), numeric ranks below alphanumeric (alpha.1 below alpha.beta), a longer prerelease
    // ranks above its prefix (alpha below alpha.1), and any prerelease ranks below its release.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto lower = parse_version(ascending[i]);
        auto higher = parse_version(ascending[i + 1]);
        ASSERT_TRUE(lower && higher);
        EXPECT_LT(compare(*lower, *higher), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare(*higher, *lower), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // Build metadata takes no part in precedence, so differing builds compare equal.
    EXPECT_EQ(compare(*parse_version("1.0.4+a"), *parse_version("1.0.4+b")), 0);
}
