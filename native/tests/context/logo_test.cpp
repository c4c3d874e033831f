#include "context/app_context.hpp"
#include "context/logo.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace velto_finder_lib::context;

namespace {

using Pixbuf = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

Pixbuf decode(std::span<const std::uint8_t> png)
{
    std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new_with_type("png", nullptr),
        g_object_unref);
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr)
        || !gdk_pixbuf_loader_close(loader.get(), nullptr))
        return { nullptr, g_object_unref };
    auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    return { pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr, g_object_unref };
}

// The pixel at (x, y) of tightly packed RGBA.
std::vector<std::uint8_t> pixel(const platform::shell::RgbaImage& image, std::uint32_t x, std::uint32_t y)
{
    auto at = image.rgba.begin() + (y * image.width + x) * 4;
    return { at, at + 4 };
}

}

TEST(Logo, EveryEmbeddedSizeDecodesToASquareOfThatSize)
{
    auto pngs = logo_pngs();
    std::vector<std::uint32_t> sizes;
    for (const auto& icon : pngs) {
        sizes.push_back(icon.size);
        auto pixbuf = decode(icon.png);
        ASSERT_TRUE(pixbuf) << icon.size << " px";
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), static_cast<int>(icon.size));
        EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), static_cast<int>(icon.size));
        EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get())) << icon.size << " px";
    }
    EXPECT_EQ(sizes, (std::vector<std::uint32_t> { 16, 24, 32, 48, 64, 128, 256 }));
}

TEST(Logo, TheDefaultWindowIconIsThe32PixelPictureUnencoded)
{
    auto rgba = logo_rgba();
    ASSERT_EQ(rgba.width, 32u);
    ASSERT_EQ(rgba.height, 32u);
    ASSERT_TRUE(rgba.is_valid());
    auto pngs = logo_pngs();
    auto png = std::find_if(pngs.begin(), pngs.end(), [](const auto& icon) { return icon.size == 32; });
    ASSERT_NE(png, pngs.end());
    auto pixbuf = decode(png->png);
    ASSERT_TRUE(pixbuf);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf.get()), 4);
    auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf.get()));
    const auto* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    for (std::size_t y = 0; y < 32; ++y)
        ASSERT_TRUE(std::equal(pixels + y * stride, pixels + y * stride + 32 * 4, rgba.rgba.begin() + y * 32 * 4)) << "row " << y;

    auto context = build_app_context({});
    EXPECT_EQ(context.default_window_icon.rgba.data(), rgba.rgba.data());
    EXPECT_EQ(context.window_icons.size(), pngs.size());
}

TEST(Logo, LooksLikeAWhiteGlassOnAGreenRoundedSquare)
{
    auto rgba = logo_rgba();
    EXPECT_EQ(pixel(rgba, 0, 0)[3], 0) << "rounded corner";
    EXPECT_EQ(pixel(rgba, 31, 31)[3], 0) << "rounded corner";
    auto green = pixel(rgba, 3, 16);
    EXPECT_EQ(green[3], 255);
    EXPECT_GT(green[1], green[0] + 60);
    EXPECT_GT(green[1], green[2]);
    auto ring = pixel(rgba, 14, 9);
    EXPECT_GT(ring[0], 200);
    EXPECT_GT(ring[1], 200);
    EXPECT_GT(ring[2], 200);
}
