#include "commands/dock.hpp"

#include <gtest/gtest.h>

#include <vector>

TEST(DockIcon, IsA256SquareRgbaPngWithoutInterlace)
{
    auto png = velto_finder_lib::commands::dock::dock_icon_png();
    ASSERT_GT(png.size(), 33u);
    const std::vector<std::uint8_t> header { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
        0, 0, 1, 0, 0, 0, 1, 0, 8, 6, 0, 0, 0 };
    EXPECT_EQ(std::vector<std::uint8_t>(png.begin(), png.begin() + header.size()), header);
}
