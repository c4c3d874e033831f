#pragma once

#include <cstdint>
#include <span>

namespace velto_finder_lib::commands::dock {

inline constexpr const char* TARGET = "velto_finder_lib::commands::dock";

// The application's icon as PNG (256 x 256 RGBA), built into the program.
std::span<const std::uint8_t> dock_icon_png();

}
