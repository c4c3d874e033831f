// The desktop shell on GTK 3 and WebKitGTK 4.1. Everything here that touches
// GTK runs on the main thread; calls from other threads are posted to it.

#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/glib_log.hpp"
#include "platform/shell/gtk_menu.hpp"
#include "platform/shell/ipc.hpp"
#include "platform/shell/plugins.hpp"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

// Lambdas with several parameters contain commas that G_CALLBACK cannot take.
#define VELTO_CALLBACK(...) G_CALLBACK((__VA_ARGS__))

namespace platform::shell {

namespace {

constexpr const char* TARGET = "platform::shell";
constexpr const char* SCHEME = "velto";
constexpr const char* ORIGIN = "velto://app";
constexpr const char* HANDLER = "velto";
constexpr const char* CLOSE_EVENT = "shell://close-requested";
constexpr auto MAIN_THREAD_BOUND = std::chrono::seconds(5);

using runtime::Error;
using runtime::Failure;

std::thread::id g_main_thread;

bool on_main_thread()
{
    return std::this_thread::get_id() == g_main_thread;
}

void post(std::function<void()> work)
{
    auto* heap = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& e) {
                log::error(TARGET, "main-thread work failed: {}", e.what());
            } catch (...) {
                log::error(TARGET, "main-thread work failed");
            }
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `work` on the main thread and waits for its result, within a bound.
template<typename T>
Result<T> on_main(std::function<Result<T>()> work)
{
    if (on_main_thread())
        return work();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    post([promise, work = std::move(work)] { promise->set_value(work()); });
    if (future.wait_for(MAIN_THREAD_BOUND) != std::future_status::ready)
        return Failure { Error("the main thread did not answer in time") };
    return future.get();
}

bool is_own_uri(const char* uri)
{
    if (!uri)
        return false;
    std::string_view text(uri);
    std::string_view origin(ORIGIN);
    return text.substr(0, origin.size()) == origin && (text.size() == origin.size() || text[origin.size()] == '/');
}

void evaluate(WebKitWebView* view, const std::string& script, std::function<void(bool)> done = {})
{
    if (!done) {
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
            nullptr, nullptr, nullptr, nullptr);
        return;
    }
    auto* heap = new std::function<void(bool)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> callback(static_cast<std::function<void(bool)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            bool taken = false;
            if (value) {
                taken = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
                g_object_unref(value);
            }
            if (error)
                g_error_free(error);
            (*callback)(taken);
        },
        heap);
}

class GtkShell;

