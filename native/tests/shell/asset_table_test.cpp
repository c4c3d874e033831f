/*
 * Tests the embedded asset table against the fixture page directory. It checks how requests
 * resolve, with a fallback to the index page, and how content types are chosen. It checks that
 * each stored file decompresses to the exact bytes on disk, and it checks the sorted per-script
 * and per-page CSP hashes. It checks the policy built for a served page, the rejection of corrupt
 * or mis-sized data, and the generator's hashing, inline-script extraction and determinism. Every
 * table test starts from `fixture_asset_table`, while the generator tests read the same directory
 * with `read_tree`.
 */
#include "asset_gen.hpp"
#include "platform/shell/asset_table.hpp"
#include "platform/shell/csp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace velto_tests {
// Declared only; it supplies the table that the second test proves matches the fixture tree file
// for file.
platform::shell::AssetTable fixture_asset_table();
}

using namespace platform::shell;
namespace gen = velto_tools::asset_gen;

namespace {

// This is the same directory the table mirrors, so `read_tree` on it gives the expected contents.
const std::filesystem::path FIXTURE = std::filesystem::path(VELTO_TEST_SOURCE_DIR) / "fixtures" / "page";

std::string served(const AssetTable& table, std::string_view request)
{
    const auto* file = table.resolve(request);
    if (!file)
        return "<none>";
    return std::string(file->path);
}

}

