/*
 * Checks the asset table embedded in the library. Its single index page must decompress, carry no
 * inline script or style, and have no page hashes, and each /assets/ reference in it must resolve.
 * Every file must be the index or sit under /assets/, decompress, and not be a source map or tool
 * file. The script hash list must match the .js file count and be sorted.
 */
#include "context/assets.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace platform::shell;

// Rules of the page as built and embedded (the file names change with every build).
TEST(EmbeddedPage, HoldsOnePageWhoseEveryReferenceResolves)
{
    auto table = velto_finder_lib::context::embedded_asset_table();
    const auto* index = table.find("/index.html");
    ASSERT_NE(index, nullptr);
    auto html = decompress(*index);
    ASSERT_TRUE(html);
    EXPECT_TRUE(table.page_hashes("/index.html").empty());
    EXPECT_EQ(html->find("<script>"), std::string::npos);
    EXPECT_EQ(html->find("<style"), std::string::npos);

    // Captures the quoted src or href value that starts with /assets/.
    std::regex reference(R"((?:src|href)="(/assets/[^"]+)\")");
    int references = 0;
    for (std::sregex_iterator it(html->begin(), html->end(), reference), end; it != end; ++it, ++references)
        EXPECT_NE(table.find((*it)[1].str()), nullptr) << (*it)[1];
    // Guards against the loop passing with no references found.
    EXPECT_GT(references, 0);

    std::size_t scripts = 0;
    for (const auto& file : table.files()) {
        EXPECT_TRUE(file.path == "/index.html" || file.path.starts_with("/assets/")) << file.path;
        EXPECT_FALSE(file.path.ends_with(".map") || file.path.find(".vite") != std::string_view::npos) << file.path;
        EXPECT_TRUE(decompress(file)) << file.path;
        scripts += file.path.ends_with(".js") ? 1 : 0;
    }
    EXPECT_EQ(table.script_hashes().size(), scripts);
    EXPECT_TRUE(std::is_sorted(table.script_hashes().begin(), table.script_hashes().end()));
}