// One window with its webview. The GTK objects are only touched on the main
// thread; `alive` and the page generation are read from anywhere.
class GtkWindowHandle final : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
public:
    GtkWindowHandle(GtkShell& shell, std::string label)
        : m_shell(shell)
        , m_label(std::move(label))
    {
    }

    const std::string& label() const override { return m_label; }

    Result<bool> is_minimized() override
    {
        return query<bool>([this] { return m_iconified; });
    }
    Result<bool> is_maximized() override
    {
        return query<bool>([this] { return static_cast<bool>(gtk_window_is_maximized(m_window)); });
    }
    Result<bool> is_fullscreen() override
    {
        return query<bool>([this] { return m_fullscreen; });
    }
    Result<bool> is_visible() override
    {
        return query<bool>([this] { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(m_window))); });
    }
    Result<bool> is_focused() override
    {
        return query<bool>([this] { return static_cast<bool>(gtk_window_is_active(m_window)); });
    }
    Result<double> scale_factor() override
    {
        return query<double>([this] { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(m_window))); });
    }
    Result<PhysicalPosition> outer_position() override
    {
        return query<PhysicalPosition>([this] {
            int x = 0, y = 0;
            gtk_window_get_position(m_window, &x, &y);
            int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
            return PhysicalPosition { x * scale, y * scale };
        });
    }
    Result<PhysicalSize> inner_size() override
    {
        return query<PhysicalSize>([this] {
            int width = 0, height = 0;
            gtk_window_get_size(m_window, &width, &height);
            auto scale = static_cast<std::uint32_t>(gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
            return PhysicalSize { static_cast<std::uint32_t>(std::max(width, 0)) * scale,
                static_cast<std::uint32_t>(std::max(height, 0)) * scale };
        });
    }
    Result<PhysicalSize> outer_size() override
    {
        return query<PhysicalSize>([this] {
            int scale = gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
            GdkRectangle frame { 0, 0, 0, 0 };
            if (gdk)
                gdk_window_get_frame_extents(gdk, &frame);
            else
                gtk_window_get_size(m_window, &frame.width, &frame.height);
            return PhysicalSize { static_cast<std::uint32_t>(std::max(frame.width, 0) * scale),
                static_cast<std::uint32_t>(std::max(frame.height, 0) * scale) };
        });
    }
    Result<std::vector<Monitor>> available_monitors() override
    {
        return query<std::vector<Monitor>>([this] {
            std::vector<Monitor> monitors;
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
            int count = gdk_display_get_n_monitors(display);
            for (int i = 0; i < count; ++i)
                monitors.push_back(describe(gdk_display_get_monitor(display, i)));
            return monitors;
        });
    }
    Result<std::optional<Monitor>> current_monitor() override
    {
        return query<std::optional<Monitor>>([this]() -> std::optional<Monitor> {
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
            GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
            if (!monitor && gdk_display_get_n_monitors(display) > 0)
                monitor = gdk_display_get_monitor(display, 0);
            if (!monitor)
                return std::nullopt;
            return describe(monitor);
        });
    }

    Result<void> show() override
    {
        return request([this] { gtk_widget_show(GTK_WIDGET(m_window)); });
    }
    Result<void> hide() override
    {
        return request([this] { gtk_widget_hide(GTK_WIDGET(m_window)); });
    }
    Result<void> unminimize() override
    {
        return request([this] { gtk_window_deiconify(m_window); });
    }
    Result<void> set_focus() override
    {
        return request([this] { gtk_window_present(m_window); });
    }
    Result<void> close() override
    {
        if (!m_alive.load())
            return Failure { Error("window not found: " + m_label) };
        auto self = shared_from_this();
        post([self] {
            if (self->m_alive.load())
                self->request_close();
        });
        return {};
    }
    Result<void> set_size(LogicalSize size) override
    {
        if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 1 || size.height < 1
            || size.width > 1e6 || size.height > 1e6)
            return Failure { Error("invalid window size") };
        return request([this, size] {
            gtk_window_resize(m_window, static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
        });
    }
    Result<void> set_position(LogicalPosition position) override
    {
        if (!std::isfinite(position.x) || !std::isfinite(position.y) || std::fabs(position.x) > 1e6
            || std::fabs(position.y) > 1e6)
            return Failure { Error("invalid window position") };
        return request([this, position] {
            gtk_window_move(m_window, static_cast<int>(std::lround(position.x)), static_cast<int>(std::lround(position.y)));
        });
    }
    Result<void> maximize() override
    {
        return request([this] { gtk_window_maximize(m_window); });
    }

    void on_window_event(std::function<void(const WindowEvent&)> listener) override
    {
        std::lock_guard lock(m_mutex);
        m_listeners.push_back(std::move(listener));
    }

    // Main thread only from here on.
    void attach(GtkWindow* window, WebKitWebView* view)
    {
        m_window = window;
        m_view = view;
        m_alive = true;
    }
    GtkWindow* gtk_window() const { return m_window; }
    WebKitWebView* view() const { return m_view; }
    bool alive() const { return m_alive.load(); }
    std::uint64_t generation() const { return m_generation.load(); }

    void page_committed()
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_page_listeners.clear();
        m_released.clear();
    }

    std::uint64_t add_page_listener(std::string event)
    {
        std::lock_guard lock(m_mutex);
        auto id = ++m_next_listener;
        m_page_listeners.emplace(id, std::move(event));
        return id;
    }
    void remove_page_listener(std::uint64_t id)
    {
        std::lock_guard lock(m_mutex);
        m_page_listeners.erase(id);
    }
    bool page_listens(std::string_view event)
    {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_page_listeners.begin(), m_page_listeners.end(),
            [&](const auto& entry) { return entry.second == event; });
    }

    bool channel_open(std::uint64_t generation, std::uint64_t id)
    {
        std::lock_guard lock(m_mutex);
        return m_alive.load() && generation == m_generation.load() && !m_released.contains(id);
    }
    void release_channel(std::uint64_t generation, std::uint64_t id)
    {
        std::lock_guard lock(m_mutex);
        if (generation == m_generation.load())
            m_released.insert(id);
    }

    void dispatch_event(const WindowEvent& event)
    {
        std::vector<std::function<void(const WindowEvent&)>> listeners;
        {
            std::lock_guard lock(m_mutex);
            listeners = m_listeners;
        }
        for (auto& listener : listeners)
            listener(event);
    }

    void configured(int x, int y, int width, int height)
    {
        bool moved = !m_configured || x != m_x || y != m_y;
        bool resized = !m_configured || width != m_width || height != m_height;
        m_configured = true;
        m_x = x;
        m_y = y;
        m_width = width;
        m_height = height;
        if (resized)
            dispatch_event({ WindowEvent::Kind::Resized });
        if (moved)
            dispatch_event({ WindowEvent::Kind::Moved });
    }

    void state_changed(GdkWindowState state)
    {
        bool was_maximized = m_maximized;
        m_iconified = state & GDK_WINDOW_STATE_ICONIFIED;
        m_fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
        m_maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
        if (was_maximized != m_maximized)
            dispatch_event({ WindowEvent::Kind::Resized });
    }

    void request_close();
    void destroyed()
    {
        m_alive = false;
        {
            std::lock_guard lock(m_mutex);
            ++m_generation;
            m_page_listeners.clear();
        }
        dispatch_event({ WindowEvent::Kind::Destroyed });
        m_window = nullptr;
        m_view = nullptr;
    }

