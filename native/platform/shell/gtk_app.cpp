// The desktop shell on GTK 3 and WebKitGTK 4.1: the application object. The
// other concerns live beside it: main_thread (posting), gtk_window (a window
// and its page state), gtk_webview (making a webview), gtk_page (page calls,
// replies, channels, events), gtk_scheme (serving the pages), gtk_menu
// (menus and tray icons).

#include "platform/shell/gtk_shell.hpp"

#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/glib_log.hpp"
#include "platform/shell/gtk_page.hpp"
#include "platform/shell/gtk_scheme.hpp"
#include "platform/shell/gtk_webview.hpp"
#include "platform/shell/main_thread.hpp"
#include "platform/shell/origin.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/shell/tray_icon.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace platform::shell {

using runtime::Error;
using runtime::Failure;

namespace {

constexpr const char* TARGET = "platform::shell";

// Panels draw tray icons at 16 to 32 px, twice that on high-density screens.
constexpr std::uint32_t TRAY_ICON_SIZE = 64;

// The tray uses the window icon that icon_for_size picks for TRAY_ICON_SIZE, or an empty span when
// it yields none. Both the folder and the name derive from the identifier.
TrayIconSource tray_icon_source(const Context& context)
{
    const auto* picture = icon_for_size(context.window_icons, TRAY_ICON_SIZE);
    // The runtime folder is the user's own and emptied at logout; GLib falls back to the cache folder.
    return { std::filesystem::path(g_get_user_runtime_dir()) / context.identity.identifier,
        context.identity.identifier + "-tray", picture ? picture->png : std::span<const std::uint8_t> {} };
}

// A new reference, or null with `error` set.
GdkPixbuf* decode_png(std::span<const std::uint8_t> png, GError** error)
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", error);
    if (!loader)
        return nullptr;
    bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), error);
    // Closed in every case (a loader left open complains when it goes), and the first error kept.
    bool closed = gdk_pixbuf_loader_close(loader, written ? error : nullptr);
    // The pixbuf belongs to the loader, so it gets its own reference before the loader is
    // released; the caller owns that reference.
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf)
        g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

}

// Handlers and plugins come from the builder. Menu events reach the menu handler only when one was
// given.
GtkShell::GtkShell(Builder builder, Context context)
    : m_context(std::move(context))
    , m_states(builder.states())
    , m_plugins(builder.plugins())
    , m_menu_handler(builder.menu_handler())
    , m_setup_hook(builder.setup_hook())
    , m_invoke_handler(builder.invoke())
    , m_runtime(builder.runtime())
    , m_menus(
          [this](const MenuEvent& event) {
              if (m_menu_handler)
                  m_menu_handler(*this, event);
          },
          tray_icon_source(m_context))
{
}

// Core operations go first, then the menus', then each plugin's. add_plugin can extend the table
// later.
OperationTable desktop_operations(GtkMenus& menus, const std::vector<Plugin>& plugins)
{
    OperationTable table;
    add_core_operations(table);
    menus.add_operations(table);
    add_plugin_operations(table, plugins);
    return table;
}

void GtkShell::emit(std::string_view event, std::string payload_json)
{
    // The script is built on the calling thread. It runs on the main thread against every window
    // open when the task runs.
    main_thread::post([this, script = event_script(event, payload_json)] {
        for (auto& window : windows())
            evaluate(window->view(), script);
    });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, std::string payload_json)
{
    // A label with no window by the time the task runs is skipped.
    main_thread::post([this, label = std::string(label), script = event_script(event, payload_json)] {
        if (auto window = find(label))
            evaluate(window->view(), script);
    });
}

std::vector<std::string> GtkShell::window_labels()
{
    std::vector<std::string> labels;
    for (auto& window : windows())
        labels.push_back(window->label());
    return labels;
}

void GtkShell::exit(int code)
{
    main_thread::post([this, code] { exit_now(code); });
}

void GtkShell::run_on_main_thread(std::function<void()> work, std::chrono::milliseconds delay)
{
    main_thread::post(std::move(work), delay);
}

bool GtkShell::is_main_thread() const
{
    return main_thread::is_current();
}

