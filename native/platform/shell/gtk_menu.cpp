#include "platform/shell/gtk_menu.hpp"

#include "platform/log/log.hpp"
#include "platform/shell/ipc.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace platform::shell {

using json = nlohmann::json;
using runtime::Error;
using runtime::Failure;

struct GtkMenus::Item {
    std::uint64_t rid { 0 };
    bool submenu { false };
    std::string id;
    std::string text;
    bool enabled { true };
    std::vector<std::uint64_t> children;
    std::shared_ptr<Channel> handler;
    GtkWidget* menu { nullptr }; // the GtkMenu of a submenu, kept for trays
};

struct GtkMenus::Tray {
    std::uint64_t rid { 0 };
    std::string id;
    AppIndicator* indicator { nullptr };
    std::shared_ptr<Channel> handler;
    ~Tray()
    {
        if (indicator) {
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator);
        }
    }
};

GtkMenus::GtkMenus(App& app)
    : m_app(app)
{
}

GtkMenus::~GtkMenus() = default;

namespace {

std::string text_of(const json& args, const char* key)
{
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::uint64_t> rid_of(const json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned())
        return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<std::uint64_t> channel_of(const json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_object())
        return std::nullopt;
    return rid_of(*it, CHANNEL_KEY);
}

Failure<Error> bad(std::string text)
{
    return Failure { Error(std::move(text)) };
}

}

GtkMenus::Item* GtkMenus::item(std::uint64_t rid)
{
    auto it = m_items.find(rid);
    return it == m_items.end() ? nullptr : it->second.get();
}

runtime::Result<std::uint64_t> GtkMenus::create(const json& options, std::string_view caller)
{
    auto entry = std::make_unique<Item>();
    entry->rid = m_next++;
    auto kind = text_of(options, "kind");
    entry->submenu = kind == "menu" || kind == "submenu";
    entry->id = text_of(options, "id");
    entry->text = text_of(options, "text");
    if (auto enabled = options.find("enabled"); enabled != options.end() && enabled->is_boolean())
        entry->enabled = enabled->get<bool>();
    if (auto channel = channel_of(options, "handler"); channel && m_open_channel)
        entry->handler = m_open_channel(caller, *channel);
    if (auto items = options.find("items"); items != options.end() && items->is_array()) {
        for (const auto& child : *items) {
            if (child.is_number_unsigned() && item(child.get<std::uint64_t>())) {
                entry->children.push_back(child.get<std::uint64_t>());
            } else if (child.is_object()) {
                auto made = create(child, caller);
                if (!made)
                    return Failure { made.error() };
                entry->children.push_back(*made);
            } else {
                return bad("menu item not found");
            }
        }
    }
    auto rid = entry->rid;
    m_items.emplace(rid, std::move(entry));
    return rid;
}

void GtkMenus::activate(std::uint64_t rid)
{
    auto* entry = item(rid);
    if (!entry)
        return;
    auto id = entry->id;
    auto handler = entry->handler;
    deliver_menu_event(m_app, MenuEvent { id });
    if (handler)
        handler->send(ipc::json_string(id));
}

void GtkMenus::rebuild(Item& menu)
{
    if (!menu.menu) {
        menu.menu = gtk_menu_new();
        g_object_ref_sink(menu.menu);
    }
    gtk_container_foreach(GTK_CONTAINER(menu.menu), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
    for (auto child_rid : menu.children) {
        auto* child = item(child_rid);
        if (!child)
            continue;
        GtkWidget* widget = gtk_menu_item_new_with_mnemonic(child->text.c_str());
        gtk_widget_set_sensitive(widget, child->enabled);
        if (child->submenu) {
            rebuild(*child);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), child->menu);
        } else {
            g_object_set_data(G_OBJECT(widget), "velto-rid", GSIZE_TO_POINTER(child_rid));
            g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer self) {
                auto rid = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(widget), "velto-rid"));
                static_cast<GtkMenus*>(self)->activate(rid);
            }),
                this);
        }
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.menu), widget);
    }
}

