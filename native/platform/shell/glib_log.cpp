/*
 * Installs a GLib structured log writer that forwards each record into platform::log. It takes the
 * domain and message from the record's fields and maps GLib's level flags onto log levels.
 */
#include "platform/shell/glib_log.hpp"

#include "platform/log/log.hpp"

#include <glib.h>

#include <string_view>

namespace platform::shell {

namespace {

GLogWriterOutput write_to_log(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer)
{
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        std::string_view key = fields[i].key;
        auto length = fields[i].length;
        auto* value = static_cast<const char*>(fields[i].value);
        if (!value)
            continue;
        // A negative length marks a NUL-terminated value; otherwise the length is an exact byte
        // count.
        std::string_view text = length < 0 ? std::string_view(value) : std::string_view(value, static_cast<std::size_t>(length));
        if (key == "GLIB_DOMAIN" && !text.empty())
            domain = text;
        else if (key == "MESSAGE")
            message = text;
    }
    // Error and critical become error, warning becomes warn, message and info become info.
    // Anything else, such as debug, stays debug.
    log::Level level = log::Level::debug;
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        level = log::Level::error;
    else if (flags & G_LOG_LEVEL_WARNING)
        level = log::Level::warn;
    else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
        level = log::Level::info;
    log::log(level, domain, "{}", log::escape_control(message));
    return G_LOG_WRITER_HANDLED;
}

}

void route_glib_log()
{
    g_log_set_writer_func(write_to_log, nullptr, nullptr);
}

}