Result<void> GtkShell::set_activation_policy(ActivationPolicy policy)
{
    // This runs on the main thread and waits for the result. Accessory hides the current windows
    // from the taskbar, and m_policy carries the choice to windows made later in make_window.
    return main_thread::call<void>([this, policy]() -> Result<void> {
        m_policy = policy;
        for (auto& window : windows())
            gtk_window_set_skip_taskbar_hint(window->gtk_window(), policy == ActivationPolicy::Accessory);
        return {};
    });
}

Result<void> GtkShell::set_app_icon_png(std::span<const std::uint8_t> png)
{
    // GTK's default icon is main-thread state, so another thread gets a failure instead of a post.
    if (!main_thread::is_current())
        return Failure { Error("the application icon can only be set on the main thread") };
    // The application's own picture brings back all its sizes, not just the one handed in.
    for (const auto& icon : m_context.window_icons) {
        if (std::ranges::equal(icon.png, png)) {
            install_icon();
            return {};
        }
    }
    GError* error = nullptr;
    GdkPixbuf* pixbuf = decode_png(png, &error);
    Result<void> result;
    // Any other PNG becomes the sole default icon. A decode failure reports GdkPixbuf's message
    // when it gave one.
    if (pixbuf)
        gtk_window_set_default_icon(pixbuf);
    else
        result = Failure { Error(std::string("invalid icon: ") + (error ? error->message : "not a PNG image")) };
    g_clear_error(&error);
    if (pixbuf)
        g_object_unref(pixbuf);
    return result;
}

Result<std::filesystem::path> GtkShell::app_data_dir()
{
    return std::filesystem::path(g_get_user_data_dir()) / m_context.identity.identifier;
}

Result<std::filesystem::path> GtkShell::app_log_dir()
{
    return std::filesystem::path(g_get_user_state_dir()) / m_context.identity.identifier / "logs";
}

Result<void> GtkShell::add_plugin(Plugin plugin)
{
    // setup is copied out before the plugin is moved into the list.
    auto setup = plugin.setup;
    // The table is read and written on the main thread only.
    if (!plugin.operations.empty()) {
        // The lambda holds its own copies of the name and operations, since the plugin is moved
        // below.
        auto add = [this, name = plugin.name, operations = plugin.operations] { m_operations.add(name, operations); };
        if (main_thread::is_current())
            add();
        else
            main_thread::post(std::move(add));
    }
    {
        std::lock_guard lock(m_plugins_mutex);
        m_plugins.push_back(std::move(plugin));
    }
    // setup runs on the calling thread after the plugin is listed, so plugins() already includes
    // it.
    if (setup)
        return setup(*this);
    return {};
}

Result<void> GtkShell::create_window(const WindowConfig& config)
{
    // Runs on the main thread and waits. A duplicate label, a bad size or a foreign URL comes back
    // as the failure.
    return main_thread::call<void>([this, config]() -> Result<void> {
        TRY(make_window(config));
        return {};
    });
}

void GtkShell::restart()
{
    // A moment for the reply to reach the page first.
    main_thread::post([this] { restart_now(); }, std::chrono::milliseconds(100));
}

// gtk_main blocks while the loop runs, and start is its first task, so windows are made inside the
// loop. If the loop returns, exit_now still runs the exit events and ends the process.
void GtkShell::run(RunHandler handler)
{
    m_run_handler = std::move(handler);
    main_thread::post([this] { start(); });
    gtk_main();
    exit_now(0);
}

Result<void> GtkShell::build()
{
    // Logging is routed and the default icon installed before any window exists. The scheme is
    // registered before any view is created.
    route_glib_log();
    install_icon();
    m_web_context = webkit_web_context_get_default();
    register_app_scheme(m_web_context, m_context);
#ifdef VELTO_AUTOMATION
    webkit_web_context_set_automation_allowed(m_web_context, TRUE);
    g_signal_connect(m_web_context, "automation-started",
        VELTO_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
            static_cast<GtkShell*>(self)->automation_started(session);
        }),
        this);
#endif
    // Each of these signals runs the exit events and ends the process from the main loop. The
    // source removes itself after its first delivery.
    for (int signal : { SIGTERM, SIGINT, SIGHUP }) {
        g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                static_cast<GtkShell*>(self)->exit_now(0);
                return G_SOURCE_REMOVE;
            },
            this);
    }
    // This works from a snapshot of the list. The first plugin whose setup fails aborts the build
    // with its name.
    auto registered = plugins();
    m_operations = desktop_operations(m_menus, registered);
    for (auto& plugin : registered) {
        if (!plugin.setup)
            continue;
        auto result = plugin.setup(*this);
        if (!result)
            return Failure { Error("plugin " + plugin.name + " failed to set up: " + result.error().message()) };
    }
    return {};
}