private:
    template<typename T>
    Result<T> query(std::function<T()> work)
    {
        auto self = shared_from_this();
        return on_main<T>([self, work = std::move(work)]() -> Result<T> {
            if (!self->m_alive.load() || !self->m_window)
                return Failure { Error("window not found: " + self->m_label) };
            return work();
        });
    }

    Result<void> request(std::function<void()> work)
    {
        auto self = shared_from_this();
        return on_main<void>([self, work = std::move(work)]() -> Result<void> {
            if (!self->m_alive.load() || !self->m_window)
                return Failure { Error("window not found: " + self->m_label) };
            work();
            return {};
        });
    }

    static Monitor describe(GdkMonitor* monitor)
    {
        GdkRectangle geometry;
        gdk_monitor_get_geometry(monitor, &geometry);
        int scale = gdk_monitor_get_scale_factor(monitor);
        const char* model = gdk_monitor_get_model(monitor);
        return Monitor { model ? model : "", { geometry.x * scale, geometry.y * scale },
            { static_cast<std::uint32_t>(geometry.width * scale), static_cast<std::uint32_t>(geometry.height * scale) },
            static_cast<double>(scale) };
    }

    GtkShell& m_shell;
    std::string m_label;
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
    bool m_configured { false };
    int m_x { 0 }, m_y { 0 }, m_width { 0 }, m_height { 0 };
};

// A channel into one page: open until the page goes away, reloads or lets the
// channel go.
class GtkChannel final : public Channel {
public:
    GtkChannel(std::weak_ptr<GtkWindowHandle> window, std::uint64_t generation, std::uint64_t id)
        : m_window(std::move(window))
        , m_generation(generation)
        , m_id(id)
    {
    }

    bool send(std::string message_json) override
    {
        auto window = m_window.lock();
        if (!window || !window->channel_open(m_generation, m_id))
            return false;
        auto script = "window.__VELTO_IPC__?window.__VELTO_IPC__.channel(" + std::to_string(m_id) + ","
            + ipc::js_string_literal(message_json) + "):false";
        post([weak = m_window, generation = m_generation, id = m_id, script = std::move(script)] {
            auto window = weak.lock();
            if (!window || !window->channel_open(generation, id))
                return;
            evaluate(window->view(), script, [weak, generation, id](bool taken) {
                if (taken)
                    return;
                if (auto window = weak.lock())
                    window->release_channel(generation, id);
            });
        });
        return true;
    }

private:
    std::weak_ptr<GtkWindowHandle> m_window;
    std::uint64_t m_generation;
    std::uint64_t m_id;
};

// The reply object of one page call; GTK objects are released on the main thread.
struct PendingReply {
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::weak_ptr<GtkWindowHandle> w, std::uint64_t g)
        : reply(webkit_script_message_reply_ref(r))
        , context(JSC_CONTEXT(g_object_ref(c)))
        , window(std::move(w))
        , generation(g)
    {
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::weak_ptr<GtkWindowHandle> window;
    std::uint64_t generation;

    ~PendingReply()
    {
        auto* r = reply;
        auto* c = context;
        auto release = [r, c] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        };
        // Never inside the message handler: WebKit still uses the message's
        // context after the handler returns.
        post(release);
    }
};

class GtkShell final : public App, public ipc::Ops, public BuiltApp {
public:
    GtkShell(Builder builder, Context context)
        : m_context(std::move(context))
        , m_states(builder.states())
        , m_plugins(builder.plugins())
        , m_menu_handler(builder.menu_handler())
        , m_tray_handler(builder.tray_handler())
        , m_setup_hook(builder.setup_hook())
        , m_invoke_handler(builder.invoke())
        , m_runtime(builder.runtime())
        , m_menus(*this)
    {
        m_menus.set_channel_opener([this](std::string_view caller, std::uint64_t id) -> std::shared_ptr<Channel> {
            auto window = find(caller);
            if (!window)
                return nullptr;
            return std::make_shared<GtkChannel>(window, window->generation(), id);
        });
    }

    // App
    const Context& context() const override { return m_context; }
    StateMap& states() override { return *m_states; }

    void emit(std::string_view event, std::string payload_json) override
    {
        auto script = event_script(event, payload_json);
        post([this, script = std::move(script)] {
            for (auto& window : windows())
                evaluate(window->view(), script);
        });
    }

    void emit_to(std::string_view label, std::string_view event, std::string payload_json) override
    {
        auto script = event_script(event, payload_json);
        post([this, label = std::string(label), script = std::move(script)] {
            if (auto window = find(label))
                evaluate(window->view(), script);
        });
    }