// Bare or empty requests, extensionless names (given `.html`) and directories with or without a
// trailing slash reach their file. Missing assets and paths that climb with `..` fall back to
// `/index.html`, never to no file.
TEST(AssetTable, RequestsResolveToTheirFileOrThePage)
{
    auto table = velto_tests::fixture_asset_table();
    struct Case {
        const char* request;
        const char* path;
    } cases[] = {
        { "/", "/index.html" },
        { "", "/index.html" },
        { "/index.html", "/index.html" },
        { "/assets/style.css", "/assets/style.css" },
        { "/about", "/about.html" },
        { "/docs", "/docs/index.html" },
        { "/docs/", "/docs/index.html" },
        { "/assets/missing.js", "/index.html" },
        { "/../etc/passwd", "/index.html" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(served(table, c.request), c.path) << c.request;
    // Types come from the extension alone, and an unknown extension falls back to
    // `application/octet-stream`.
    EXPECT_EQ(content_type("/assets/app.js"), "text/javascript");
    EXPECT_EQ(content_type("/assets/style.css"), "text/css");
    EXPECT_EQ(content_type("/index.html"), "text/html");
    EXPECT_EQ(content_type("/assets/blob.png"), "image/png");
    EXPECT_EQ(content_type("/x.unknown"), "application/octet-stream");
}

TEST(AssetTable, MirrorsTheBuildOutputAndDecodesEveryFileExactly)
{
    auto table = velto_tests::fixture_asset_table();
    auto tree = gen::read_tree(FIXTURE);
    // Equal counts, together with each table path being found in the tree below, tie the table to
    // the build output with nothing added or dropped.
    ASSERT_EQ(table.files().size(), tree.size());
    for (const auto& file : table.files()) {
        auto it = tree.find(std::string(file.path));
        ASSERT_NE(it, tree.end()) << file.path;
        auto plain = decompress(file);
        ASSERT_TRUE(plain) << file.path;
        EXPECT_EQ(*plain, it->second) << file.path;
        // The recorded plain size must equal the decoded length, because `decompress` checks
        // against it (see the corrupt-data test).
        EXPECT_EQ(file.plain_size, it->second.size());
    }
}

// Every `.js` file contributes one hash, so the expected list is built from the table's own
// scripts and sorted. `script_hashes` must therefore already come back in sorted order.
TEST(AssetTable, OneSortedHashSourcePerScriptAndInlineScriptsPerPage)
{
    auto table = velto_tests::fixture_asset_table();
    std::vector<std::string> expected;
    for (const auto& file : table.files()) {
        if (file.path.ends_with(".js"))
            expected.push_back(gen::hash_source(*decompress(file)));
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> actual(table.script_hashes().begin(), table.script_hashes().end());
    EXPECT_EQ(actual, expected);
    // Each hash is 53 characters: the 8 of `'sha256-`, 44 of base64 for a 32-byte digest, and the
    // closing quote.
    for (const auto& hash : actual)
        EXPECT_EQ(hash.size(), 53u);

    // Only inline scripts count per page: the index has the one `window.inline = 1` script, the
    // docs index has one, and the about page has none.
    auto index = table.page_hashes("/index.html");
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0], gen::hash_source("window.inline = 1"));
    EXPECT_EQ(table.page_hashes("/docs/index.html").size(), 1u);
    EXPECT_TRUE(table.page_hashes("/about.html").empty());
}

TEST(AssetTable, ServedPagePolicyListsEveryScriptHashAndItsNonce)
{
    auto table = velto_tests::fixture_asset_table();
    const auto* page = table.resolve("/");
    // A generator that always returns 99 makes the nonce source predictable as `'nonce-99'`.
    auto nonced = insert_nonces(*decompress(*page), [] { return 99; });
    // The directives come first, in order, and `style-src` is exempt, so it passes through
    // untouched.
    Csp csp { { { "default-src", "'self'" }, { "style-src", "'self' 'unsafe-inline'" } }, { "style-src" } };
    auto policy = served_policy(csp, nonced.nonce_sources, table.script_hashes(), table.page_hashes(page->path));
    // The configured directives stay in order, and an appended `script-src` carries `'self'`, the
    // nonce, every global script hash in table order and then this page's inline hash.
    std::string expected = "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'nonce-99'";
    for (auto hash : table.script_hashes())
        expected += " " + std::string(hash);
    expected += " " + std::string(table.page_hashes("/index.html")[0]);
    EXPECT_EQ(policy, expected);
    EXPECT_NE(nonced.html.find("nonce=\"99\""), std::string::npos);
}

TEST(AssetTable, CorruptDataFailsCleanly)
{
    AssetFile broken { "/x.js", "\x01\x02garbage", 10 };
    EXPECT_FALSE(decompress(broken));
    auto good = gen::brotli("hello");
    // A valid stream whose declared size is one byte short is rejected, so `plain_size` is
    // enforced and not just a hint.
    EXPECT_FALSE(decompress(AssetFile { "/x.js", good, 4 }));
    EXPECT_EQ(*decompress(AssetFile { "/x.js", good, 5 }), "hello");
}

// Both digests are standard SHA-256 values in base64 with padding, wrapped in the `'sha256-…'`
// quoting a CSP source needs.
TEST(AssetGen, HashesAreStandardBase64OfSha256)
{
    EXPECT_EQ(gen::hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    EXPECT_EQ(gen::hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(AssetGen, InlineScriptsSkipExternalOnes)
{
    // Tags with `src` are skipped, tag names match case-insensitively, and other attributes such
    // as `type=module` don't stop a script from counting.
    auto scripts = gen::inline_scripts(
        "<script src=\"/a.js\"></script><SCRIPT type=module>let a=1</SCRIPT><script>b()</script>");
    EXPECT_EQ(scripts, (std::vector<std::string> { "let a=1", "b()" }));
}

// Reading twice gives identical output, and the fixture's path never appears in it, so the build
// location can't change the generated source. A one-space change to a file must change the output.
TEST(AssetGen, OutputDependsOnlyOnTheFiles)
{
    auto tree = gen::read_tree(FIXTURE);
    auto first = gen::generate(tree, "ns::table");
    EXPECT_EQ(first, gen::generate(gen::read_tree(FIXTURE), "ns::table"));
    EXPECT_EQ(first.find(FIXTURE.string()), std::string::npos);
    tree["/assets/app.js"] += " ";
    EXPECT_NE(first, gen::generate(tree, "ns::table"));
}
