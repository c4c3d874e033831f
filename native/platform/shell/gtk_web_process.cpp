/*
 * Reloads a window's page when its web process ends, within the limits ReloadBound keeps. A Watch,
 * attached to the view as object data so it lives and dies with the view, holds a weak window
 * handle and the bound. The termination handler asks the bound whether a reload is still allowed,
 * and the load-changed handler reports finished loads to it. reload_if_given_up finds the same
 * Watch by its key to try a given-up page once more.
 */
#include "platform/shell/gtk_web_process.hpp"

#include "platform/log/log.hpp"
#include "platform/shell/reload_bound.hpp"

#include <exception>
#include <memory>
#include <string_view>

namespace platform::shell {

namespace {

constexpr const char* TARGET = "platform::shell";
constexpr const char* DATA_KEY = "velto-reload-bound";

// The handle is weak so the view's data does not keep the window handle alive.
struct Watch {
    std::weak_ptr<GtkWindowHandle> handle;
    ReloadBound bound;
};

std::string_view reason_text(WebKitWebProcessTerminationReason reason)
{
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "was terminated";
    }
    return "ended";
}

void ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, Watch& watch)
{
    // Nothing happens once the window is gone or destroyed.
    auto handle = watch.handle.lock();
    if (!handle || !handle->alive())
        return;
    // The bound decides from the current time whether this end still allows a reload; a refusal is
    // logged as an error and the page is left as it is.
    if (!watch.bound.ended(ReloadBound::Clock::now())) {
        log::error(TARGET, "web process of window {} {}; not reloading after {} reloads in a row", handle->label(),
            reason_text(reason), ReloadBound::MAX_IN_A_ROW);
        return;
    }
    log::warn(TARGET, "web process of window {} {}; reloading the page", handle->label(), reason_text(reason));
    webkit_web_view_reload(view);
}

}

void reload_if_given_up(WebKitWebView* view, const std::string& label)
{
    auto* watch = static_cast<Watch*>(g_object_get_data(G_OBJECT(view), DATA_KEY));
    // Views set up without a Watch are left alone; shown() decides whether the page had been given
    // up.
    if (!watch || !watch->bound.shown())
        return;
    log::warn(TARGET, "window {} shown again; reloading its page once more", label);
    webkit_web_view_reload(view);
}

void reload_after_web_process_ends(WebKitWebView* view, const std::shared_ptr<GtkWindowHandle>& handle)
{
    auto watch = std::make_unique<Watch>(Watch { handle, {} });
    // Both handlers see the watch for as long as the view lives.
    gpointer data = watch.get();
    g_object_set_data_full(G_OBJECT(view), DATA_KEY, watch.release(),
        [](gpointer data) { delete static_cast<Watch*>(data); });

    // Exceptions are caught here because the handler is called from GLib's C signal emission,
    // which a C++ exception must not unwind through.
    g_signal_connect(view, "web-process-terminated",
        VELTO_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
            try {
                ended(view, reason, *static_cast<Watch*>(data));
            } catch (const std::exception& e) {
                log::error(TARGET, "handling the end of a web process failed: {}", e.what());
            } catch (...) {
                log::error(TARGET, "handling the end of a web process failed");
            }
        }),
        data);
    g_signal_connect(view, "load-changed", VELTO_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        // Only finished loads are reported to the bound; other load events are ignored.
        if (event == WEBKIT_LOAD_FINISHED)
            static_cast<Watch*>(data)->bound.loaded(ReloadBound::Clock::now());
    }), data);
}

}
