#pragma once

// The shell's operations, which pages call as "plugin:<group>|<operation>":
// one table from group and operation to the handler that decodes the
// arguments and replies. A call reaches the table only after the permission
// check.
//
// A group is a list of named handlers, made where its work is done: the
// shell's own groups in app_operations.cpp, window_operations.cpp and
// gtk_menu.cpp; a plugin's group comes with the plugin. A plugin that lists
// operations is served under its name as soon as it is registered, so a new
// group is a file of its own and one line in start-up's plugin list:
//
//     Plugin clipboard()   // clipboard_plugin.cpp
//     {
//         Plugin plugin;
//         plugin.name = "clipboard";
//         plugin.operations = { { "read_text", read_text }, not_supported("write_image") };
//         return plugin;
//     }
//
// A handler decodes its arguments (invoke.hpp) and replies once through the
// call's resolver, at once or later from a task. An operation that the
// permission grant allows but this platform does not offer is listed with
// not_supported(name). The tests walk the grant against the table both ways:
// every granted operation is served or listed, every served one is granted.

#include "platform/shell/invoke.hpp"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

struct Plugin;

struct ShellOperation {
    std::string name;
    // Empty: not supported on this platform.
    CallHandler handler;
};

using ShellOperations = std::vector<ShellOperation>;

inline ShellOperation not_supported(std::string name)
{
    return { std::move(name), {} };
}

std::string not_supported_text(std::string_view group, std::string_view operation);

class OperationTable {
public:
    // False, and nothing added, when the group is there already.
    bool add(std::string_view group, ShellOperations);
    // Null when the group has no such operation.
    const ShellOperation* find(std::string_view group, std::string_view operation) const;
    // Every operation, served or listed, as "group|operation".
    std::vector<std::string> keys() const;

    // Hands the call to the operation's handler, or refuses it: "plugin
    // <group> not found" when nothing serves the group, the not-supported
    // text otherwise.
    void run(App&, Invoke&, std::string_view group, std::string_view operation) const;

private:
    static std::string key(std::string_view group, std::string_view operation);

    std::set<std::string, std::less<>> m_groups;
    std::map<std::string, ShellOperation, std::less<>> m_operations;
};

// The shell's own groups that need no desktop: app, event, image, path,
// webview and window.
void add_core_operations(OperationTable&);
// The groups of the plugins that bring operations.
void add_plugin_operations(OperationTable&, const std::vector<Plugin>&);

ShellOperations app_operations();
ShellOperations event_operations();
ShellOperations image_operations();
ShellOperations path_operations();
ShellOperations window_operations();
ShellOperations webview_operations();

}
