/*
 * Checks three permission checks against one shared grant. check_permission allows an operation
 * only when its group and operation pair is in the grant's table and the window label equals one
 * of the grant's labels. split_plugin_command parses "plugin:group|op" names. opener_url_allowed
 * matches URLs against the grant's scheme patterns.
 */
#include "platform/shell/permission.hpp"

#include <gtest/gtest.h>

using namespace platform::shell;

namespace {

// Four allowed operations, four window labels and four opener patterns; each test builds its own
// copy.
PermissionGrant grant()
{
    PermissionGrant g;
    g.allowed = { { "store", "get" }, { "window", "show" }, { "http", "fetch" }, { "opener", "open_url" } };
    g.windows = { "about", "main", "scan", "update" };
    g.opener_allow = { "mailto:*", "tel:*", "http://*", "https://*" };
    return g;
}

}

TEST(Permission, OperationsAreGrantedByTableAndExactWindowLabel)
{
    struct Case {
        const char* label;
        const char* group;
        const char* op;
        bool allowed;
    } cases[] = {
        { "main", "store", "get", true },
        { "about", "store", "get", true },
        { "update", "window", "show", true },
        { "other", "store", "get", false },
        { "Main", "store", "get", false },
        { "main2", "store", "get", false },
        { "m*", "store", "get", false },
        { "main", "store", "save", false },
        { "main", "updater", "install", false },
        { "main", "window", "set_size", false },
    };
    auto g = grant();
    // "Main", "main2" and "m*" are all refused, so labels are compared exactly and are not
    // patterns, unlike the opener entries.
    for (const auto& c : cases) {
        auto result = check_permission(g, c.label, c.group, c.op);
        EXPECT_EQ(static_cast<bool>(result), c.allowed) << c.label << " " << c.group << "|" << c.op;
        // The text names only group and operation, so a refusal caused by the label, such as
        // "other", still reads "store.get not allowed".
        if (!result)
            EXPECT_EQ(result.error().message(), std::string(c.group) + "." + c.op + " not allowed");
    }
}

TEST(Permission, PluginCommandNamesSplitIntoGroupAndOperation)
{
    std::string_view group, op;
    ASSERT_TRUE(split_plugin_command("plugin:store|get", group, op));
    EXPECT_EQ(group, "store");
    EXPECT_EQ(op, "get");
    // Each rejected name lacks the "plugin:" prefix, the bar, or one of its two halves; a plain
    // command such as "get_scan_range" is not a plugin command.
    for (auto name : { "store|get", "plugin:store", "plugin:|get", "plugin:store|", "get_scan_range" })
        EXPECT_FALSE(split_plugin_command(name, group, op)) << name;
}

TEST(Permission, OpenerAllowsItsSchemesOnly)
{
    auto g = grant();
    for (auto url : { "mailto:a@example.com", "tel:+123", "http://192.0.2.7:49502", "https://example.com/x", "HTTPS://x" })
        EXPECT_TRUE(opener_url_allowed(g, url)) << url;
    for (auto url : { "file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "ftp://x", "http:x", "" })
        EXPECT_FALSE(opener_url_allowed(g, url)) << url;
}
