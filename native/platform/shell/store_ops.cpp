/*
 * Serves the page's store operations from one entry point. "load" checks the name, opens the store
 * in the data folder and hands back a numeric handle, while "get" and "set" look the store up by
 * that handle and act on one string key. manage_stores must run first: store_operation refuses
 * every call while either the stores or the handle table is missing from the application's states.
 * Successful replies are JSON text.
 */
#include "platform/shell/ipc.hpp"
#include "platform/store/store.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace platform::shell::ipc {

using json = nlohmann::json;
using runtime::Error;
using runtime::Failure;

namespace {

// A store name the page may open: a plain file name in the data folder.
bool plain_file_name(const std::string& name)
{
    // Empty, "." and ".." name no file of their own, and names over 255 characters are refused.
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return false;
    // The three-character string keeps the NUL, so a name holding a zero byte, a slash or a
    // backslash is refused.
    return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::optional<std::uint64_t> rid_of(const json& args)
{
    auto rid = args.find("rid");
    if (rid == args.end() || !rid->is_number_unsigned())
        return std::nullopt;
    return rid->get<std::uint64_t>();
}

}

// The page's handles to open stores.
class StoreHandles {
public:
    std::uint64_t add(std::shared_ptr<store::Store> store)
    {
        std::lock_guard lock(m_mutex);
        // The same shared store object gets its first handle back through a linear scan, so
        // loading it twice does not grow the table.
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
    // Handles start at 1000 and only grow; none is removed, so a handle stays valid for the life
    // of the process.
    std::uint64_t m_next { 1000 };
    std::map<std::uint64_t, std::shared_ptr<store::Store>> m_stores;
};

Result<std::string> store_operation(App& app, std::string_view operation, const json& args)
{
    auto stores = app.try_state<store::Stores>();
    auto handles = app.try_state<StoreHandles>();
    if (!stores || !handles)
        return Failure { Error("plugin store not found") };
    if (operation == "load") {
        auto path = args.find("path");
        if (path == args.end() || !path->is_string() || !plain_file_name(path->get<std::string>()))
            return Failure { Error("a store is a file name in the application's data folder") };
        auto store = stores->load(path->get<std::string>());
        if (!store)
            return Failure { store.error() };
        return std::to_string(handles->add(*store));
    }
    // Every operation other than "load" needs a valid handle and a string key, so an unknown
    // operation with bad arguments gets those errors rather than not-supported.
    auto rid = rid_of(args);
    auto store = rid ? handles->get(*rid) : nullptr;
    if (!store)
        return Failure { Error("store not found") };
    auto key = args.find("key");
    if (key == args.end() || !key->is_string())
        return Failure { Error("a store key is a string") };
    if (operation == "get") {
        auto value = store->get(key->get<std::string>());
        json out { { "exists", value.has_value() }, { "value", value.value_or(nullptr) } };
        // The replace handler swaps invalid UTF-8 in stored strings for U+FFFD instead of
        // throwing.
        return out.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    if (operation == "set") {
        auto value = args.find("value");
        auto stored = store->set(key->get<std::string>(), value == args.end() ? json(nullptr) : *value);
        if (!stored)
            return Failure { stored.error() };
        return std::string("null");
    }
    return Failure { Error(not_supported_text("store", operation)) };
}

void manage_stores(App& app, std::filesystem::path folder)
{
    app.states().manage(std::make_shared<store::Stores>(std::move(folder)));
    app.states().manage(std::make_shared<StoreHandles>());
}

}
