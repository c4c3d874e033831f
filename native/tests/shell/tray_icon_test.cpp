/*
 * Checks choosing a tray picture by size and writing it to disk. icon_for_size picks among PNG
 * images by their size. write_icon_file creates the folder and its parents, gives the folder and
 * the file owner-only modes, replaces an earlier file whole, and refuses symbolic-link or
 * non-folder paths, empty pictures and names that would leave the folder. mode_of reads permission
 * bits without following links.
 */
#include "platform/shell/tray_icon.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace platform::shell;
using test_support::names_in;
using test_support::read_file;
using test_support::TempDir;

namespace {

// Two distinct byte arrays of different lengths, so a replaced file can be told from the earlier
// one by its content.
constexpr std::uint8_t PICTURE[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0x00, 0xff };
constexpr std::uint8_t OTHER_PICTURE[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0x01 };

// Gives the bytes as a string so they compare directly with read_file's result.
std::string text_of(std::span<const std::uint8_t> bytes)
{
    return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

unsigned mode_of(const std::filesystem::path& path)
{
    struct stat info;
    // lstat reports a link's own mode rather than its target's; the mask keeps permission and
    // special bits, and 0 on failure makes a missing path fail every mode check.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}

TEST(TrayIcon, ThePictureIsTheSmallestNotSmallerThanWantedElseTheLargest)
{
    // The sizes are unsorted, so the choice cannot depend on list order.
    std::vector<PngImage> icons = { { 64, {} }, { 16, {} }, { 256, {} }, { 32, {} } };
    struct Case {
        std::uint32_t wanted;
        std::uint32_t chosen;
    } cases[] = { { 64, 64 }, { 50, 64 }, { 1, 16 }, { 16, 16 }, { 33, 64 }, { 256, 256 }, { 1000, 256 } };
    for (auto c : cases) {
        const auto* icon = icon_for_size(icons, c.wanted);
        ASSERT_NE(icon, nullptr) << c.wanted;
        EXPECT_EQ(icon->size, c.chosen) << c.wanted;
    }
    // An empty list has nothing to choose, so the result is null.
    EXPECT_EQ(icon_for_size({}, 64), nullptr);
}

TEST(TrayIcon, IsWrittenIntoAPrivateFolderMadeWithItsParents)
{
    TempDir dir;
    auto folder = dir / "runtime/com.velto.finder";
    auto written = write_icon_file(folder, "com.velto.finder-tray", PICTURE);
    ASSERT_TRUE(written) << written.error().message();
    // The file is named after the given name with ".png" added.
    EXPECT_EQ(*written, folder / "com.velto.finder-tray.png");
    EXPECT_EQ(read_file(*written), text_of(PICTURE));
    // The folder must be owner-only (0700) and the file owner read/write (0600).
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(*written), 0600u);
}

TEST(TrayIcon, ReplacesAnEarlierFileWholeAndTightensAnOpenFolder)
{
    TempDir dir;
    auto folder = dir / "icons";
    ASSERT_TRUE(write_icon_file(folder, "tray", PICTURE));
    // Opening the folder to 0755 shows whether a second write tightens it back.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    auto written = write_icon_file(folder, "tray", OTHER_PICTURE);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(read_file(*written), text_of(OTHER_PICTURE));
    EXPECT_EQ(mode_of(folder), 0700u);
    // Only the icon may remain after the replace.
    EXPECT_EQ(names_in(folder), std::vector<std::string> { "tray.png" }) << "no temporary file left";
}

TEST(TrayIcon, RefusesFoldersItCannotTrustAndNamesThatLeaveTheFolder)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "link");
    test_support::write_file(dir / "file", "x");
    struct Case {
        std::filesystem::path folder;
        std::string name;
        std::span<const std::uint8_t> png;
        const char* what;
    } cases[] = {
        { dir / "link", "tray", PICTURE, "a symbolic link as the folder" },
        { dir / "file", "tray", PICTURE, "a file as the folder" },
        { dir / "file/below", "tray", PICTURE, "a file as a parent" },
        { dir / "ok", "", PICTURE, "an empty name" },
        { dir / "ok", "../tray", PICTURE, "a name with a slash" },
        { dir / "ok", "tray", {}, "no picture" },
    };
    for (const auto& c : cases) {
        auto written = write_icon_file(c.folder, c.name, c.png);
        // Every case must be refused; the checks below show that nothing was written outside the
        // folder either.
        EXPECT_FALSE(written) << c.what;
    }
    // Nothing was written through the link into its target.
    EXPECT_TRUE(names_in(dir / "elsewhere").empty());
    // "../tray" in folder "ok" would land here, so its absence shows the name did not escape.
    EXPECT_FALSE(std::filesystem::exists(dir / "tray.png"));
}
