/*
 * Routes GLib log messages into the platform log and checks, through a capture, how each GLib
 * level, domain and text come out as formatted log lines.
 */
#include "platform/log/log.hpp"
#include "platform/shell/glib_log.hpp"

#include <gmock/gmock.h>
#include <glib.h>
#include <gtest/gtest.h>

TEST(GlibLog, MessagesArriveWithTheirDomainAndLevel)
{
    platform::log::Capture capture;
    platform::shell::route_glib_log();
    g_log("Gtk", G_LOG_LEVEL_CRITICAL, "gtk_widget_show: assertion '%s' failed", "GTK_IS_WIDGET (widget)");
    g_log("WebKit", G_LOG_LEVEL_WARNING, "two\nlines");
    g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "a message");
    g_log("GLib-GIO", G_LOG_LEVEL_INFO, "an info");
    g_log("GLib", G_LOG_LEVEL_DEBUG, "a debug line");
    g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
    // Critical maps to ERROR, message and info both map to INFO, level names are padded to five
    // characters, a line break is written as \n, and a null domain is shown as glib.
    EXPECT_THAT(capture.lines(),
        testing::ElementsAre("ERROR Gtk: gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed",
            " WARN WebKit: two\\nlines", " INFO GLib-GIO: a message", " INFO GLib-GIO: an info",
            "DEBUG GLib: a debug line", " WARN glib: no domain"));
}
