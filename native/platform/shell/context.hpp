#pragma once

// Everything built into the program that the shell needs before it starts:
// identity, windows, the pages' policy, plugin settings, the page itself and
// the permission grant.

#include "platform/shell/asset_table.hpp"
#include "platform/shell/csp.hpp"
#include "platform/shell/permission.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::shell {

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url; // a path of the application's own origin
    double width { 800 };
    double height { 600 };
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    std::optional<double> x;
    std::optional<double> y;
    bool resizable { true };
    bool maximizable { true };
    bool minimizable { true };
    bool closable { true };
    bool decorations { true };
    bool shadow { true };
    bool visible { true };
    bool focus { true };
    bool focusable { true };
    bool fullscreen { false };
    bool maximized { false };
    bool transparent { false };
    bool center { false };
    bool always_on_top { false };
    bool always_on_bottom { false };
    bool visible_on_all_workspaces { false };
    bool content_protected { false };
    bool skip_taskbar { false };
    bool title_hidden { false };
    bool drag_drop_enabled { true };
};

struct SemVer {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
};

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct RgbaImage {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::span<const std::uint8_t> rgba;

    // Pixels there, four bytes to each.
    bool is_valid() const { return !rgba.empty() && rgba.size() == std::size_t(width) * height * 4; }
};

// A square picture, PNG-encoded.
struct PngImage {
    std::uint32_t size { 0 };
    std::span<const std::uint8_t> png;
};

struct Context {
    Identity identity;
    std::vector<WindowConfig> windows;
    Csp csp;
    // Plugin settings as JSON text: {"updater":{"endpoints":[...],"pubkey":"..."}}.
    std::string plugins_json;
    PackageInfo package;
    RgbaImage default_window_icon;
    // The default window icon at every size a window or the tray may take, smallest first.
    std::vector<PngImage> window_icons;
    AssetTable assets;
    PermissionGrant grant;
};

}
