/*
 * Cross-checks the operation table served for the configured plugins against the operations the
 * app context grants to pages, in both directions. Nothing may be granted without a table entry,
 * and nothing may be served that no page may call.
 */
#include "context/app_context.hpp"
#include "lib.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/gtk_shell.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace platform::shell;

namespace {

// The table the desktop serves, with the plugins start-up registers.
OperationTable served_operations(GtkMenus& menus)
{
    Builder builder(std::make_shared<platform::runtime::Runtime>(1));
    EXPECT_TRUE(velto_finder_lib::configure(builder));
    return desktop_operations(menus, builder.plugins());
}

// Formats keys as "group|name". The served table's keys() must use the same form for the set
// lookup to match.
std::string key(const Operation& operation)
{
    return std::string(operation.group) + "|" + std::string(operation.name);
}

}

TEST(OperationGrant, EveryGrantedOperationIsServedOrListedAsNotSupported)
{
    GtkMenus menus({});
    auto table = served_operations(menus);
    auto grant = velto_finder_lib::context::build_app_context({}).grant;
    for (const auto& operation : grant.allowed)
        EXPECT_TRUE(table.find(operation.group, operation.name)) << key(operation) << " has no entry";
}

TEST(OperationGrant, EveryServedOperationIsGranted)
{
    GtkMenus menus({});
    auto table = served_operations(menus);
    std::set<std::string> granted;
    for (const auto& operation : velto_finder_lib::context::build_app_context({}).grant.allowed)
        granted.insert(key(operation));
    for (const auto& served : table.keys())
        EXPECT_TRUE(granted.contains(served)) << served << " is served but no page may call it";
}
