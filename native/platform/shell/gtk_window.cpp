/*
 * GtkWindowHandle ties one GTK toplevel and its webview to the rest of the shell. Methods callable
 * from any thread do their GTK work on the main thread through query and request, which fail with
 * "window not found" once the window is destroyed. GTK signals connected in attach, through weak
 * handles, drive configured, state_changed, focus_changed, request_close and destroyed, which
 * update cached state and dispatch WindowEvents to listeners. A generation counter, advanced on
 * each page commit and on destroy, together with the page-listener and released-channel sets
 * guarded by m_mutex, lets replies and channels of an old page be recognised. create_toplevel
 * builds the toplevel from a WindowConfig.
 */
#include "platform/shell/gtk_window.hpp"

#include "platform/shell/gtk_page.hpp"
#include "platform/shell/gtk_web_process.hpp"
#include "platform/shell/main_thread.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace platform::shell {

namespace {

using runtime::Error;
using runtime::Failure;

using WeakHandle = std::weak_ptr<GtkWindowHandle>;

Monitor describe(GdkMonitor* monitor)
{
    // GDK gives geometry in logical pixels; it is multiplied by the integer scale factor to get
    // physical pixels, so a 1920x1080 monitor at scale 2 reports 3840x2160 with scale 2.0. A null
    // model becomes an empty string.
    GdkRectangle geometry;
    gdk_monitor_get_geometry(monitor, &geometry);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return Monitor { model ? model : "", { geometry.x * scale, geometry.y * scale },
        { static_cast<std::uint32_t>(geometry.width * scale), static_cast<std::uint32_t>(geometry.height * scale) },
        static_cast<double>(scale) };
}

// Themes name their dark variant "<name>-dark" or "<name>:dark".
bool is_dark_theme_name(std::string_view name)
{
    constexpr std::string_view dark = "dark";
    // At least one character must precede "dark", so "dark" alone is false; "Foo-dark" and
    // "Foo:Dark" are true, since only the suffix is compared and only ASCII letters are folded to
    // lower case; "Darkness" is false.
    if (name.size() <= dark.size())
        return false;
    auto suffix = name.substr(name.size() - dark.size());
    char separator = name[name.size() - dark.size() - 1];
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    return (separator == '-' || separator == ':')
        && std::equal(suffix.begin(), suffix.end(), dark.begin(), [&](char a, char b) { return lower(a) == b; });
}

PhysicalPosition physical_position(int x, int y, int scale)
{
    return { x * scale, y * scale };
}

PhysicalSize physical(int width, int height, int scale)
{
    // Negative sizes are clamped to 0 before scaling, so the unsigned cast never wraps.
    return { static_cast<std::uint32_t>(std::max(width, 0) * scale), static_cast<std::uint32_t>(std::max(height, 0) * scale) };
}

}

GtkWindow* create_toplevel(const WindowConfig& config, GtkWidget* view, bool skip_taskbar)
{
    // Sizes and positions from the config are rounded to the nearest whole pixel.
    auto pixels = [](double value) { return static_cast<int>(std::lround(value)); };
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, pixels(config.width), pixels(config.height));
    // The minimum goes on the view as a size request; a missing side defaults to 1, so min_width
    // 400 alone requests 400x1.
    if (config.min_width || config.min_height)
        gtk_widget_set_size_request(view, pixels(config.min_width.value_or(1)), pixels(config.min_height.value_or(1)));
    if (config.max_width || config.max_height) {
        GdkGeometry hints {};
        // A missing side defaults to G_MAXINT16, so max_height 600 alone caps the window at
        // 32767x600.
        hints.max_width = pixels(config.max_width.value_or(G_MAXINT16));
        hints.max_height = pixels(config.max_height.value_or(G_MAXINT16));
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MAX_SIZE);
    }
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_keep_below(window, config.always_on_bottom);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar || skip_taskbar);
    // traits() reads this hint back to answer minimizable, so the two must stay in step.
    if (!config.minimizable)
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (config.center)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // A position is applied only when both x and y are given; one of them alone is ignored.
    if (config.x && config.y)
        gtk_window_move(window, pixels(*config.x), pixels(*config.y));
    if (config.visible_on_all_workspaces)
        gtk_window_stick(window);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
    return window;
}

