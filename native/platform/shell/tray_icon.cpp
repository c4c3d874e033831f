/*
 * Puts the tray icon on disk for the tray host to read. icon_for_size picks the picture for a
 * wanted size, and write_icon_file checks the name, makes the folder private to this user, then
 * replaces the file atomically.
 */
#include "platform/shell/tray_icon.hpp"

#include "platform/runtime/fd.hpp"
#include "platform/store/files.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::shell {

namespace fs = std::filesystem;
using runtime::Error;
using runtime::Failure;
using runtime::Result;

namespace {

Failure<Error> failure(std::string_view what, const fs::path& path, int error)
{
    return Failure { Error(fmt::format("{} {}: {}", what, path.string(), std::strerror(error))) };
}

Result<void> make_private_folder(const fs::path& folder)
{
    if (folder.has_parent_path()) {
        std::error_code error;
        fs::create_directories(folder.parent_path(), error);
        if (error)
            return Failure { Error("cannot create " + folder.parent_path().string() + ": " + error.message()) };
    }
    // EEXIST is accepted because an existing folder is checked and tightened below.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return failure("cannot create", folder, errno);
    // Checked and tightened through one descriptor, so a swap after the check cannot redirect the chmod.
    runtime::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return failure("cannot open the folder", folder, errno);
    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
        return failure("cannot inspect", folder, errno);
    // fstat reads the folder actually opened; O_NOFOLLOW makes a symbolic link fail the open, so
    // only a real folder owned by this user gets past here.
    if (info.st_uid != ::geteuid())
        return Failure { Error("the folder " + folder.string() + " belongs to another user") };
    // Only the permission bits are compared: mode 0755 is changed to 0700, while 0700 needs no
    // fchmod.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return failure("cannot make private", folder, errno);
    return {};
}

}

const PngImage* icon_for_size(std::span<const PngImage> icons, std::uint32_t wanted)
{
    const PngImage* fitting = nullptr;
    const PngImage* largest = nullptr;
    for (const auto& icon : icons) {
        // For sizes 16, 32 and 64 and wanted 24, fitting ends at 32; for wanted 128 nothing fits
        // and 64, the largest, is given.
        if (!largest || icon.size > largest->size)
            largest = &icon;
        if (icon.size >= wanted && (!fitting || icon.size < fitting->size))
            fitting = &icon;
    }
    return fitting ? fitting : largest;
}

Result<fs::path> write_icon_file(const fs::path& folder, std::string_view name, std::span<const std::uint8_t> png)
{
    // A slash in the name would place the file outside the folder, so it is refused.
    if (name.empty() || name.find('/') != std::string_view::npos)
        return Failure { Error(fmt::format("invalid icon name \"{}\"", name)) };
    if (png.empty())
        return Failure { Error("no picture for the icon") };
    TRY(make_private_folder(folder));
    auto path = folder / fmt::format("{}.png", name);
    TRY(store::write_atomically(path, { reinterpret_cast<const char*>(png.data()), png.size() }));
    return path;
}

}
