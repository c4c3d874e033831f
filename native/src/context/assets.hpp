#pragma once

#include "platform/shell/asset_table.hpp"

namespace velto_finder_lib::context {

// The page built into the program (generated from the page's build output).
platform::shell::AssetTable embedded_asset_table();

}
