#pragma once

// One window of the desktop with its webview: the Window the application sees,
// plus the state of the page it shows (its listeners and channels). GTK objects
// are touched on the main thread only; `alive` and the page generation are
// read from anywhere.

#include "platform/shell/app.hpp"
#include "platform/shell/context.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

// Lambdas with several parameters contain commas that G_CALLBACK cannot take.
#define VELTO_CALLBACK(...) G_CALLBACK((__VA_ARGS__))

namespace platform::shell {

class GtkWindowHandle final : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
public:
    // What the window hands back to the application; all on the main thread.
    struct Hooks {
        // A call from the page: the message value and its reply.
        std::function<void(GtkWindowHandle&, JSCValue*, WebKitScriptMessageReply*)> page_call;
        // A link the page wants opened in a new window.
        std::function<void(const char* uri)> open_link;
        // The window is gone.
        std::function<void(const std::string& label)> destroyed;
    };

    GtkWindowHandle(std::string label, Hooks hooks);

    const std::string& label() const override { return m_label; }

    Result<bool> is_minimized() override;
    Result<bool> is_maximized() override;
    Result<bool> is_fullscreen() override;
    Result<bool> is_visible() override;
    Result<bool> is_focused() override;
    Result<double> scale_factor() override;
    Result<PhysicalPosition> outer_position() override;
    Result<PhysicalPosition> inner_position() override;
    Result<PhysicalSize> inner_size() override;
    Result<PhysicalSize> outer_size() override;
    Result<std::vector<Monitor>> available_monitors() override;
    Result<std::optional<Monitor>> current_monitor() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition) override;
    Result<PhysicalPosition> cursor_position() override;
    Result<WindowTraits> traits() override;
    Result<Theme> theme() override;

    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<void> close() override;
    Result<void> set_size(LogicalSize) override;
    Result<void> set_position(LogicalPosition) override;
    Result<void> maximize() override;
    Result<void> unmaximize() override;
    Result<void> toggle_devtools() override;

    void on_window_event(std::function<void(const WindowEvent&)>) override;

    // Main thread: takes over the toplevel and its webview and follows their signals.
    void attach(GtkWindow*, WebKitWebView*);
    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* view() const { return m_view; }
    bool alive() const { return m_alive.load(); }
    // Moves on with every page load, so replies and channels of an earlier page are dropped.
    std::uint64_t generation() const { return m_generation.load(); }
    const Hooks& hooks() const { return m_hooks; }

    void page_committed();
    std::uint64_t add_page_listener(std::string event) override;
    void remove_page_listener(std::uint64_t id) override;
    bool page_listens(std::string_view event);
    bool channel_open(std::uint64_t generation, std::uint64_t id);
    void release_channel(std::uint64_t generation, std::uint64_t id);

private:
    template<typename T>
    Result<T> query(std::function<T()> work);
    Result<void> request(std::function<void()> work);

    void dispatch_event(const WindowEvent&);
    void configured(int x, int y, int width, int height);
    void state_changed(GdkWindowState);
    // The page decides about a close when it listens for close requests.
    void request_close();
    void focus_changed(bool active);
    void destroyed();

    std::string m_label;
    Hooks m_hooks;
    GtkWindow* m_window { nullptr };
    WebKitWebView* m_view { nullptr };
    std::atomic<bool> m_alive { false };
    std::atomic<std::uint64_t> m_generation { 0 };

    std::mutex m_mutex;
    std::vector<std::function<void(const WindowEvent&)>> m_listeners;
    std::map<std::uint64_t, std::string> m_page_listeners;
    std::uint64_t m_next_listener { 0 };
    std::unordered_set<std::uint64_t> m_released;

    bool m_iconified { false };
    bool m_fullscreen { false };
    bool m_maximized { false };
    bool m_above { false };
    bool m_configured { false };
    int m_x { 0 }, m_y { 0 }, m_width { 0 }, m_height { 0 };
};

// A toplevel window around `view` as `config` describes it; not shown yet.
GtkWindow* create_toplevel(const WindowConfig& config, GtkWidget* view, bool skip_taskbar);

// Connects a signal whose callback data is the handle, held weakly and
// released with the connection.
void connect_to_handle(gpointer instance, const char* signal, GCallback callback, const std::shared_ptr<GtkWindowHandle>&);
// The handle a callback connected with connect_to_handle was given; null once it is gone.
std::shared_ptr<GtkWindowHandle> handle_of(gpointer data);

}