    std::shared_ptr<Window> get_window(std::string_view label) override { return find(label); }

    std::vector<std::string> window_labels() override
    {
        std::vector<std::string> labels;
        for (auto& window : windows())
            labels.push_back(window->label());
        return labels;
    }

    void exit(int code) override
    {
        post([this, code] { exit_now(code); });
    }

    void run_on_main_thread(std::function<void()> work) override { post(std::move(work)); }
    bool is_main_thread() const override { return on_main_thread(); }

    Result<void> set_activation_policy(ActivationPolicy policy) override
    {
        return on_main<void>([this, policy]() -> Result<void> {
            m_policy = policy;
            for (auto& window : windows())
                gtk_window_set_skip_taskbar_hint(window->gtk_window(), policy == ActivationPolicy::Accessory);
            return {};
        });
    }

    Result<void> set_app_icon_png(std::span<const std::uint8_t> png) override
    {
        if (!on_main_thread())
            return Failure { Error("the application icon can only be set on the main thread") };
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        GError* error = nullptr;
        bool ok = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error)
            && gdk_pixbuf_loader_close(loader, &error);
        Result<void> result;
        if (ok) {
            gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
        } else {
            result = Failure { Error(std::string("invalid icon: ") + (error ? error->message : "not a PNG image")) };
        }
        if (error)
            g_error_free(error);
        if (loader)
            g_object_unref(loader);
        return result;
    }

    runtime::Runtime& runtime() override { return *m_runtime; }

    Result<std::filesystem::path> app_data_dir() override
    {
        return std::filesystem::path(g_get_user_data_dir()) / m_context.identity.identifier;
    }
    Result<std::filesystem::path> app_log_dir() override
    {
        return std::filesystem::path(g_get_user_state_dir()) / m_context.identity.identifier / "logs";
    }

    Result<void> add_plugin(Plugin plugin) override
    {
        auto setup = plugin.setup;
        {
            std::lock_guard lock(m_plugins_mutex);
            m_plugins.push_back(plugin);
        }
        if (setup)
            return setup(*this);
        return {};
    }

    // ipc::Ops
    App& app() override { return *this; }
    bool plugin_registered(std::string_view name) override
    {
        std::lock_guard lock(m_plugins_mutex);
        return std::any_of(m_plugins.begin(), m_plugins.end(), [&](const Plugin& p) { return p.name == name; });
    }
    std::uint64_t add_listener(std::string_view caller, std::string event) override
    {
        auto window = find(caller);
        return window ? window->add_page_listener(std::move(event)) : 0;
    }
    void remove_listener(std::string_view caller, std::uint64_t id) override
    {
        if (auto window = find(caller))
            window->remove_page_listener(id);
    }
    Result<void> create_webview_window(std::string_view caller, const ipc::WebviewOptions& options) override;
    Result<void> restart() override
    {
        // A moment for the reply to reach the page first.
        g_timeout_add(100, [](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->restart_now();
            return G_SOURCE_REMOVE;
        }, this);
        return {};
    }
    [[noreturn]] void restart_now()
    {
        {
            // Exit hooks first: the stores are flushed and the single-instance
            // claim is given up before the new process looks for it.
            if (!m_exiting.exchange(true)) {
                run_event({ RunEvent::Kind::ExitRequested, 0 });
                run_event({ RunEvent::Kind::Exit, 0 });
            }
            ipc::relaunch(*this);
        }
    }
    Result<std::string> menu_call(std::string_view operation, const nlohmann::json& args, std::string_view caller) override
    {
        return m_menus.menu_call(operation, args, caller);
    }
    Result<std::string> tray_call(std::string_view operation, const nlohmann::json& args, std::string_view caller) override
    {
        return m_menus.tray_call(operation, args, caller);
    }
    void close_resource(std::uint64_t id) override { m_menus.close(id); }
    std::uint64_t default_window_icon() override { return DEFAULT_ICON_RID; }

    // BuiltApp
    [[noreturn]] void run(RunHandler handler) override
    {
        m_run_handler = std::move(handler);
        post([this] { start(); });
        gtk_main();
        exit_now(0);
    }

    Result<void> build()
    {
        route_glib_log();
        install_icon();
        m_web_context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(
            m_web_context, SCHEME,
            [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this,
            nullptr);
        auto* security = webkit_web_context_get_security_manager(m_web_context);
        webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);
#ifdef VELTO_AUTOMATION
        webkit_web_context_set_automation_allowed(m_web_context, TRUE);
        g_signal_connect(m_web_context, "automation-started",
            VELTO_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                static_cast<GtkShell*>(self)->automation_started(session);
            }),
            this);
