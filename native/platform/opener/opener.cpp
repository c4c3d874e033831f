/*
 * Checks a URL and asks GIO to launch the default handler for it without blocking. On a rejected
 * URL, done is called at once; otherwise the GIO callback calls it with the result.
 */
#include "platform/opener/opener.hpp"

#include "platform/log/log.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <memory>

namespace platform::opener {

using runtime::Error;
using runtime::Failure;

namespace {

constexpr const char* TARGET = "platform::opener";

using Done = std::function<void(runtime::Result<void>)>;

// Takes ownership of the GError and frees it, returning its message, or the fallback when there is
// no error or no message.
std::string take_message(GError* error, const char* fallback)
{
    std::string text = error && error->message ? error->message : fallback;
    if (error)
        g_error_free(error);
    return text;
}

}

void open_url(const std::string& url, Done done)
{
    // Only a well-formed URL, one word without control characters, goes to a handler.
    bool plain = std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
    if (!plain || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        done(Failure { Error("not a valid URL: " + url) });
        return;
    }
    // The C callback receives only a raw pointer, so done moves to the heap; the callback takes it
    // back into a unique_ptr, which deletes it after the call.
    auto* heap = new Done(std::move(done));
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                auto text = take_message(error, "cannot open the address");
                // The message is escaped before logging because it may hold control characters.
                log::warn(TARGET, "Opening a URL failed: {}", log::escape_control(text));
                (*done)(Failure { Error(text) });
                return;
            }
            (*done)({});
        },
        heap);
}

}