void connect_to_handle(gpointer instance, const char* signal, GCallback callback, const std::shared_ptr<GtkWindowHandle>& handle)
{
    // Each connection owns a heap WeakHandle, freed by the closure's destroy notify when the
    // handler is disconnected or the instance finalized; handlers never keep the handle alive, and
    // handle_of answers null once it is gone.
    g_signal_connect_data(instance, signal, callback, new WeakHandle(handle),
        [](gpointer data, GClosure*) { delete static_cast<WeakHandle*>(data); }, GConnectFlags(0));
}

std::shared_ptr<GtkWindowHandle> handle_of(gpointer data)
{
    // `data` must be the WeakHandle a connect_to_handle call registered.
    return static_cast<WeakHandle*>(data)->lock();
}

GtkWindowHandle::GtkWindowHandle(std::string label, Hooks hooks)
    : m_label(std::move(label))
    , m_hooks(std::move(hooks))
{
}

template<typename T>
Result<T> GtkWindowHandle::query(std::function<T()> work)
{
    // The captured shared_from_this keeps the handle alive until the task runs, so the handle must
    // be owned by a shared_ptr. The alive check runs on the main thread, where destroyed clears
    // m_alive and m_window.
    return main_thread::call<T>([self = shared_from_this(), work = std::move(work)]() -> Result<T> {
        if (!self->m_alive.load() || !self->m_window)
            return Failure { Error("window not found: " + self->m_label) };
        return work();
    });
}

Result<void> GtkWindowHandle::request(std::function<void()> work)
{
    // Like query, but for work without a value; success means the work ran, not that the window
    // manager has acted on it.
    return main_thread::call<void>([self = shared_from_this(), work = std::move(work)]() -> Result<void> {
        if (!self->m_alive.load() || !self->m_window)
            return Failure { Error("window not found: " + self->m_label) };
        work();
        return {};
    });
}

Result<bool> GtkWindowHandle::is_minimized()
{
    // Answered from the state cached by state_changed, not asked of GDK; false until the first
    // window-state event.
    return query<bool>([this] { return m_iconified; });
}

Result<bool> GtkWindowHandle::is_maximized()
{
    // Asked of GTK directly, unlike minimized and fullscreen, which come from cached state.
    return query<bool>([this] { return static_cast<bool>(gtk_window_is_maximized(m_window)); });
}

Result<bool> GtkWindowHandle::is_fullscreen()
{
    return query<bool>([this] { return m_fullscreen; });
}

Result<bool> GtkWindowHandle::is_visible()
{
    return query<bool>([this] { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(m_window))); });
}

Result<bool> GtkWindowHandle::is_focused()
{
    return query<bool>([this] { return static_cast<bool>(gtk_window_is_active(m_window)); });
}

Result<double> GtkWindowHandle::scale_factor()
{
    // GTK's scale factor is an integer; it is widened to double.
    return query<double>([this] { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(m_window))); });
}

Result<PhysicalPosition> GtkWindowHandle::outer_position()
{
    return query<PhysicalPosition>([this] {
        int x = 0, y = 0;
        gtk_window_get_position(m_window, &x, &y);
        return physical_position(x, y, gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
    });
}

Result<PhysicalPosition> GtkWindowHandle::inner_position()
{
    return query<PhysicalPosition>([this] {
        int x = 0, y = 0;
        // The client area's origin; before the window is realized only the frame's is known.
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window)))
            gdk_window_get_origin(gdk, &x, &y);
        else
            gtk_window_get_position(m_window, &x, &y);
        return physical_position(x, y, gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
    });
}

