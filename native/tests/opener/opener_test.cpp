// The opener against a recording default handler: a desktop entry and a
// mimeapps.list in a private XDG folder, set before GLib reads them.

#include "context/app_context.hpp"
#include "platform/shell/plugins.hpp"

#include "support/temp_dir.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace platform::shell;
using test_support::read_file;
using test_support::write_file;

namespace {

class OpenerTest : public testing::Test {
protected:
    // GLib reads the XDG folders once per process: one set for every test.
    static void SetUpTestSuite()
    {
        // The process id in the folder name keeps test processes that run at the same time apart,
        // and remove_all clears whatever an earlier process with the same id left behind.
        s_dir = std::filesystem::temp_directory_path() / ("velto-opener-test-" + std::to_string(::getpid()));
        std::filesystem::remove_all(s_dir);
        auto data = s_dir / "data";
        auto config = s_dir / "config";
        std::filesystem::create_directories(data / "applications");
        std::filesystem::create_directories(config);
        auto handler = s_dir / "record.sh";
        // The handler script appends its first argument as one line to the record file, which is
        // how the tests see what was launched.
        write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + record().string() + "\"\n");
        std::filesystem::permissions(handler, std::filesystem::perms(0755));
        // Exec passes %u, a single URL, to the script.
        write_file(data / "applications" / "velto-recorder.desktop",
            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + handler.string()
                + " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;x-scheme-handler/mailto;\n");
        // The file and javascript schemes also map to the recorder, so when the opener refuses
        // them, the refusal comes from the opener and not from a missing handler.
        write_file(config / "mimeapps.list",
            "[Default Applications]\nx-scheme-handler/https=velto-recorder.desktop\n"
            "x-scheme-handler/http=velto-recorder.desktop\nx-scheme-handler/mailto=velto-recorder.desktop\n"
            "x-scheme-handler/file=velto-recorder.desktop\nx-scheme-handler/javascript=velto-recorder.desktop\n");
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("DISPLAY");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(s_dir); }

    // Each test starts without a record file, so lines from an earlier test cannot count.
    void SetUp() override { std::filesystem::remove(record()); }

    static std::filesystem::path record() { return s_dir / "record"; }

    // Opens `url` through the application's own grant and runs the main loop
    // until the launch has an outcome (at most 10 s).
    Result<void> open(const std::string& url)
    {
        auto context = velto_finder_lib::context::build_app_context({});
        std::optional<Result<void>> outcome;
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        // The callback may run before open_url_in_scope returns; then outcome is already set and
        // the main loop is never run.
        plugins::open_url_in_scope(context.grant, url, [&](Result<void> result) {
            outcome = std::move(result);
            g_main_loop_quit(loop);
        });
        if (!outcome) {
            // Quits the loop once after 10 s; returning G_SOURCE_REMOVE removes the source after
            // that single firing.
            auto timeout = g_timeout_add_seconds(10, [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            }, loop);
            g_main_loop_run(loop);
            // When the launch ended the loop, the timeout is still pending and is removed here so
            // it cannot fire later on the unreferenced loop; when the timeout ended it, it has
            // already removed itself.
            if (outcome)
                g_source_remove(timeout);
        }
        g_main_loop_unref(loop);
        if (!outcome)
            return platform::runtime::Failure { platform::runtime::Error("no outcome within 10 s") };
        return std::move(*outcome);
    }

    // The recorded lines once `count` have arrived, or what there is after 10 s.
    std::string recorded(std::size_t count)
    {
        // 500 polls of 20 ms give the 10 s bound.
        for (int i = 0; i < 500; ++i) {
            auto text = read_file(record());
            // Lines are counted by newlines, since the script writes one per launch.
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count)
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return read_file(record());
    }

    inline static std::filesystem::path s_dir;
};

}

TEST_F(OpenerTest, DefaultHandlerReceivesTheUrlOnce)
{
    auto opened = open("https://www.velto.example/privacy?lang=en#top");
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(recorded(1), "https://www.velto.example/privacy?lang=en#top\n");
    // Nothing arrives twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After the wait the file must still hold exactly one line, so a second launch of the same URL
    // would show here.
    EXPECT_EQ(read_file(record()), "https://www.velto.example/privacy?lang=en#top\n");
}

TEST_F(OpenerTest, OutsideTheScopeNothingIsLaunched)
{
    struct Case {
        const char* url;
        const char* error;
    };
    // An upper-case scheme is refused too, a leading space is not trimmed and the message quotes
    // the URL as given, and a space in the path fails parsing, which gives a different message
    // from the scope refusals.
    for (auto c : std::initializer_list<Case> {
             { "javascript:alert(1)", "opening javascript:alert(1) is not allowed" },
             { "JavaScript:alert(1)", "opening JavaScript:alert(1) is not allowed" },
             { "file:///etc/passwd", "opening file:///etc/passwd is not allowed" },
             { " https://www.velto.example/", "opening  https://www.velto.example/ is not allowed" },
             { "https://www.velto.example/a b", "not a valid URL: https://www.velto.example/a b" },
             { "https:www.velto.example", "opening https:www.velto.example is not allowed" },
         }) {
        auto opened = open(c.url);
        ASSERT_FALSE(opened) << c.url;
        EXPECT_EQ(opened.error().message(), c.error);
    }
    // An allowed URL opened after the refusals must be the only line recorded, which shows none of
    // the six refused URLs reached the handler.
    auto last = open("mailto:support@velto.example");
    ASSERT_TRUE(last) << last.error().message();
    EXPECT_EQ(recorded(1), "mailto:support@velto.example\n");
}
