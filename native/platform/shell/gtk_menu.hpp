#pragma once

// Menus and tray icons that the page builds ("plugin:menu|…", "plugin:tray|…",
// "plugin:resources|close"), on GTK menus and an AppIndicator. Handles are
// plain numbers valid until the page closes them. Main thread only.

#include "platform/runtime/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/operations.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform::shell {

// The trays' icon: `png` goes to "<folder>/<name>.png" when the first tray
// is made. Without it, or when it cannot be written, trays show a stock icon.
struct TrayIconSource {
    std::filesystem::path folder;
    std::string name;
    std::span<const std::uint8_t> png;
};

class GtkMenus {
public:
    // `menu_event` hears every click on a page-built item.
    explicit GtkMenus(std::function<void(const MenuEvent&)> menu_event, TrayIconSource tray_icon = {});
    ~GtkMenus();
    GtkMenus(const GtkMenus&) = delete;
    GtkMenus& operator=(const GtkMenus&) = delete;

    // The groups "menu", "tray" and "resources"; they use this object.
    void add_operations(OperationTable&);

private:
    struct Item;
    struct Tray;

    runtime::Result<std::uint64_t> create(const nlohmann::json& options, const Invoke&);
    void activate(std::uint64_t rid);
    Item* item(std::uint64_t rid);
    void rebuild(Item& menu);
    void close(std::uint64_t rid);
    // The written icon file, tried once; null when there is none.
    const std::filesystem::path* tray_icon_file();

    // Replies with what `work` answers for the item the call names by "rid".
    CallHandler with_item(std::function<runtime::Result<std::string>(Item&, const nlohmann::json& args)> work);
    CallHandler with_tray(std::function<runtime::Result<std::string>(Tray&, const nlohmann::json& args)> work);
    runtime::Result<std::string> insert_items(Item&, const nlohmann::json& args, std::string_view where);

    std::function<void(const MenuEvent&)> m_menu_event;
    TrayIconSource m_tray_icon;
    std::optional<std::filesystem::path> m_tray_icon_file;
    bool m_tray_icon_tried { false };
    std::uint64_t m_next { 100 };
    std::map<std::uint64_t, std::unique_ptr<Item>> m_items;
    std::map<std::uint64_t, std::unique_ptr<Tray>> m_trays;
};

}
