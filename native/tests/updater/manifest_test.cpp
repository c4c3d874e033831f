/*
 * Tests parse_manifest and offered_update on manifest text built around a single linux-x86_64
 * package, with the installed version fixed at 1.0.4. parse_manifest checks only shape and types.
 * offered_update then checks the version format, the package for the requested platform and its
 * address, and offers the update only when the manifest version is strictly newer.
 */
#include "platform/updater/manifest.hpp"

#include <gtest/gtest.h>

using namespace platform::updater;

namespace {

// Only the version and the package url vary; the notes, publication date and signature are fixed.
std::string manifest(std::string version, std::string url = "https://stable.download.velto.example/p")
{
    return R"({"version":")" + version + R"(","notes":"https://stable.download.velto.example/notes",)"
        + R"("pub_date":"2026-12-01T12:00:00Z","platforms":{"linux-x86_64":{"url":")" + url
        + R"(","signature":"sig"}}})";
}

}

TEST(Manifest, OffersOnlyStrictlyNewerVersionsForThisPlatform)
{
    struct Case {
        std::string text;
        std::string platform;
        // "" for no update, "error: <text>" for a failure, otherwise the offered version.
        std::string expected;
    };
    // Traced cases: 1.0.4+7 is not newer, so build metadata does not raise precedence, while
    // 1.0.5-rc.1 is newer than 1.0.4 and 1.0.4-rc.1 is older. "v1.0.5" still parses, and only
    // offered_update rejects it. Package addresses must be https, without user info, and not a
    // bare path.
    for (const auto& c : std::vector<Case> {
             { manifest("1.0.5"), "linux-x86_64", "1.0.5" },
             { manifest("1.0.4"), "linux-x86_64", "" },
             { manifest("1.0.4+7"), "linux-x86_64", "" },
             { manifest("1.0.3"), "linux-x86_64", "" },
             { manifest("1.0.5-rc.1"), "linux-x86_64", "1.0.5-rc.1" },
             { manifest("1.0.4-rc.1"), "linux-x86_64", "" },
             { manifest("v1.0.5"), "linux-x86_64",
                 "error: the update manifest is malformed: \"v1.0.5\" is not a semantic version" },
             { manifest("1.0.5"), "linux-aarch64", "error: the update manifest has no package for linux-aarch64" },
             // A missing package is an error even when nothing newer is offered.
             { manifest("1.0.4"), "linux-aarch64", "error: the update manifest has no package for linux-aarch64" },
             { manifest("1.0.5", "http://stable.download.velto.example/p"), "linux-x86_64",
                 "error: the update manifest's package address is not an https URL: http://stable.download.velto.example/p" },
             { manifest("1.0.5", "https://user@stable.download.velto.example/p"), "linux-x86_64",
                 "error: the update manifest's package address is not an https URL: https://user@stable.download.velto.example/p" },
             { manifest("1.0.5", "/apps/finder/p"), "linux-x86_64",
                 "error: the update manifest's package address is not an https URL: /apps/finder/p" },
         }) {
        auto parsed = parse_manifest(c.text);
        // Every text here is well-formed, so parsing must succeed.
        ASSERT_TRUE(parsed) << parsed.error().message();
        auto offered = offered_update(*parsed, "1.0.4", c.platform);
        if (c.expected.starts_with("error: ")) {
            ASSERT_FALSE(offered) << c.text;
            // substr(7) removes the "error: " prefix, leaving the expected message.
            EXPECT_EQ(offered.error().message(), c.expected.substr(7));
            continue;
        }
        ASSERT_TRUE(offered) << offered.error().message();
        // A success holding an empty optional means no update and compares as "".
        EXPECT_EQ(*offered ? (*offered)->version : "", c.expected) << c.text;
    }
}

TEST(Manifest, CarriesNotesDateAndPackage)
{
    auto offered = offered_update(*parse_manifest(manifest("1.0.5")), "1.0.4", "linux-x86_64");
    ASSERT_TRUE(offered && *offered);
    // The fields carry over: body holds the notes text and date holds pub_date, alongside the
    // package url and signature.
    const auto& update = **offered;
    EXPECT_EQ(update.current_version, "1.0.4");
    EXPECT_EQ(update.body, "https://stable.download.velto.example/notes");
    EXPECT_EQ(update.date, "2026-12-01T12:00:00Z");
    EXPECT_EQ(update.url, "https://stable.download.velto.example/p");
    EXPECT_EQ(update.signature, "sig");
}

TEST(Manifest, RefusesMalformedText)
{
    struct Case {
        const char* text;
        const char* why;
    };
    for (auto c : std::initializer_list<Case> {
             { "{", "it is not JSON" },
             { "[]", "it is not a JSON object" },
             { R"({"platforms":{}})", "it has no \"version\"" },
             { R"({"version":105,"platforms":{}})", "\"version\" is not a string" },
             { R"({"version":"1.0.5","notes":["a"],"platforms":{}})", "\"notes\" is not a string" },
             { R"({"version":"1.0.5"})", "\"platforms\" is not an object" },
             { R"({"version":"1.0.5","platforms":{"linux-x86_64":"https://x/p"}})",
                 "the package of linux-x86_64 is not an object" },
             { R"({"version":"1.0.5","platforms":{"linux-x86_64":{"url":"https://x/p"}}})",
                 "the package of linux-x86_64 needs a \"url\" and a \"signature\" string" },
         }) {
        auto parsed = parse_manifest(c.text);
        ASSERT_FALSE(parsed) << c.text;
        // Every message shares the "malformed" prefix followed by the reason.
        EXPECT_EQ(parsed.error().message(), std::string("the update manifest is malformed: ") + c.why);
    }
    // Notes and pub_date are optional: missing notes read as empty, and a missing date as an empty
    // optional.
    auto without_notes = parse_manifest(R"({"version":"1.0.5","platforms":{}})");
    ASSERT_TRUE(without_notes);
    EXPECT_EQ(without_notes->notes, "");
    EXPECT_FALSE(without_notes->pub_date);
}