std::vector<std::shared_ptr<GtkWindowHandle>> GtkShell::windows()
{
    std::lock_guard lock(m_windows_mutex);
    std::vector<std::shared_ptr<GtkWindowHandle>> list;
    // The list is copied under the lock so callers walk it without holding the lock.
    for (auto& [label, window] : m_windows)
        list.push_back(window);
    return list;
}

std::shared_ptr<GtkWindowHandle> GtkShell::find(std::string_view label)
{
    std::lock_guard lock(m_windows_mutex);
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
}

// A copy, so hooks may add plugins while the list is walked.
std::vector<Plugin> GtkShell::plugins()
{
    std::lock_guard lock(m_plugins_mutex);
    return m_plugins;
}

// Every size, so that each place a window manager draws the icon gets a sharp one.
void GtkShell::install_icon()
{
    // Each decodable PNG is appended; an undecodable one is logged and left out. The RGBA fallback
    // is used only when no PNG decoded.
    GList* list = nullptr;
    for (const auto& icon : m_context.window_icons) {
        GError* error = nullptr;
        if (GdkPixbuf* pixbuf = decode_png(icon.png, &error))
            list = g_list_append(list, pixbuf);
        else
            log::warn(TARGET, "window icon of {} px left out: {}", icon.size, error ? error->message : "not a PNG image");
        g_clear_error(&error);
    }
    const auto& fallback = m_context.default_window_icon;
    if (!list && fallback.is_valid()) {
        // The pixbuf refers to the context's pixels without copying them, with rows of width × 4
        // bytes.
        list = g_list_append(list, gdk_pixbuf_new_from_data(fallback.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
            static_cast<int>(fallback.width), static_cast<int>(fallback.height), static_cast<int>(fallback.width * 4),
            nullptr, nullptr));
    }
    if (!list)
        return;
    gtk_window_set_default_icon_list(list);
    // The list and the references it holds are released once handed to GTK.
    g_list_free_full(list, g_object_unref);
}

void GtkShell::start()
{
    // A window that cannot be made ends the program before the setup hook runs. Ready follows only
    // once every window exists and the hook has passed.
    for (const auto& config : m_context.windows) {
        auto created = make_window(config);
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

void GtkShell::run_event(const RunEvent& event)
{
    // Plugins see each event before the run handler, in the snapshot's order.
    for (auto& plugin : plugins()) {
        if (plugin.on_event)
            plugin.on_event(*this, event);
    }
    if (m_run_handler)
        m_run_handler(*this, event);
}

void GtkShell::run_exit_events(int code)
{
    // exchange lets the exit events run at most once, whether a signal, closing "main", exit or
    // restart gets here first.
    if (m_exiting.exchange(true))
        return;
    run_event({ RunEvent::Kind::ExitRequested, code });
    run_event({ RunEvent::Kind::Exit, code });
}

void GtkShell::exit_now(int code)
{
    run_exit_events(code);
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips static destructors and atexit handlers, so stdout and stderr are flushed by hand
    // just before it.
    _exit(code);
}

void GtkShell::restart_now()
{
    // Exit hooks first: the stores are flushed and the single-instance claim
    // is given up before the new process looks for it.
    run_exit_events(0);
    plugins::relaunch(*this);
}

namespace {

constexpr const char* FOCUS_ON_SHOW = "velto-focus-on-show";

void show(GtkWindow* window, bool focus)
{
    gtk_widget_show(GTK_WIDGET(window));
    if (focus)
        gtk_window_present(window);
}

void show_pending(WebKitWebView* view, gpointer window)
{
    g_signal_handlers_disconnect_by_data(view, window);
    show(GTK_WINDOW(window), g_object_get_data(G_OBJECT(window), FOCUS_ON_SHOW) != nullptr);
}

// A window whose page joins the running web process is shown once that page has
// committed (or its load or process has ended). Shown earlier, its first draw makes
// this thread wait, bounded at half a second, for that web process, which meanwhile
// waits on this thread for the page itself.
void show_once_page_commits(WebKitWebView* view, GtkWindow* window, bool focus)
{
    // The focus wish is stored on the window, since show_pending receives only the window.
    g_object_set_data(G_OBJECT(window), FOCUS_ON_SHOW, focus ? GINT_TO_POINTER(1) : nullptr);
    // Whichever comes first, commit, finish or process end, shows the window. show_pending
    // disconnects every handler bound to this window, so the window is shown once.
    g_signal_connect(view, "load-changed", VELTO_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
        if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
            show_pending(view, window);
    }),
        window);
    g_signal_connect(view, "web-process-terminated",
        VELTO_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer window) { show_pending(view, window); }),
        window);
}

}