Result<PhysicalSize> GtkWindowHandle::inner_size()
{
    return query<PhysicalSize>([this] {
        int width = 0, height = 0;
        gtk_window_get_size(m_window, &width, &height);
        return physical(width, height, gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
    });
}

Result<PhysicalSize> GtkWindowHandle::outer_size()
{
    return query<PhysicalSize>([this] {
        // Realized windows report their frame extents, which include decorations; otherwise the
        // client size stands in.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
        GdkRectangle frame { 0, 0, 0, 0 };
        if (gdk)
            gdk_window_get_frame_extents(gdk, &frame);
        else
            gtk_window_get_size(m_window, &frame.width, &frame.height);
        return physical(frame.width, frame.height, gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
    });
}

Result<std::vector<Monitor>> GtkWindowHandle::available_monitors()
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

Result<std::optional<Monitor>> GtkWindowHandle::current_monitor()
{
    return query<std::optional<Monitor>>([this]() -> std::optional<Monitor> {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(m_window));
        // Falls back from the window's monitor (when realized) to the primary, then to the first
        // monitor, then to none.
        GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
        if (!monitor && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor)
            return std::nullopt;
        return describe(monitor);
    });
}

Result<std::optional<Monitor>> GtkWindowHandle::primary_monitor()
{
    return query<std::optional<Monitor>>([this]() -> std::optional<Monitor> {
        GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(m_window)));
        if (!monitor)
            return std::nullopt;
        return describe(monitor);
    });
}

Result<std::optional<Monitor>> GtkWindowHandle::monitor_from_point(PhysicalPosition point)
{
    return query<std::optional<Monitor>>([this, point]() -> std::optional<Monitor> {
        // The physical point becomes logical by integer division by the scale, at least 1: at
        // scale 2, (3000, 500) becomes (1500, 250), inside a monitor at 0,0 sized 1920x1080.
        int scale = std::max(gtk_widget_get_scale_factor(GTK_WIDGET(m_window)), 1);
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
        // GDK answers the nearest monitor for a point outside all of them; that point has none.
        int x = point.x / scale, y = point.y / scale;
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
        if (!monitor)
            return std::nullopt;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        // Right and bottom edges are exclusive, so x = 1920 lies outside a monitor 1920 wide
        // starting at 0.
        if (x < area.x || y < area.y || x >= area.x + area.width || y >= area.y + area.height)
            return std::nullopt;
        return describe(monitor);
    });
}

Result<PhysicalPosition> GtkWindowHandle::cursor_position()
{
    // Written out instead of using query because the missing-pointer case must return its own
    // failure, which query's value-returning work cannot.
    return main_thread::call<PhysicalPosition>([self = shared_from_this()]() -> Result<PhysicalPosition> {
        if (!self->m_alive.load() || !self->m_window)
            return Failure { Error("window not found: " + self->m_label) };
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(self->m_window)));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return Failure { Error("there is no pointer") };
        int x = 0, y = 0;
        // The pointer's screen position is scaled by this window's factor, not by the factor of
        // the monitor it is over.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return physical_position(x, y, gtk_widget_get_scale_factor(GTK_WIDGET(self->m_window)));
    });
}

Result<WindowTraits> GtkWindowHandle::traits()
{
    return query<WindowTraits>([this] {
        WindowTraits traits;
        const char* title = gtk_window_get_title(m_window);
        traits.title = title ? title : "";
        traits.resizable = gtk_window_get_resizable(m_window);
        traits.decorated = gtk_window_get_decorated(m_window);
        traits.closable = gtk_window_get_deletable(m_window);
        // A window that cannot be minimized is made a dialog, which window managers offer no minimize for.
        traits.minimizable = gtk_window_get_type_hint(m_window) != GDK_WINDOW_TYPE_HINT_DIALOG;
        // Nor can a window of fixed size be maximized.
        traits.maximizable = traits.resizable;
        traits.enabled = gtk_widget_get_sensitive(GTK_WIDGET(m_window));
        // Cached from the last window-state event, so false until one arrives.
        traits.always_on_top = m_above;
        return traits;
    });
}

Result<Theme> GtkWindowHandle::theme()
{
    return query<Theme>([this] {
        GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(m_window));
        gboolean prefer_dark = FALSE;
        gchar* name = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
        std::string theme_name = name ? name : "";
        g_free(name);
        // Dark when the application prefers a dark theme or the theme's name ends in a
        // dark-variant suffix; light otherwise.
        return prefer_dark || is_dark_theme_name(theme_name) ? Theme::Dark : Theme::Light;
    });
}

Result<void> GtkWindowHandle::show()
{
    return request([this] {
        gtk_widget_show(GTK_WIDGET(m_window));
        // After showing, a page given up after too many web process ends gets one more load.
        reload_if_given_up(m_view, m_label);
    });
}

