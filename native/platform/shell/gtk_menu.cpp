/*
 * Serves the page's menu, tray and resource-close calls on GTK, keeping menus, menu items and tray
 * indicators as records keyed by numeric resource ids taken from one counter. Menus hold their
 * children as lists of ids, so one item may sit in several menus. GTK widgets are built from those
 * lists only when a tray needs a menu, and they are rebuilt after each change to a built menu's
 * children. A click on a built item goes back through activate, which reports the item's id to the
 * menu-event callback and to the item's channel. add_operations registers all the commands, most
 * of them through with_item or with_tray, which look up the record and reply with the JSON text
 * the work returns.
 */
#include "platform/shell/gtk_menu.hpp"

#include "platform/log/log.hpp"
#include "platform/shell/ipc.hpp"
#include "platform/shell/tray_icon.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <nlohmann/json.hpp>

namespace platform::shell {

using json = nlohmann::json;
using runtime::Error;
using runtime::Failure;
using Answer = runtime::Result<std::string>;

// A menu or menu item; both are the same record, and submenu tells which way rebuild shows it.
struct GtkMenus::Item {
    std::uint64_t rid { 0 };
    bool submenu { false };
    std::string id;
    std::string text;
    bool enabled { true };
    // Child rids in display order; they are not owned, and rebuild skips any that have since been
    // closed.
    std::vector<std::uint64_t> children;
    std::shared_ptr<Channel> handler;
    // Built lazily by rebuild with a sunk reference that close releases.
    GtkWidget* menu { nullptr }; // the GtkMenu of a submenu, kept for trays
};

struct GtkMenus::Tray {
    std::uint64_t rid { 0 };
    std::string id;
    AppIndicator* indicator { nullptr };
    std::shared_ptr<Channel> handler;
    // The indicator is made passive before its reference is dropped, which takes it off the panel.
    ~Tray()
    {
        if (indicator) {
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(indicator);
        }
    }
};

namespace {

// An argument that text_arg yields no value for reads as an empty string.
std::string text_of(const json& args, std::string_view key)
{
    return text_arg(args, key).value_or("");
}

Failure<Error> bad(std::string text)
{
    return Failure { Error(std::move(text)) };
}

// The reply of operations that return nothing: JSON null as text.
const Answer NOTHING = std::string("null");

constexpr const char* TARGET = "platform::shell";
constexpr const char* STOCK_TRAY_ICON = "application-x-executable";

}

GtkMenus::GtkMenus(std::function<void(const MenuEvent&)> menu_event, TrayIconSource tray_icon)
    : m_menu_event(std::move(menu_event))
    , m_tray_icon(std::move(tray_icon))
{
}

GtkMenus::~GtkMenus() = default;

// Null when the rid names no item, including a rid that names a tray.
GtkMenus::Item* GtkMenus::item(std::uint64_t rid)
{
    auto it = m_items.find(rid);
    return it == m_items.end() ? nullptr : it->second.get();
}

// The rid is taken before the children are read, so a menu gets a lower rid than items created
// inline for it. A number in items must name an existing item, an object creates a nested item
// with the same call, and anything else fails before the entry is stored. Kind "menu" or "submenu"
// makes a submenu; any other kind makes a plain item.
runtime::Result<std::uint64_t> GtkMenus::create(const json& options, const Invoke& call)
{
    auto entry = std::make_unique<Item>();
    entry->rid = m_next++;
    auto kind = text_of(options, "kind");
    entry->submenu = kind == "menu" || kind == "submenu";
    entry->id = text_of(options, "id");
    entry->text = text_of(options, "text");
    entry->enabled = flag_arg(options, "enabled", true);
    if (auto channel = channel_arg(options, "handler"); channel && call.open_channel)
        entry->handler = call.open_channel(*channel);
    if (auto items = options.find("items"); items != options.end() && items->is_array()) {
        for (const auto& child : *items) {
            if (child.is_number_unsigned() && item(child.get<std::uint64_t>()))
                entry->children.push_back(child.get<std::uint64_t>());
            else if (child.is_object())
                entry->children.push_back(TRY(create(child, call)));
            else
                return bad("menu item not found");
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
    // Id and handler are copied first, so they stay usable even if the event callback closes this
    // item.
    auto id = entry->id;
    auto handler = entry->handler;
    if (m_menu_event)
        m_menu_event(MenuEvent { id });
    if (handler)
        handler->send(ipc::json_string(id));
}

// The GtkMenu is created once and then emptied and refilled from children on every call; submenu
// children are rebuilt recursively and attached to their item widget. Plain items carry their rid
// on the widget, so the activate handler reaches activate(rid) without a per-item closure. Text is
// read as a mnemonic, so an underscore marks the access key.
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

// Writes the icon file at most once; success and failure are both remembered, so a failure is
// logged only once and later trays go straight to the stock icon.
const std::filesystem::path* GtkMenus::tray_icon_file()
{
    if (!m_tray_icon_tried) {
        m_tray_icon_tried = true;
        if (auto written = write_icon_file(m_tray_icon.folder, m_tray_icon.name, m_tray_icon.png))
            m_tray_icon_file = std::move(*written);
        else
            log::warn(TARGET, "the tray shows a stock icon: {}", written.error().message());
    }
    return m_tray_icon_file ? &*m_tray_icon_file : nullptr;
}

// A rid from the shared counter names either an item or a tray, so both maps are tried; erasing a
// tray runs ~Tray, which hides its indicator.
void GtkMenus::close(std::uint64_t rid)
{
    if (auto it = m_items.find(rid); it != m_items.end()) {
        if (it->second->menu)
            g_object_unref(it->second->menu);
        m_items.erase(it);
    }
    m_trays.erase(rid);
}

// The work's answer is already JSON text and is passed to the resolver unchanged; a missing or
// unknown rid is rejected before the work runs.
CallHandler GtkMenus::with_item(std::function<Answer(Item&, const json& args)> work)
{
    return [this, work = std::move(work)](App&, Invoke& call) {
        const auto& args = arguments(call);
        auto rid = id_arg(args, "rid");
        auto* entry = rid ? item(*rid) : nullptr;
        if (!entry)
            return call.resolver.reject("menu not found");
        reply(call.resolver, work(*entry, args), [](const std::string& value) { return value; });
    };
}

CallHandler GtkMenus::with_tray(std::function<Answer(Tray&, const json& args)> work)
{
    return [this, work = std::move(work)](App&, Invoke& call) {
        const auto& args = arguments(call);
        auto rid = id_arg(args, "rid");
        auto it = rid ? m_trays.find(*rid) : m_trays.end();
        if (it == m_trays.end())
            return call.resolver.reject("tray icon not found");
        reply(call.resolver, work(*it->second, args), [](const std::string& value) { return value; });
    };
}

// All listed rids are checked before anything changes, so one unknown rid leaves the children
// untouched. "append" inserts at the end, "prepend" at the front, and "insert" at a clamped
// position: with three children, position 10 gives 3. Only a menu that has already been built is
// rebuilt.
Answer GtkMenus::insert_items(Item& entry, const json& args, std::string_view where)
{
    std::vector<std::uint64_t> added;
    if (auto items = args.find("items"); items != args.end() && items->is_array()) {
        for (const auto& child : *items) {
            if (!child.is_number_unsigned() || !item(child.get<std::uint64_t>()))
                return bad("menu item not found");
            added.push_back(child.get<std::uint64_t>());
        }
    }
    std::size_t at = where == "append" ? entry.children.size() : 0;
    if (where == "insert") {
        auto position = id_arg(args, "position");
        if (!position)
            return bad("invalid position");
        at = std::min<std::size_t>(*position, entry.children.size());
    }
    entry.children.insert(entry.children.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    if (entry.menu)
        rebuild(entry);
    return NOTHING;
}

void GtkMenus::add_operations(OperationTable& table)
{
    // A missing or unknown "menu" argument leaves the indicator's menu as it was.
    auto set_menu_of = [this](AppIndicator* indicator, const json& args) {
        if (auto* entry = item(id_arg(args, "menu").value_or(0))) {
            rebuild(*entry);
            app_indicator_set_menu(indicator, GTK_MENU(entry->menu));
        }
    };
    auto inserting = [this](std::string_view where) {
        return with_item([this, where](Item& entry, const json& args) { return insert_items(entry, args, where); });
    };
    // Accepted and left as they are: the indicator shows the application's icon
    // (the only picture a page can name) and opens its menu on any click.
    auto accepted = [](Tray&, const json&) { return NOTHING; };

    table.add("menu", {
        { "new", [this](App&, Invoke& call) {
             reply(call.resolver, create(arguments(call), call), [](std::uint64_t rid) { return std::to_string(rid); });
         } },
        { "items", with_item([this](Item& entry, const json&) -> Answer {
             // Children that have been closed are left out of the list.
             json out = json::array();
             for (auto child : entry.children) {
                 if (auto* c = item(child))
                     out.push_back({ { "rid", c->rid }, { "id", c->id }, { "kind", c->submenu ? "Submenu" : "MenuItem" } });
             }
             // Invalid UTF-8 in an id is replaced instead of making dump throw.
             return out.dump(-1, ' ', false, json::error_handler_t::replace);
         }) },
        { "append", inserting("append") },
        { "prepend", inserting("prepend") },
        { "insert", inserting("insert") },
        { "remove_at", with_item([this](Item& entry, const json& args) {
             auto position = id_arg(args, "position");
             // A position outside the list is ignored and still answers null.
             if (position && *position < entry.children.size()) {
                 entry.children.erase(entry.children.begin() + static_cast<std::ptrdiff_t>(*position));
                 if (entry.menu)
                     rebuild(entry);
             }
             return NOTHING;
         }) },
        { "text", with_item([](Item& entry, const json&) -> Answer { return ipc::json_string(entry.text); }) },
        { "set_text", with_item([](Item& entry, const json& args) {
             // set_text and set_enabled do not rebuild; a built menu shows the change at its next
             // rebuild.
             entry.text = text_of(args, "text");
             return NOTHING;
         }) },
        { "is_enabled", with_item([](Item& entry, const json&) -> Answer { return std::string(entry.enabled ? "true" : "false"); }) },
        { "set_enabled", with_item([](Item& entry, const json& args) {
             // Without an "enabled" argument the current state is kept.
             entry.enabled = flag_arg(args, "enabled", entry.enabled);
             return NOTHING;
         }) },
        // macOS only.
        not_supported("set_as_help_menu_for_nsapp"),
        not_supported("set_as_windows_menu_for_nsapp"),
        // Not served yet; the page does not use them.
        not_supported("create_default"),
        not_supported("get"),
        not_supported("is_checked"),
        not_supported("popup"),
        not_supported("remove"),
        not_supported("set_accelerator"),
        not_supported("set_as_app_menu"),
        not_supported("set_as_window_menu"),
        not_supported("set_checked"),
        not_supported("set_icon"),
    });

    table.add("tray", {
        { "new", [this, set_menu_of](App&, Invoke& call) {
             const auto& args = arguments(call);
             auto tray = std::make_unique<Tray>();
             tray->rid = m_next++;
             tray->id = text_of(args, "id");
             // A tray without an id is named after its rid, for example "tray-7".
             if (tray->id.empty())
                 tray->id = "tray-" + std::to_string(tray->rid);
             // The host looks the icon up by name in the folder given.
             if (const auto* icon = tray_icon_file())
                 tray->indicator = app_indicator_new_with_path(tray->id.c_str(), icon->stem().c_str(),
                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon->parent_path().c_str());
             else
                 tray->indicator = app_indicator_new(tray->id.c_str(), STOCK_TRAY_ICON,
                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
             // The title is set only for a non-empty tooltip.
             if (auto title = text_of(args, "tooltip"); !title.empty())
                 app_indicator_set_title(tray->indicator, title.c_str());
             set_menu_of(tray->indicator, args);
             if (auto channel = channel_arg(args, "handler"); channel && call.open_channel)
                 tray->handler = call.open_channel(*channel);
             // The menu and handler are set before the indicator is made active.
             app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
             auto rid = tray->rid;
             m_trays.emplace(rid, std::move(tray));
             call.resolver.resolve(std::to_string(rid));
         } },
        { "get_by_id", [this](App&, Invoke& call) {
             auto id = text_of(arguments(call), "id");
             // Ids are not checked for uniqueness, so this answers with the first match found and
             // null when there is none.
             for (auto& [rid, tray] : m_trays) {
                 if (tray->id == id)
                     return call.resolver.resolve(std::to_string(rid));
             }
             call.resolver.resolve("null");
         } },
        { "remove_by_id", [this](App&, Invoke& call) {
             auto id = text_of(arguments(call), "id");
             // Removes every tray with that id; none found still answers null.
             std::erase_if(m_trays, [&](const auto& entry) { return entry.second->id == id; });
             call.resolver.resolve("null");
         } },
        { "set_menu", with_tray([set_menu_of](Tray& tray, const json& args) {
             set_menu_of(tray.indicator, args);
             return NOTHING;
         }) },
        { "set_tooltip", with_tray([](Tray& tray, const json& args) {
             app_indicator_set_title(tray.indicator, text_of(args, "tooltip").c_str());
             return NOTHING;
         }) },
        { "set_title", with_tray([](Tray& tray, const json& args) {
             app_indicator_set_title(tray.indicator, text_of(args, "title").c_str());
             return NOTHING;
         }) },
        { "set_visible", with_tray([](Tray& tray, const json& args) {
             // A missing "visible" argument means show.
             bool show = flag_arg(args, "visible", true);
             app_indicator_set_status(tray.indicator, show ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
             return NOTHING;
         }) },
        { "set_icon", with_tray(accepted) },
        { "set_icon_as_template", with_tray(accepted) },
        { "set_icon_with_as_template", with_tray(accepted) },
        { "set_show_menu_on_left_click", with_tray(accepted) },
        { "set_temp_dir_path", with_tray(accepted) },
    });

    table.add("resources", {
        { "close", [this](App&, Invoke& call) {
             auto rid = id_arg(arguments(call), "rid");
             if (!rid)
                 return call.resolver.reject(invalid_argument_text(call.command, "rid", "expected a number"));
             // An unknown rid is not an error; the call still resolves null.
             close(*rid);
             call.resolver.resolve("null");
         } },
    });
}

}