#endif
        for (int signal : { SIGTERM, SIGINT, SIGHUP }) {
            g_unix_signal_add(
                signal,
                [](gpointer self) -> gboolean {
                    static_cast<GtkShell*>(self)->exit_now(0);
                    return G_SOURCE_REMOVE;
                },
                this);
        }
        std::vector<Plugin> plugins;
        {
            std::lock_guard lock(m_plugins_mutex);
            plugins = m_plugins;
        }
        for (auto& plugin : plugins) {
            if (!plugin.setup)
                continue;
            auto result = plugin.setup(*this);
            if (!result)
                return Failure { Error("plugin " + plugin.name + " failed to set up: " + result.error().message()) };
        }
        return {};
    }

    void menu_event(const MenuEvent& event)
    {
        if (m_menu_handler)
            m_menu_handler(*this, event);
    }
    void tray_event(const TrayIconEvent& event)
    {
        if (m_tray_handler)
            m_tray_handler(*this, event);
    }

    void window_destroyed(const std::string& label)
    {
        std::shared_ptr<GtkWindowHandle> window;
        {
            std::lock_guard lock(m_windows_mutex);
            auto it = m_windows.find(label);
            if (it == m_windows.end())
                return;
            window = it->second;
            m_windows.erase(it);
        }
        window->destroyed();
        if (label == "main")
            exit_now(0);
    }

private:
    static constexpr std::uint64_t DEFAULT_ICON_RID = 1;

    std::vector<std::shared_ptr<GtkWindowHandle>> windows()
    {
        std::lock_guard lock(m_windows_mutex);
        std::vector<std::shared_ptr<GtkWindowHandle>> list;
        for (auto& [label, window] : m_windows)
            list.push_back(window);
        return list;
    }

    std::shared_ptr<GtkWindowHandle> find(std::string_view label)
    {
        std::lock_guard lock(m_windows_mutex);
        auto it = m_windows.find(std::string(label));
        return it == m_windows.end() ? nullptr : it->second;
    }

    static std::string event_script(std::string_view event, std::string_view payload_json)
    {
        return "window.__VELTO_IPC__&&window.__VELTO_IPC__.event(" + ipc::js_string_literal(event) + ","
            + ipc::js_string_literal(payload_json) + ")";
    }

    void install_icon()
    {
        const auto& icon = m_context.default_window_icon;
        if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.rgba.empty())
            return;
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
            static_cast<int>(icon.width), static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr,
            nullptr);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }

    void start()
    {
        for (const auto& config : m_context.windows) {
            auto created = create_window(config);
            if (!created)
                fatal("failed to create window " + config.label + ": " + created.error().message());
        }
        if (m_setup_hook) {
            auto result = m_setup_hook(*this);
            if (!result)
                fatal("setup hook failed: " + result.error().message());
        }
        run_event({ RunEvent::Kind::Ready });
    }

    void run_event(const RunEvent& event)
    {
        std::vector<Plugin> plugins;
        {
            std::lock_guard lock(m_plugins_mutex);
            plugins = m_plugins;
        }
        for (auto& plugin : plugins) {
            if (plugin.on_event)
                plugin.on_event(*this, event);
        }
        if (m_run_handler)
            m_run_handler(*this, event);
    }

    [[noreturn]] void exit_now(int code)
    {
        if (!m_exiting.exchange(true)) {
            run_event({ RunEvent::Kind::ExitRequested, code });
            run_event({ RunEvent::Kind::Exit, code });
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(code);
    }

    Result<std::shared_ptr<GtkWindowHandle>> create_window(const WindowConfig& config);
    void serve(WebKitURISchemeRequest* request);
    void script_message(GtkWindowHandle& window, JSCValue* value, WebKitScriptMessageReply* reply);
#ifdef VELTO_AUTOMATION
    void automation_started(WebKitAutomationSession* session);
#endif

    Context m_context;
    std::shared_ptr<StateMap> m_states;
    std::mutex m_plugins_mutex;
    std::vector<Plugin> m_plugins;
    MenuHandler m_menu_handler;
    TrayHandler m_tray_handler;
    SetupHook m_setup_hook;
    InvokeHandler m_invoke_handler;
    RunHandler m_run_handler;
    std::shared_ptr<runtime::Runtime> m_runtime;
    GtkMenus m_menus;

    WebKitWebContext* m_web_context { nullptr };
    WebKitWebView* m_first_view { nullptr };
    std::mutex m_windows_mutex;
    std::map<std::string, std::shared_ptr<GtkWindowHandle>> m_windows;
    ActivationPolicy m_policy { ActivationPolicy::Regular };
    std::atomic<bool> m_exiting { false };
};

void GtkWindowHandle::request_close()
{
    if (!m_window)
        return;
    if (page_listens(CLOSE_EVENT)) {
        m_shell.emit_to(m_label, CLOSE_EVENT, "null");
        return;
    }
    gtk_widget_destroy(GTK_WIDGET(m_window));
}

