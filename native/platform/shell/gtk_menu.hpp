#pragma once

// Menus and tray icons that the page builds ("plugin:menu|…", "plugin:tray|…"),
// on GTK menus and an AppIndicator. Handles are plain numbers valid for the
// life of the application. Main thread only.

#include "platform/runtime/result.hpp"
#include "platform/shell/app.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace platform::shell {

void deliver_menu_event(App&, const MenuEvent&);
void deliver_tray_event(App&, const TrayIconEvent&);

class GtkMenus {
public:
    using OpenChannel = std::function<std::shared_ptr<Channel>(std::string_view caller, std::uint64_t id)>;

    explicit GtkMenus(App& app);
    ~GtkMenus();

    void set_channel_opener(OpenChannel opener) { m_open_channel = std::move(opener); }

    runtime::Result<std::string> menu_call(std::string_view operation, const nlohmann::json& args, std::string_view caller);
    runtime::Result<std::string> tray_call(std::string_view operation, const nlohmann::json& args, std::string_view caller);
    void close(std::uint64_t rid);

private:
    struct Item;
    struct Tray;

    runtime::Result<std::uint64_t> create(const nlohmann::json& options, std::string_view caller);
    void activate(std::uint64_t rid);
    Item* item(std::uint64_t rid);
    void rebuild(Item& menu);

    App& m_app;
    OpenChannel m_open_channel;
    std::uint64_t m_next { 100 };
    std::map<std::uint64_t, std::unique_ptr<Item>> m_items;
    std::map<std::uint64_t, std::unique_ptr<Tray>> m_trays;
};

}