runtime::Result<std::string> GtkMenus::menu_call(std::string_view operation, const json& args, std::string_view caller)
{
    if (operation == "new") {
        auto made = create(args, caller);
        if (!made)
            return Failure { made.error() };
        return std::to_string(*made);
    }
    auto rid = rid_of(args, "rid");
    auto* entry = rid ? item(*rid) : nullptr;
    if (!entry)
        return bad("menu not found");
    if (operation == "items") {
        json out = json::array();
        for (auto child : entry->children) {
            if (auto* c = item(child))
                out.push_back({ { "rid", c->rid }, { "id", c->id }, { "kind", c->submenu ? "Submenu" : "MenuItem" } });
        }
        return out.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    if (operation == "append" || operation == "prepend" || operation == "insert") {
        auto items = args.find("items");
        std::vector<std::uint64_t> added;
        if (items != args.end() && items->is_array()) {
            for (const auto& child : *items) {
                if (!child.is_number_unsigned() || !item(child.get<std::uint64_t>()))
                    return bad("menu item not found");
                added.push_back(child.get<std::uint64_t>());
            }
        }
        std::size_t at = operation == "append" ? entry->children.size() : 0;
        if (operation == "insert") {
            auto position = args.find("position");
            if (position == args.end() || !position->is_number_unsigned())
                return bad("invalid position");
            at = std::min<std::size_t>(position->get<std::size_t>(), entry->children.size());
        }
        entry->children.insert(entry->children.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
        if (entry->menu)
            rebuild(*entry);
        return std::string("null");
    }
    if (operation == "remove_at") {
        auto position = args.find("position");
        if (position == args.end() || !position->is_number_unsigned() || position->get<std::size_t>() >= entry->children.size())
            return std::string("null");
        entry->children.erase(entry->children.begin() + position->get<std::ptrdiff_t>());
        if (entry->menu)
            rebuild(*entry);
        return std::string("null");
    }
    if (operation == "text")
        return ipc::json_string(entry->text);
    if (operation == "set_text") {
        entry->text = text_of(args, "text");
        return std::string("null");
    }
    if (operation == "is_enabled")
        return std::string(entry->enabled ? "true" : "false");
    if (operation == "set_enabled") {
        if (auto enabled = args.find("enabled"); enabled != args.end() && enabled->is_boolean())
            entry->enabled = enabled->get<bool>();
        return std::string("null");
    }
    return bad(ipc::not_supported_text("menu", operation));
}

runtime::Result<std::string> GtkMenus::tray_call(std::string_view operation, const json& args, std::string_view caller)
{
    if (operation == "get_by_id") {
        auto id = text_of(args, "id");
        for (auto& [rid, tray] : m_trays) {
            if (tray->id == id)
                return std::to_string(rid);
        }
        return std::string("null");
    }
    if (operation == "remove_by_id") {
        auto id = text_of(args, "id");
        std::erase_if(m_trays, [&](const auto& entry) { return entry.second->id == id; });
        return std::string("null");
    }
    if (operation == "new") {
        auto tray = std::make_unique<Tray>();
        tray->rid = m_next++;
        tray->id = text_of(args, "id");
        if (tray->id.empty())
            tray->id = "tray-" + std::to_string(tray->rid);
        tray->indicator = app_indicator_new(tray->id.c_str(), "application-x-executable",
            APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        auto title = text_of(args, "tooltip");
        if (!title.empty())
            app_indicator_set_title(tray->indicator, title.c_str());
        if (auto menu = rid_of(args, "menu")) {
            if (auto* entry = item(*menu)) {
                rebuild(*entry);
                app_indicator_set_menu(tray->indicator, GTK_MENU(entry->menu));
            }
        }
        if (auto channel = channel_of(args, "handler"); channel && m_open_channel)
            tray->handler = m_open_channel(caller, *channel);
        app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
        auto rid = tray->rid;
        m_trays.emplace(rid, std::move(tray));
        return std::to_string(rid);
    }
    auto rid = rid_of(args, "rid");
    auto it = rid ? m_trays.find(*rid) : m_trays.end();
    if (it == m_trays.end())
        return bad("tray icon not found");
    auto& tray = *it->second;
    if (operation == "set_menu") {
        if (auto menu = rid_of(args, "menu")) {
            if (auto* entry = item(*menu)) {
                rebuild(*entry);
                app_indicator_set_menu(tray.indicator, GTK_MENU(entry->menu));
            }
        }
        return std::string("null");
    }
    if (operation == "set_tooltip" || operation == "set_title") {
        auto text = text_of(args, operation == "set_title" ? "title" : "tooltip");
        app_indicator_set_title(tray.indicator, text.c_str());
        return std::string("null");
    }
    if (operation == "set_visible") {
        auto visible = args.find("visible");
        bool show = visible == args.end() || !visible->is_boolean() || visible->get<bool>();
        app_indicator_set_status(tray.indicator, show ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
        return std::string("null");
    }
    if (operation == "set_icon" || operation == "set_icon_as_template" || operation == "set_icon_with_as_template"
        || operation == "set_show_menu_on_left_click" || operation == "set_temp_dir_path")
        return std::string("null");
    return bad(ipc::not_supported_text("tray", operation));
}

void GtkMenus::close(std::uint64_t rid)
{
    if (auto it = m_items.find(rid); it != m_items.end()) {
        if (it->second->menu)
            g_object_unref(it->second->menu);
        m_items.erase(it);
    }
    m_trays.erase(rid);
}

}