Result<void> GtkShell::create_webview_window(std::string_view, const ipc::WebviewOptions& options)
{
    if (options.label.empty())
        return Failure { Error("a window needs a label") };
    if (find(options.label))
        return Failure { Error("a webview with label `" + options.label + "` already exists") };
    // A window the grant does not know could call no shell operation: not one of ours.
    if (!check_permission(m_context.grant, options.label, "webview", "create_webview_window"))
        return Failure { Error("`" + options.label + "` is not one of the application's windows") };
    std::string url = options.url.empty() ? "/" : options.url;
    // Child windows show the application's own pages only. Query and fragment may carry any
    // text (the update window's release-note address); they cannot leave the origin.
    std::string_view path = std::string_view(url).substr(0, url.find_first_of("?#"));
    if (path.find("://") != std::string_view::npos || path.starts_with("//") || path.find(':') < path.find('/'))
        return Failure { Error("a window can only show the application's own pages") };
    if (url.front() != '/' && url.front() != '#')
        url = "/" + url;
    else if (url.front() == '#')
        url = "/" + url;
    WindowConfig config;
    config.label = options.label;
    config.title = options.title;
    config.url = url;
    config.width = options.width.value_or(800);
    config.height = options.height.value_or(600);
    config.min_width = options.min_width;
    config.min_height = options.min_height;
    config.x = options.x;
    config.y = options.y;
    config.resizable = options.resizable;
    config.minimizable = options.minimizable;
    config.maximizable = options.maximizable;
    config.closable = options.closable;
    config.decorations = options.decorations;
    config.focus = options.focus;
    config.visible = options.visible;
    return on_main<void>([this, config]() -> Result<void> {
        auto created = create_window(config);
        if (!created)
            return Failure { created.error() };
        return {};
    });
}

Result<std::shared_ptr<GtkWindowHandle>> GtkShell::create_window(const WindowConfig& config)
{
    if (find(config.label))
        return Failure { Error("a window with label `" + config.label + "` already exists") };
    if (!std::isfinite(config.width) || !std::isfinite(config.height) || config.width < 1 || config.height < 1)
        return Failure { Error("invalid window size") };

    auto handle = std::make_shared<GtkWindowHandle>(*this, config.label);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string metadata = "Object.defineProperty(window,'__VELTO__',{value:Object.freeze({label:"
        + ipc::js_string_literal(config.label) + ",platform:'linux'}),writable:false,configurable:false});";
    WebKitUserScript* script = webkit_user_script_new(metadata.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
#ifdef VELTO_AUTOMATION
    // The test build records policy violations and page errors for the tests.
    static constexpr const char* recorder = R"(window.__VELTO_TEST__ = { violations: [], errors: [] };
document.addEventListener('securitypolicyviolation', (e) => window.__VELTO_TEST__.violations.push(e.violatedDirective + ' ' + e.blockedURI));
const consoleError = console.error.bind(console);
console.error = (...args) => { window.__VELTO_TEST__.errors.push(args.map(String).join(' ')); consoleError(...args) };
window.addEventListener('error', (e) => window.__VELTO_TEST__.errors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => window.__VELTO_TEST__.errors.push(String(e.reason)));)";
    WebKitUserScript* test_script = webkit_user_script_new(recorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, test_script);
    webkit_user_script_unref(test_script);
#endif
    webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
    g_signal_connect_data(content, "script-message-with-reply-received::velto",
        VELTO_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
            auto* weak = static_cast<std::weak_ptr<GtkWindowHandle>*>(data);
            auto window = weak->lock();
            if (!window || !window->alive()) {
                webkit_script_message_reply_return_error_message(reply, "window not found");
                return TRUE;
            }
            auto& shell = *static_cast<GtkShell*>(g_object_get_data(G_OBJECT(window->view()), "velto-shell"));
            shell.script_message(*window, value, reply);
            return TRUE;
        }),
        new std::weak_ptr<GtkWindowHandle>(handle),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkWindowHandle>*>(data); },
        GConnectFlags(0));

    GtkWidget* view_widget;
    if (m_first_view) {
        view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", m_first_view,
            "user-content-manager", content,
#ifdef VELTO_AUTOMATION
            "is-controlled-by-automation", TRUE,
#endif
            nullptr));
    } else {
        view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context,
            "user-content-manager", content,
#ifdef VELTO_AUTOMATION
            "is-controlled-by-automation", TRUE,
#endif
            nullptr));
    }
    g_object_unref(content);
    auto* view = WEBKIT_WEB_VIEW(view_widget);
    if (!m_first_view) {
        m_first_view = view;
        g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&m_first_view));
    }
    g_object_set_data(G_OBJECT(view), "velto-shell", this);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