Result<void> GtkWindowHandle::hide()
{
    return request([this] { gtk_widget_hide(GTK_WIDGET(m_window)); });
}

Result<void> GtkWindowHandle::unminimize()
{
    return request([this] { gtk_window_deiconify(m_window); });
}

Result<void> GtkWindowHandle::set_focus()
{
    return request([this] { gtk_window_present(m_window); });
}

Result<void> GtkWindowHandle::close()
{
    // Fails at once only when already destroyed; otherwise it succeeds before anything closes,
    // since the close runs later on the main thread and may only ask the page.
    if (!m_alive.load())
        return Failure { Error("window not found: " + m_label) };
    main_thread::post([self = shared_from_this()] {
        if (self->m_alive.load())
            self->request_close();
    });
    return {};
}

Result<void> GtkWindowHandle::set_size(LogicalSize size)
{
    // Non-finite, below 1 or above 1e6 logical pixels is rejected before any main-thread work;
    // accepted values round to the nearest pixel, so 799.5 becomes 800.
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 1 || size.height < 1
        || size.width > 1e6 || size.height > 1e6)
        return Failure { Error("invalid window size") };
    return request([this, size] {
        gtk_window_resize(m_window, static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
    });
}

Result<void> GtkWindowHandle::set_position(LogicalPosition position)
{
    // Positions may be negative, within 1e6 either way.
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || std::fabs(position.x) > 1e6
        || std::fabs(position.y) > 1e6)
        return Failure { Error("invalid window position") };
    return request([this, position] {
        gtk_window_move(m_window, static_cast<int>(std::lround(position.x)), static_cast<int>(std::lround(position.y)));
    });
}

Result<void> GtkWindowHandle::maximize()
{
    return request([this] { gtk_window_maximize(m_window); });
}

Result<void> GtkWindowHandle::unmaximize()
{
    return request([this] { gtk_window_unmaximize(m_window); });
}

Result<void> GtkWindowHandle::toggle_devtools()
{
    return main_thread::call<void>([self = shared_from_this()]() -> Result<void> {
        // Checks the view, not the toplevel, since only the view is used.
        if (!self->m_alive.load() || !self->m_view)
            return Failure { Error("window not found: " + self->m_label) };
        // Developer extras are enabled only in debug builds by create_webview; elsewhere this
        // reports the operation as not supported.
        if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(self->m_view)))
            return Failure { Error(not_supported_text("webview", "internal_toggle_devtools")) };
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(self->m_view);
        // The inspector has a view of its own only while it is open.
        if (webkit_web_inspector_get_web_view(inspector))
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
        return {};
    });
}

void GtkWindowHandle::on_window_event(std::function<void(const WindowEvent&)> listener)
{
    // Listeners are kept for the handle's whole life; none is ever removed.
    std::lock_guard lock(m_mutex);
    m_listeners.push_back(std::move(listener));
}

void GtkWindowHandle::page_committed()
{
    std::lock_guard lock(m_mutex);
    // A new page starts a generation, invalidating replies and channels of the old one; its
    // listeners and released ids are cleared because they belonged to that page.
    ++m_generation;
    m_page_listeners.clear();
    m_released.clear();
}

std::uint64_t GtkWindowHandle::add_page_listener(std::string event)
{
    std::lock_guard lock(m_mutex);
    // Ids keep rising across page commits, so a removal from an old page cannot hit a listener of
    // the new one.
    auto id = ++m_next_listener;
    m_page_listeners.emplace(id, std::move(event));
    return id;
}

void GtkWindowHandle::remove_page_listener(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    m_page_listeners.erase(id);
}

bool GtkWindowHandle::page_listens(std::string_view event)
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_page_listeners.begin(), m_page_listeners.end(),
        [&](const auto& entry) { return entry.second == event; });
}

bool GtkWindowHandle::channel_open(std::uint64_t generation, std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    // A channel stays open until its window dies, its page is replaced or its id is released.
    return m_alive.load() && generation == m_generation.load() && !m_released.contains(id);
}

void GtkWindowHandle::release_channel(std::uint64_t generation, std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    // A release carrying an old generation is ignored.
    if (generation == m_generation.load())
        m_released.insert(id);
}

