#pragma once

// Menus and tray icons that the page builds ("plugin:menu|…", "plugin:tray|…",
// "plugin:resources|close"), on GTK menus and an AppIndicator. Handles are
// plain numbers valid until the page closes them. Main thread only.

#include "platform/runtime/result.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/operations.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform::shell {

class GtkMenus {
public:
    // `menu_event` hears every click on a page-built item.
    explicit GtkMenus(std::function<void(const MenuEvent&)> menu_event);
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

    // Replies with what `work` answers for the item the call names by "rid".
    CallHandler with_item(std::function<runtime::Result<std::string>(Item&, const nlohmann::json& args)> work);
    CallHandler with_tray(std::function<runtime::Result<std::string>(Tray&, const nlohmann::json& args)> work);
    runtime::Result<std::string> insert_items(Item&, const nlohmann::json& args, std::string_view where);

    std::function<void(const MenuEvent&)> m_menu_event;
    std::uint64_t m_next { 100 };
    std::map<std::uint64_t, std::unique_ptr<Item>> m_items;
    std::map<std::uint64_t, std::unique_ptr<Tray>> m_trays;
};

}
