#include "config/build_settings.hpp"
#include "context/app_context.hpp"
#include "platform/http/allow_list.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace velto_finder_lib::context;
using platform::http::check_url;

TEST(AppContext, IdentityWindowAndPolicyAreBuiltIn)
{
    auto context = build_app_context({});
    EXPECT_EQ(context.identity.product_name, "VELTO Finder");
    EXPECT_EQ(context.identity.version, "1.0.4");
    EXPECT_EQ(context.identity.identifier, "com.velto.finder");
    EXPECT_EQ(context.package.version, (platform::shell::SemVer { 1, 0, 4 }));
    EXPECT_EQ(context.package.description.size(), 68u);
    ASSERT_EQ(context.windows.size(), 1u);
    const auto& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "VELTO Finder");
    EXPECT_EQ(main.width, 800);
    EXPECT_EQ(main.height, 600);
    EXPECT_EQ(main.min_width, 800);
    EXPECT_EQ(main.min_height, 480);
    EXPECT_TRUE(main.visible && main.focus && main.resizable && main.decorations);
    EXPECT_FALSE(main.fullscreen || main.maximized || main.skip_taskbar || main.always_on_top);
    EXPECT_EQ(served_policy(context.csp, {}, {}, {}),
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src ipc: http://ipc.localhost");
    EXPECT_EQ(context.csp.exempt, std::vector<std::string> { "style-src" });
    EXPECT_EQ(context.default_window_icon.rgba.size(), 4096u);
}

TEST(AppContext, GrantCoversTheFourWindowsAndAllOperations)
{
    auto context = build_app_context({});
    const auto& grant = context.grant;
    ASSERT_FALSE(grant.allowed.empty());
    for (const auto& op : grant.allowed) {
        for (auto label : { "about", "main", "scan", "update" })
            EXPECT_TRUE(check_permission(grant, label, op.group, op.name)) << label << " " << op.group << "|" << op.name;
        for (auto label : { "other", "Main", "main ", "" })
            EXPECT_FALSE(check_permission(grant, label, op.group, op.name)) << label << " " << op.group << "|" << op.name;
    }
    for (auto op : { "save", "delete" })
        EXPECT_FALSE(check_permission(grant, "main", "store", op));
    EXPECT_FALSE(check_permission(grant, "main", "updater", "install"));
    EXPECT_FALSE(check_permission(grant, "main", "window", "set_size"));

    std::string stable = velto_finder_lib::config::DOWNLOAD_HOST_STABLE;
    EXPECT_TRUE(check_url("https://" + stable + "/kiv/x86_64/metadata.json", grant.http_allow));
    EXPECT_TRUE(check_url(std::string("https://") + velto_finder_lib::config::DOWNLOAD_HOST_UNSTABLE + "/kiv/a/metadata.json", grant.http_allow));
    EXPECT_FALSE(check_url("https://" + stable + "/apps/finder/latest.json", grant.http_allow));
    EXPECT_FALSE(check_url("http://" + stable + "/kiv/x", grant.http_allow));
    EXPECT_TRUE(opener_url_allowed(grant, "mailto:support@example.com"));
    EXPECT_FALSE(opener_url_allowed(grant, "file:///etc/passwd"));
}

TEST(AppContext, UpdaterSettingsComeFromTheBuildSettings)
{
    auto context = build_app_context({});
    std::string pubkey = velto_finder_lib::config::UPDATER_PUBKEY;
    EXPECT_EQ(pubkey.size(), 152u);
    EXPECT_EQ(context.plugins_json,
        std::string(R"({"updater":{"endpoints":["https://)") + velto_finder_lib::config::DOWNLOAD_HOST_STABLE
            + R"(/apps/finder/latest.json"],"pubkey":")" + pubkey + "\"}}");
}

TEST(AppContext, InnerBuildsOnAThreadWithAnEightMebibyteStack)
{
    std::size_t stack = 0;
    bool other_thread = false;
    auto caller = std::this_thread::get_id();
    auto context = inner_with({}, [&](const AssetTable& assets) {
        other_thread = std::this_thread::get_id() != caller;
        return build_app_context(assets);
    }, &stack);
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_EQ(context.identity.identifier, "com.velto.finder");
}

TEST(AppContextDeathTest, AFailingBuildEndsTheProcessWithStatus101)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(inner_with({}, [](const AssetTable&) -> AppContext { throw std::runtime_error("broken literal"); }),
        testing::ExitedWithCode(101), "creating the generated application context failed");
}