Result<std::shared_ptr<GtkWindowHandle>> GtkShell::make_window(const WindowConfig& config)
{
    if (find(config.label))
        return Failure { Error("a window with label `" + config.label + "` already exists") };
    // NaN, infinities and sizes below one pixel are refused before any widget exists.
    if (!std::isfinite(config.width) || !std::isfinite(config.height) || config.width < 1 || config.height < 1)
        return Failure { Error("invalid window size") };
    auto path = TRY(own_page_path(config.url));

    GtkWindowHandle::Hooks hooks;
    hooks.page_call = [this](GtkWindowHandle& window, JSCValue* message, WebKitScriptMessageReply* reply) {
        handle_page_call({ *this, m_context.grant, m_operations, m_invoke_handler }, window, message, reply);
    };
    hooks.open_link = [this](const char* uri) {
        // Links within the application's own origin stay in the view. Others are opened outside
        // it, within the grant.
        if (!is_own_uri(uri))
            plugins::open_url_in_scope(m_context.grant, uri, {});
    };
    hooks.destroyed = [this](const std::string& label) { window_destroyed(label); };
    auto handle = std::make_shared<GtkWindowHandle>(config.label, std::move(hooks));

    // Only the first view starts a web process; later ones join it through m_first_view and wait
    // for their page before showing. The weak pointer clears m_first_view when that view is
    // destroyed, so the next window starts afresh.
    bool shares_process = m_first_view != nullptr;
    WebKitWebView* view = create_webview(handle, m_web_context, m_first_view);
    if (!m_first_view) {
        m_first_view = view;
        g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&m_first_view));
    }
    GtkWindow* window = create_toplevel(config, GTK_WIDGET(view), m_policy == ActivationPolicy::Accessory);
    handle->attach(window, view);
    {
        // The window is registered before its page loads, so page calls and find already see it.
        std::lock_guard lock(m_windows_mutex);
        m_windows.emplace(config.label, handle);
    }
    webkit_web_view_load_uri(view, (std::string(APP_ORIGIN) + path).c_str());

    for (auto& plugin : plugins()) {
        if (plugin.on_window_ready)
            plugin.on_window_ready(*handle);
    }
    // Maximize and fullscreen are set before showing, so the window appears in its final state.
    if (config.maximized)
        gtk_window_maximize(window);
    if (config.fullscreen)
        gtk_window_fullscreen(window);
    if (config.visible) {
        if (shares_process)
            show_once_page_commits(view, window, config.focus);
        else
            show(window, config.focus);
    }
    return handle;
}

void GtkShell::window_destroyed(const std::string& label)
{
    {
        std::lock_guard lock(m_windows_mutex);
        m_windows.erase(label);
    }
    // Closing the window labelled "main" ends the whole program; any other window just leaves the
    // map.
    if (label == "main")
        exit_now(0);
}

#ifdef VELTO_AUTOMATION
void GtkShell::automation_started(WebKitAutomationSession* session)
{
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, m_context.identity.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // An automation session asking for a view gets the main window's view, or null once that
    // window is gone.
    g_signal_connect(session, "create-web-view", VELTO_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
        auto main = static_cast<GtkShell*>(self)->find("main");
        return main ? main->view() : nullptr;
    }),
        this);
}
#endif

Result<std::unique_ptr<BuiltApp>> build_desktop(Builder builder, Context context)
{
    // The calling thread becomes the main thread before GTK starts. gtk_init_check returns false
    // instead of aborting when no display opens.
    main_thread::claim();
    if (!gtk_init_check(nullptr, nullptr))
        return Failure { Error("cannot open the display") };
    auto shell = std::make_unique<GtkShell>(std::move(builder), std::move(context));
    TRY(shell->build());
    return std::unique_ptr<BuiltApp>(std::move(shell));
}

}
