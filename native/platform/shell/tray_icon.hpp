#pragma once

// The tray's icon as a file. The tray is drawn by another process (the
// desktop's tray host), which reads the icon by name from a folder the
// indicator tells it; so the picture has to be on disk. No GTK here.

#include "platform/runtime/result.hpp"
#include "platform/shell/context.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace platform::shell {

// The picture to draw at about `wanted` pixels: the smallest that is not
// smaller, else the largest. Null when there is none.
const PngImage* icon_for_size(std::span<const PngImage> icons, std::uint32_t wanted);

// Writes `png` as "<folder>/<name>.png" and gives that path. The folder is
// made (with missing parents) and kept private to this user (0700); a folder
// that is a symbolic link or another user's is refused. The file is replaced
// atomically, so the host never reads half a picture.
runtime::Result<std::filesystem::path> write_icon_file(const std::filesystem::path& folder, std::string_view name,
    std::span<const std::uint8_t> png);

}
