#pragma once

// The logo (assets/logo.svg), rasterised when the program is built.

#include "platform/shell/context.hpp"

#include <vector>

namespace velto_finder_lib::context {

// Every size a window icon list or the tray takes, smallest first.
std::vector<platform::shell::PngImage> logo_pngs();

// 32 x 32, the default window icon.
platform::shell::RgbaImage logo_rgba();

}
