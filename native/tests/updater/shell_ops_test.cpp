// The updater's, the opener's and process control's operations as the page
// calls them, on a shell without a desktop.

#include "context/app_context.hpp"
#include "platform/process/process.hpp"
#include "platform/shell/plugins.hpp"
#include "support/calls.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace platform::shell;
using namespace velto_tests;

namespace {

struct NullChannel : Channel {
    // Accepts and drops every message, so operations that report progress over a channel have
    // somewhere to send it.
    bool send(std::string) override { return true; }
};

using Answer = std::pair<std::string, std::string>;

// Runs one call through the operations of the three plugins; the reply as ("ok"|"err", payload).
Answer call(FakeApp& app, const std::string& command, const std::string& args)
{
    // A fresh table is built for each call, so any state between calls lives in app.
    OperationTable table;
    add_plugin_operations(table, { plugins::updater(), plugins::opener(), plugins::process() });
    auto c = make_call(command, args, "update");
    // Any channel the call opens is a NullChannel.
    c.invoke.open_channel = [](std::uint64_t) { return std::make_shared<NullChannel>(); };
    std::string_view group, operation;
    // The command must split into a group and an operation; e.g. "plugin:updater|check" gives
    // "updater" and "check".
    EXPECT_TRUE(split_plugin_command(c.invoke.command, group, operation));
    table.run(app, c.invoke, group, operation);
    EXPECT_TRUE(c.reply->wait());
    // An absent ok counts as an error.
    return { c.reply->ok.value_or(false) ? "ok" : "err", c.reply->payload };
}

}

TEST(ShellOps, TheGrantCoversThePagesCalls)
{
    auto context = velto_finder_lib::context::build_app_context({});
    // Sixteen checks in all: four labels times four operations.
    for (auto label : { "about", "main", "scan", "update" }) {
        for (auto [group, operation] : { std::pair { "updater", "check" }, { "updater", "download_and_install" },
                 { "process", "restart" }, { "opener", "open_url" } })
            EXPECT_TRUE(check_permission(context.grant, label, group, operation)) << label << " " << group << "|" << operation;
    }
    // The grant is per operation: updater install is refused for a label whose other calls are
    // allowed.
    EXPECT_FALSE(check_permission(context.grant, "update", "updater", "install"));
}

TEST(ShellOps, UpdaterSetsUpFromTheContextWithTheExecutableOfNow)
{
    FakeApp app;
    app.m_context = velto_finder_lib::context::build_app_context({});
    auto updater = plugins::updater();
    ASSERT_TRUE(updater.setup(app));
    EXPECT_FALSE(updater.setup(app)) << "a second set-up is refused";
    // Nothing was offered yet: no update to install.
    EXPECT_EQ(call(app, "plugin:updater|download_and_install", R"({"rid":1,"onEvent":{"__channel__":3}})"),
        Answer("err", "Cannot install the update: it is not offered any more; check for updates again"));
    // Without rid, the arguments are rejected before any install attempt.
    EXPECT_EQ(call(app, "plugin:updater|download_and_install", R"({"onEvent":{"__channel__":3}})").second,
        invalid_argument_text("plugin:updater|download_and_install", "rid", "expected a number"));
    EXPECT_EQ(call(app, "plugin:updater|install", "{}").second, "updater.install is not supported on this platform");
}

TEST(ShellOps, RestartNeedsAnExecutableToStart)
{
    test_support::TempDir dir;
    test_support::write_file(dir / "velto-finder", "not executable");
    FakeApp app;
    // Until a Launch is managed in the app's states, restart fails.
    EXPECT_EQ(call(app, "plugin:process|restart", "{}"), Answer("err", "plugin process not found"));
    app.states().manage(std::make_shared<platform::process::Launch>(platform::process::Launch { dir / "velto-finder", { "velto-finder" } }));
    // The file exists but lacks execute permission, so restart is refused before any restart is
    // counted.
    EXPECT_EQ(call(app, "plugin:process|restart", "{}"),
        Answer("err", "Cannot restart: " + (dir / "velto-finder").string() + " cannot be executed: Permission denied"));
    EXPECT_EQ(app.restarts, 0);
    std::filesystem::permissions(dir / "velto-finder", std::filesystem::perms(0755));
    // After chmod 0755 the restart succeeds, and FakeApp counts it instead of the process being
    // replaced.
    EXPECT_EQ(call(app, "plugin:process|restart", "{}"), Answer("ok", "null"));
    EXPECT_EQ(app.restarts, 1);
}

TEST(ShellOps, LaunchIsThisProcessWithItsArguments)
{
    auto launch = platform::process::current_launch();
    ASSERT_TRUE(launch) << launch.error().message();
    EXPECT_EQ(launch->executable, std::filesystem::canonical("/proc/self/exe"));
    ASSERT_FALSE(launch->args.empty());
    // args[0] keeps the name of the test binary.
    EXPECT_EQ(std::filesystem::path(launch->args[0]).filename(), "tests_updater");
    EXPECT_TRUE(platform::process::check_executable(*launch));
}

TEST(ShellOps, ExecPassesTheArgumentsAndNoDescriptor)
{
    int fds[2];
    // A plain pipe leaves both descriptors inheritable, so their absence after exec shows that
    // exec closed them itself.
    ASSERT_EQ(::pipe(fds), 0) << "a pipe without close-on-exec";
    auto fd = std::to_string(fds[0]);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With sh -c, "first" becomes $0 and "second" becomes $1; the script exits with 7 only if
        // the read end is gone and $1 is right.
        platform::process::exec({ "/bin/sh", { "sh", "-c", "[ ! -e /proc/self/fd/" + fd + " ] && [ \"$1\" = second ] && exit 7", "first", "second" } });
        ::_exit(1);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Status 1 means exec returned; any status other than 7 means a check in the script failed.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}