#ifdef VELTO_AUTOMATION
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    // Navigation stays on the application's origin; links meant for a new
    // window go to the default browser.
    g_signal_connect(view, "decide-policy",
        VELTO_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) -> gboolean {
            if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
                return FALSE;
            auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                auto* shell = static_cast<GtkShell*>(self);
                if (uri && !is_own_uri(uri))
                    ipc::open_url_in_scope(shell->m_context.grant, uri, {});
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            if (is_own_uri(uri) || (uri && std::string_view(uri) == "about:blank"))
                return FALSE;
            log::warn(TARGET, "navigation to {} refused", uri ? log::escape_control(uri) : "");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }),
        this);
    g_signal_connect(view, "create", VELTO_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
        return nullptr;
    }),
        nullptr);
    g_signal_connect_data(view, "load-changed",
        VELTO_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            if (event != WEBKIT_LOAD_COMMITTED)
                return;
            if (auto window = static_cast<std::weak_ptr<GtkWindowHandle>*>(data)->lock())
                window->page_committed();
        }),
        new std::weak_ptr<GtkWindowHandle>(handle),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkWindowHandle>*>(data); }, GConnectFlags(0));

    GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(window_widget);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(std::lround(config.width)),
        static_cast<int>(std::lround(config.height)));
    if (config.min_width || config.min_height) {
        gtk_widget_set_size_request(view_widget, static_cast<int>(std::lround(config.min_width.value_or(1))),
            static_cast<int>(std::lround(config.min_height.value_or(1))));
    }
    if (config.max_width || config.max_height) {
        GdkGeometry hints {};
        hints.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT16));
        hints.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT16));
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MAX_SIZE);
    }
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar || m_policy == ActivationPolicy::Accessory);
    if (!config.minimizable)
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (config.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config.x && config.y)
        gtk_window_move(window, static_cast<int>(std::lround(*config.x)), static_cast<int>(std::lround(*config.y)));
    if (config.visible_on_all_workspaces)
        gtk_window_stick(window);
    gtk_container_add(GTK_CONTAINER(window), view_widget);
    gtk_widget_show(view_widget);

    auto* weak_events = new std::weak_ptr<GtkWindowHandle>(handle);
    g_object_set_data_full(G_OBJECT(window), "velto-window", weak_events,
        [](gpointer data) { delete static_cast<std::weak_ptr<GtkWindowHandle>*>(data); });
    g_signal_connect(window, "configure-event", VELTO_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure*, gpointer) -> gboolean {
        auto* weak = static_cast<std::weak_ptr<GtkWindowHandle>*>(g_object_get_data(G_OBJECT(widget), "velto-window"));
        if (auto window = weak ? weak->lock() : nullptr) {
            int x = 0, y = 0, width = 0, height = 0;
            gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
            gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
            window->configured(x, y, width, height);
        }
        return FALSE;
    }),
        nullptr);
    g_signal_connect(window, "window-state-event", VELTO_CALLBACK(+[](GtkWidget* widget, GdkEventWindowState* event, gpointer) -> gboolean {
        auto* weak = static_cast<std::weak_ptr<GtkWindowHandle>*>(g_object_get_data(G_OBJECT(widget), "velto-window"));
        if (auto window = weak ? weak->lock() : nullptr)
            window->state_changed(event->new_window_state);
        return FALSE;
    }),
        nullptr);
    g_signal_connect(window, "notify::is-active", VELTO_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) {
        auto* weak = static_cast<std::weak_ptr<GtkWindowHandle>*>(g_object_get_data(object, "velto-window"));
        if (auto window = weak ? weak->lock() : nullptr)
            window->dispatch_event({ WindowEvent::Kind::Focused, static_cast<bool>(gtk_window_is_active(GTK_WINDOW(object))) });
    }),
        nullptr);
    g_signal_connect(window, "delete-event", VELTO_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
        auto* weak = static_cast<std::weak_ptr<GtkWindowHandle>*>(g_object_get_data(G_OBJECT(widget), "velto-window"));
        if (auto window = weak ? weak->lock() : nullptr) {
            window->dispatch_event({ WindowEvent::Kind::CloseRequested });
            window->request_close();
        }
        return TRUE;
    }),
        nullptr);
    g_signal_connect(window, "destroy", VELTO_CALLBACK(+[](GtkWidget* widget, gpointer self) {
        auto* weak = static_cast<std::weak_ptr<GtkWindowHandle>*>(g_object_get_data(G_OBJECT(widget), "velto-window"));
        if (auto window = weak ? weak->lock() : nullptr)
            static_cast<GtkShell*>(self)->window_destroyed(window->label());
    }),
        this);

    handle->attach(window, view);
    {
        std::lock_guard lock(m_windows_mutex);
        m_windows.emplace(config.label, handle);
    }

    std::string url = config.url.empty() ? "/" : config.url;
    if (url.front() != '/')
        url = "/" + url;
    webkit_web_view_load_uri(view, (std::string(ORIGIN) + url).c_str());

    std::vector<Plugin> plugins;
    {
        std::lock_guard lock(m_plugins_mutex);
        plugins = m_plugins;
    }
    for (auto& plugin : plugins) {
        if (plugin.on_window_ready)
            plugin.on_window_ready(*handle);
    }
    if (config.maximized)
        gtk_window_maximize(window);
    if (config.fullscreen)
        gtk_window_fullscreen(window);
    if (config.visible) {
        gtk_widget_show(window_widget);
        if (config.focus)
            gtk_window_present(window);
    }
    return handle;
}