void GtkWindowHandle::dispatch_event(const WindowEvent& event)
{
    // The list is copied under the lock and called outside it, so a listener may call back into
    // the handle without deadlock; listeners added meanwhile miss this event.
    std::vector<std::function<void(const WindowEvent&)>> listeners;
    {
        std::lock_guard lock(m_mutex);
        listeners = m_listeners;
    }
    for (auto& listener : listeners)
        listener(event);
}

void GtkWindowHandle::configured(int x, int y, int width, int height)
{
    // The first configure reports both Resized and Moved; later ones only what changed, Resized
    // before Moved.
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

void GtkWindowHandle::state_changed(GdkWindowState state)
{
    // Only a change of the maximized flag dispatches Resized; the other flags are just cached for
    // the queries.
    bool was_maximized = m_maximized;
    m_iconified = state & GDK_WINDOW_STATE_ICONIFIED;
    m_fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    m_maximized = state & GDK_WINDOW_STATE_MAXIMIZED;
    m_above = state & GDK_WINDOW_STATE_ABOVE;
    if (was_maximized != m_maximized)
        dispatch_event({ WindowEvent::Kind::Resized });
}

void GtkWindowHandle::request_close()
{
    // After destroy m_window is null, so a late close does nothing.
    if (!m_window)
        return;
    // When the page listens for close requests the window stays open and only the event is sent.
    if (page_listens(CLOSE_REQUESTED_EVENT)) {
        evaluate(m_view, event_script(CLOSE_REQUESTED_EVENT, "null"));
        return;
    }
    gtk_widget_destroy(GTK_WIDGET(m_window));
}

void GtkWindowHandle::focus_changed(bool active)
{
    dispatch_event({ WindowEvent::Kind::Focused, active });
    // Native listeners hear every focus change; the page hears it only when it registered a
    // listener.
    if (m_view && page_listens(FOCUS_CHANGED_EVENT))
        evaluate(m_view, event_script(FOCUS_CHANGED_EVENT, active ? "true" : "false"));
}

void GtkWindowHandle::destroyed()
{
    // Cleared first so query and request fail from here on; the generation bump then drops replies
    // still pending.
    m_alive = false;
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_page_listeners.clear();
    }
    // Listeners run before m_window and m_view are cleared, and the destroyed hook runs last.
    dispatch_event({ WindowEvent::Kind::Destroyed });
    m_window = nullptr;
    m_view = nullptr;
    if (m_hooks.destroyed)
        m_hooks.destroyed(m_label);
}

void GtkWindowHandle::attach(GtkWindow* window, WebKitWebView* view)
{
    // Must run once, on the main thread, after the handle is owned by a shared_ptr, since
    // shared_from_this is needed for the weak handles.
    m_window = window;
    m_view = view;
    m_alive = true;
    auto self = shared_from_this();
    connect_to_handle(window, "configure-event", VELTO_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure*, gpointer data) -> gboolean {
        if (auto handle = handle_of(data)) {
            int x = 0, y = 0, width = 0, height = 0;
            gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
            gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
            handle->configured(x, y, width, height);
        }
        // FALSE lets GTK go on with its default handling.
        return FALSE;
    }), self);
    connect_to_handle(window, "window-state-event", VELTO_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
        if (auto handle = handle_of(data))
            handle->state_changed(event->new_window_state);
        return FALSE;
    }), self);
    connect_to_handle(window, "notify::is-active", VELTO_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
        if (auto handle = handle_of(data))
            handle->focus_changed(gtk_window_is_active(GTK_WINDOW(object)));
    }), self);
    connect_to_handle(window, "delete-event", VELTO_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        if (auto handle = handle_of(data)) {
            handle->dispatch_event({ WindowEvent::Kind::CloseRequested });
            handle->request_close();
        }
        // TRUE stops GTK from destroying the window itself, so every close goes through
        // request_close.
        return TRUE;
    }), self);
    connect_to_handle(window, "destroy", VELTO_CALLBACK(+[](GtkWidget*, gpointer data) {
        if (auto handle = handle_of(data))
            handle->destroyed();
    }), self);
}

}
