/*
 * Keeps the shell's operations in one map keyed "group|operation", with the set of group names
 * held separately. This lets run tell an unknown group from an unknown operation. Groups are added
 * once each, the core groups first and then the plugins that bring operations. A handler found by
 * run gets the App and the call and must reply through the call's resolver itself.
 */
#include "platform/shell/operations.hpp"

#include "platform/shell/app.hpp"

#include <fmt/format.h>

namespace platform::shell {

std::string not_supported_text(std::string_view group, std::string_view operation)
{
    return fmt::format("{}.{} is not supported on this platform", group, operation);
}

std::string OperationTable::key(std::string_view group, std::string_view operation)
{
    return fmt::format("{}|{}", group, operation);
}

bool OperationTable::add(std::string_view group, ShellOperations operations)
{
    // The set refuses a group that is already there, so the group's operations are not added a
    // second time.
    if (!m_groups.emplace(group).second)
        return false;
    for (auto& operation : operations) {
        auto name = key(group, operation.name);
        // insert_or_assign: when one group lists a name twice, the later entry replaces the
        // earlier one.
        m_operations.insert_or_assign(std::move(name), std::move(operation));
    }
    return true;
}

const ShellOperation* OperationTable::find(std::string_view group, std::string_view operation) const
{
    // For example, ("window", "close") looks up "window|close".
    auto it = m_operations.find(key(group, operation));
    return it == m_operations.end() ? nullptr : &it->second;
}

std::vector<std::string> OperationTable::keys() const
{
    std::vector<std::string> keys;
    // The map keeps its keys sorted, so the list comes out in key order.
    for (const auto& [name, operation] : m_operations)
        keys.push_back(name);
    return keys;
}

void OperationTable::run(App& app, Invoke& call, std::string_view group, std::string_view operation) const
{
    if (!m_groups.contains(group))
        return call.resolver.reject(fmt::format("plugin {} not found", group));
    const auto* found = find(group, operation);
    // An operation listed with an empty handler and one missing from a known group get the same
    // not-supported text.
    if (!found || !found->handler)
        return call.resolver.reject(not_supported_text(group, operation));
    found->handler(app, call);
}

void add_core_operations(OperationTable& table)
{
    // The results of add are ignored; calling this twice adds nothing the second time.
    table.add("app", app_operations());
    table.add("event", event_operations());
    table.add("image", image_operations());
    table.add("path", path_operations());
    table.add("webview", webview_operations());
    table.add("window", window_operations());
}

void add_plugin_operations(OperationTable& table, const std::vector<Plugin>& plugins)
{
    for (const auto& plugin : plugins) {
        // A plugin with no operations gets no group, so calls to it are refused with "plugin
        // <name> not found".
        if (!plugin.operations.empty())
            table.add(plugin.name, plugin.operations);
    }
}

}