void GtkShell::serve(WebKitURISchemeRequest* request)
{
    auto fail = [request](const std::string& message) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_own_uri(uri))
        return fail("unknown host");
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto* file = m_context.assets.resolve(path ? path : "/");
    if (!file)
        return fail("not found");
    auto body = decompress(*file);
    if (!body) {
        log::error(TARGET, "{}", body.error().message());
        return fail(body.error().message());
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string content = std::move(*body);
    if (is_html(file->path)) {
        auto page = insert_nonces(content, random_nonce);
        content = std::move(page.html);
        auto policy = served_policy(m_context.csp, page.nonce_sources, m_context.assets.script_hashes(),
            m_context.assets.page_hashes(file->path));
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", ORIGIN);
    auto size = static_cast<gint64>(content.size());
    auto* owned = new std::string(std::move(content));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
        [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    std::string type(content_type(file->path));
    if (type.starts_with("text/") || type == "application/json")
        type += "; charset=utf-8";
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void GtkShell::script_message(GtkWindowHandle& window, JSCValue* value, WebKitScriptMessageReply* reply)
{
    if (!is_own_uri(webkit_web_view_get_uri(window.view()))) {
        webkit_script_message_reply_return_error_message(reply, std::string(FOREIGN_ORIGIN_TEXT).c_str());
        return;
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), window.weak_from_this(),
        window.generation());
    Resolver resolver([pending](bool ok, std::string payload) {
        auto envelope = ipc::encode_reply(ok, payload);
        auto deliver = [pending, envelope = std::move(envelope)] {
            auto window = pending->window.lock();
            if (!window || !window->alive() || window->generation() != pending->generation)
                return;
            JSCValue* result = jsc_value_new_string(pending->context, envelope.c_str());
            webkit_script_message_reply_return_value(pending->reply, result);
            g_object_unref(result);
        };
        if (on_main_thread())
            deliver();
        else
            post(std::move(deliver));
    });

    char* text = jsc_value_to_json(value, 0);
    auto message = ipc::parse_message(text ? text : "");
    g_free(text);
    if (!message) {
        resolver.reject(message.error().message());
        return;
    }

    Invoke call { message->command, message->body, window.label(), resolver, {} };
    call.open_channel = [weak = window.weak_from_this(), generation = window.generation()](std::uint64_t id)
        -> std::shared_ptr<Channel> { return std::make_shared<GtkChannel>(weak, generation, id); };

    try {
        std::string_view group, operation;
        if (split_plugin_command(call.command, group, operation)) {
            auto allowed = check_permission(m_context.grant, call.window_label, group, operation);
            if (!allowed)
                return call.resolver.reject(allowed.error().message());
            return ipc::run_operation(*this, call, group, operation);
        }
        if (call.command == "__channel_release") {
            if (auto id = ipc::released_channel(call))
                window.release_channel(window.generation(), *id);
            return call.resolver.resolve("null");
        }
        if (!m_invoke_handler || !m_invoke_handler(*this, call))
            call.resolver.reject(command_not_found_text(call.command));
    } catch (const std::exception& e) {
        log::error(TARGET, "command {} failed: {}", log::escape_control(call.command), e.what());
        call.resolver.reject(std::string("command failed: ") + e.what());
    }
}

#ifdef VELTO_AUTOMATION
void GtkShell::automation_started(WebKitAutomationSession* session)
{
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, m_context.identity.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", VELTO_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
        auto* shell = static_cast<GtkShell*>(self);
        auto main = shell->find("main");
        return main ? main->view() : nullptr;
    }),
        this);
}
#endif

}

Result<std::unique_ptr<BuiltApp>> build_desktop(Builder builder, Context context)
{
    g_main_thread = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr))
        return Failure { Error("cannot open the display") };
    auto shell = std::make_unique<GtkShell>(std::move(builder), std::move(context));
    auto built = shell->build();
    if (!built)
        return Failure { built.error() };
    return std::unique_ptr<BuiltApp>(std::move(shell));
}

void deliver_menu_event(App& app, const MenuEvent& event)
{
    if (auto* shell = dynamic_cast<GtkShell*>(&app))
        shell->menu_event(event);
}

void deliver_tray_event(App& app, const TrayIconEvent& event)
{
    if (auto* shell = dynamic_cast<GtkShell*>(&app))
        shell->tray_event(event);
}

}
