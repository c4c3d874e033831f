// The plugin "store": the settings stores, shared by the native side and
// every page, and the page's operations on them.

#include "platform/shell/plugins.hpp"
#include "platform/store/store.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace platform::shell::plugins {

using json = nlohmann::json;

namespace {

// A store name the page may open: a plain file name in the data folder.
bool plain_file_name(const std::string& name)
{
    // Empty, "." and "..", names over 255 characters, and any name holding a slash, backslash or
    // NUL are refused; the three-character string keeps the NUL in the search set.
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The page's handles to open stores.
class StoreHandles {
public:
    std::uint64_t add(std::shared_ptr<store::Store> store)
    {
        std::lock_guard lock(m_mutex);
        // A store object already held gets its old handle back, so repeated loads that yield the
        // same object do not grow the table.
        for (auto& [rid, existing] : m_stores) {
            if (existing == store)
                return rid;
        }
        auto rid = m_next++;
        m_stores.emplace(rid, std::move(store));
        return rid;
    }

    std::shared_ptr<store::Store> get(std::uint64_t rid)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_stores.find(rid);
        return it == m_stores.end() ? nullptr : it->second;
    }

private:
    std::mutex m_mutex;
    // Handles count up from 1000 and are never taken back, so one stays valid as long as the
    // process runs.
    std::uint64_t m_next { 1000 };
    std::map<std::uint64_t, std::shared_ptr<store::Store>> m_stores;
};

struct Entry {
    std::shared_ptr<store::Store> store;
    std::string key;
};

// The store the call names by its handle and the key in it, or the call refused.
std::optional<Entry> entry_of(App& app, const Invoke& call)
{
    auto handles = app.try_state<StoreHandles>();
    // Both states are checked, so a call before setup is refused the same way as in load; every
    // refusal answers the call here, so callers only return on nullopt.
    if (!handles || !app.try_state<store::Stores>()) {
        call.resolver.reject("plugin store not found");
        return std::nullopt;
    }
    const auto& args = arguments(call);
    auto rid = id_arg(args, "rid");
    auto store = rid ? handles->get(*rid) : nullptr;
    if (!store) {
        call.resolver.reject("store not found");
        return std::nullopt;
    }
    auto key = text_arg(args, "key");
    if (!key) {
        call.resolver.reject("a store key is a string");
        return std::nullopt;
    }
    return Entry { std::move(store), std::move(*key) };
}

void load(App& app, Invoke& call)
{
    auto stores = app.try_state<store::Stores>();
    auto handles = app.try_state<StoreHandles>();
    if (!stores || !handles)
        return call.resolver.reject("plugin store not found");
    auto path = text_arg(arguments(call), "path");
    if (!path || !plain_file_name(*path))
        return call.resolver.reject("a store is a file name in the application's data folder");
    // On success the page gets the handle as a decimal string, e.g. "1000" for the first store
    // opened.
    reply(call.resolver, stores->load(*path), [&](const std::shared_ptr<store::Store>& store) {
        return std::to_string(handles->add(store));
    });
}

void get(App& app, Invoke& call)
{
    auto entry = entry_of(app, call);
    if (!entry)
        return;
    auto value = entry->store->get(entry->key);
    // A missing key becomes {"exists":false,"value":null}, which tells it apart from a key stored
    // as null.
    json out { { "exists", value.has_value() }, { "value", value.value_or(nullptr) } };
    call.resolver.resolve(out.dump(-1, ' ', false, json::error_handler_t::replace));
}

void set(App& app, Invoke& call)
{
    auto entry = entry_of(app, call);
    if (!entry)
        return;
    const auto& args = arguments(call);
    auto value = args.find("value");
    // A call without "value" stores null under the key rather than being refused.
    reply(call.resolver, entry->store->set(entry->key, value == args.end() ? json(nullptr) : *value));
}

}

Plugin store()
{
    Plugin plugin;
    plugin.name = "store";
    // Stores are given the application's data folder, so setup fails when that folder is unknown.
    plugin.setup = [](App& app) -> Result<void> {
        auto folder = TRY(app.app_data_dir());
        app.states().manage(std::make_shared<store::Stores>(std::move(folder)));
        app.states().manage(std::make_shared<StoreHandles>());
        return {};
    };
    plugin.on_event = [](App& app, const RunEvent& event) {
        if (event.kind != RunEvent::Kind::Exit)
            return;
        // Only on Exit are the stores flushed; other run events are ignored.
        if (auto stores = app.try_state<store::Stores>())
            stores->flush();
    };
    plugin.operations = { { "load", load }, { "get", get }, { "set", set } };
    return plugin;
}

}
