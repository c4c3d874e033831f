#pragma once

// The desktop shell as the application sees it: the running application, its
// windows by label, plugins with hooks, run events, menu and tray events, and
// the builder that puts them together. The GTK implementation lives in
// gtk_app.cpp; tests use fakes of App and Window.

#include "platform/runtime/fatal.hpp"
#include "platform/runtime/result.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/emitter.hpp"
#include "platform/shell/invoke.hpp"
#include "platform/shell/operations.hpp"
#include "platform/shell/state.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::runtime {
class Runtime;
}

namespace platform::shell {

using runtime::fatal;
using runtime::Result;

struct PhysicalPosition {
    std::int32_t x { 0 };
    std::int32_t y { 0 };
};

struct PhysicalSize {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
};

struct LogicalPosition {
    double x { 0 };
    double y { 0 };
};

struct LogicalSize {
    double width { 0 };
    double height { 0 };
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor { 1 };
};

// What a window allows and how it presents itself.
struct WindowTraits {
    std::string title;
    bool resizable { true };
    bool decorated { true };
    bool closable { true };
    bool minimizable { true };
    bool maximizable { true };
    bool enabled { true };
    bool always_on_top { false };
};

enum class Theme {
    Light,
    Dark,
};

struct WindowEvent {
    enum class Kind {
        Moved,
        Resized,
        Focused,
        CloseRequested,
        Destroyed,
    };
    Kind kind;
    bool focused { false };
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_focused() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<PhysicalPosition> outer_position() = 0;
    // Of the client area, inside the frame.
    virtual Result<PhysicalPosition> inner_position() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<PhysicalSize> outer_size() = 0;
    virtual Result<std::vector<Monitor>> available_monitors() = 0;
    virtual Result<std::optional<Monitor>> current_monitor() = 0;
    // The display's primary monitor, if it names one.
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    virtual Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition) = 0;
    // The pointer's position on the desktop.
    virtual Result<PhysicalPosition> cursor_position() = 0;
    virtual Result<WindowTraits> traits() = 0;
    virtual Result<Theme> theme() = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    // Asks the window to close; the page may veto it.
    virtual Result<void> close() = 0;
    virtual Result<void> set_size(LogicalSize) = 0;
    virtual Result<void> set_position(LogicalPosition) = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unmaximize() = 0;
    // Opens the page's developer tools, or closes them when open; refused
    // where the build has none.
    virtual Result<void> toggle_devtools() = 0;

    // Listeners run on the main thread.
    virtual void on_window_event(std::function<void(const WindowEvent&)>) = 0;

    // The events the window's current page listens for; they end with the page.
    virtual std::uint64_t add_page_listener(std::string event) = 0;
    virtual void remove_page_listener(std::uint64_t id) = 0;
};

enum class ActivationPolicy {
    Regular,
    Accessory,
};

struct RunEvent {
    enum class Kind {
        Ready,
        Reopen,
        ExitRequested,
        Exit,
    };
    Kind kind;
    int exit_code { 0 };
};

struct MenuEvent {
    std::string id;
};

enum class MouseButton {
    Left,
    Right,
    Middle,
};

enum class MouseButtonState {
    Up,
    Down,
};

struct TrayIconEvent {
    enum class Kind {
        Click,
        DoubleClick,
        Enter,
        Move,
        Leave,
    };
    Kind kind;
    MouseButton button { MouseButton::Left };
    MouseButtonState button_state { MouseButtonState::Up };
    std::string id;
};

std::string_view to_string(MouseButton);
std::string_view to_string(MouseButtonState);

class App;

struct Plugin {
    std::string name;
    std::function<Result<void>(App&)> setup;
    std::function<void(Window&)> on_window_ready;
    std::function<void(App&, const RunEvent&)> on_event;
    // Served as "plugin:<name>|<operation>" (operations.hpp).
    ShellOperations operations;
};

// Fatal: every type is managed once.
[[noreturn]] void fatal_managed_twice(const char* type);

class App : public Emitter {
public:
    ~App() override = default;

    virtual const Context& context() const = 0;
    virtual StateMap& states() = 0;

    template<typename T>
    std::shared_ptr<T> try_state()
    {
        return states().try_get<T>();
    }

    // Managing a type twice is fatal.
    template<typename T>
    void manage(std::shared_ptr<T> value)
    {
        if (!states().manage(std::move(value)))
            fatal_managed_twice(typeid(T).name());
    }

    // To every window; a failure is dropped.
    void emit(std::string_view event, std::string payload_json) override = 0;
    virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;

    virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() = 0;
    // A window showing a page of the application's own origin.
    virtual Result<void> create_window(const WindowConfig&) = 0;

    // Leaves through the normal exit path: ExitRequested, Exit, end of process.
    virtual void exit(int code) = 0;
    // Leaves through the exit path and starts the application again, a moment
    // later, so that the reply of the asking call reaches its page first.
    virtual void restart() = 0;

    // Runs `work` on the main thread once `delay` has passed.
    virtual void run_on_main_thread(std::function<void()> work, std::chrono::milliseconds delay) = 0;
    virtual bool is_main_thread() const = 0;
    virtual Result<void> set_activation_policy(ActivationPolicy) = 0;
    virtual Result<void> set_app_icon_png(std::span<const std::uint8_t> png) = 0;

    // The shell's own runtime, where every task and background work runs.
    virtual runtime::Runtime& runtime() = 0;

    virtual Result<std::filesystem::path> app_data_dir() = 0;
    virtual Result<std::filesystem::path> app_log_dir() = 0;

    // Adds a plugin to the running application; its setup runs at once.
    virtual Result<void> add_plugin(Plugin) = 0;
};

using MenuHandler = std::function<void(App&, const MenuEvent&)>;
using TrayHandler = std::function<void(App&, const TrayIconEvent&)>;
using SetupHook = std::function<Result<void>(App&)>;
using RunHandler = std::function<void(App&, const RunEvent&)>;
// Returns whether it took the call.
using InvokeHandler = std::function<bool(App&, Invoke&)>;

// The fewest workers the shell's runtime has. Some of its work waits on its
// worker thread: a reset holds one for as long as the mDNS daemon takes to
// stop (up to 2 s and a little); a second reset or a watch call that starts
// meanwhile holds one each while it waits for the browse client's lock; a
// second launch's hand-over holds one while the main thread shows the window
// (each step bounded). Four workers leave one free for every other task
// (watch ticks, sweeps, the browse's event task) even when three wait.
inline constexpr std::size_t SHELL_MIN_WORKERS = 4;

// The workers of the shell's runtime on a machine with `cores` cores (0 when
// unknown): one per core, never fewer than SHELL_MIN_WORKERS.
std::size_t shell_workers(unsigned cores);

// The shell's own multi-threaded runtime, sized to this machine; a runtime
// that cannot be made is fatal.
std::shared_ptr<runtime::Runtime> make_shell_runtime();

// Collects what the running application is made of; the backend builds it.
class Builder {
public:
    // With the shell's own runtime.
    Builder()
        : Builder(make_shell_runtime())
    {
    }
    // `runtime` runs every task of the application (tests hand in a small one).
    explicit Builder(std::shared_ptr<runtime::Runtime> runtime)
        : m_runtime(std::move(runtime))
    {
    }

    Builder& on_menu_event(MenuHandler handler)
    {
        m_menu = std::move(handler);
        return *this;
    }
    Builder& on_tray_icon_event(TrayHandler handler)
    {
        m_tray = std::move(handler);
        return *this;
    }
    Builder& setup(SetupHook hook)
    {
        m_setup = std::move(hook);
        return *this;
    }
    Builder& plugin(Plugin plugin)
    {
        m_plugins.push_back(std::move(plugin));
        return *this;
    }
    template<typename T>
    Builder& manage(std::shared_ptr<T> value)
    {
        if (!m_states->manage(std::move(value)))
            fatal_managed_twice(typeid(T).name());
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler)
    {
        m_invoke = std::move(handler);
        return *this;
    }

    const MenuHandler& menu_handler() const { return m_menu; }
    const TrayHandler& tray_handler() const { return m_tray; }
    const SetupHook& setup_hook() const { return m_setup; }
    const std::vector<Plugin>& plugins() const { return m_plugins; }
    std::shared_ptr<StateMap> states() const { return m_states; }
    const InvokeHandler& invoke() const { return m_invoke; }

    const std::shared_ptr<runtime::Runtime>& runtime() const { return m_runtime; }

private:
    MenuHandler m_menu;
    TrayHandler m_tray;
    SetupHook m_setup;
    std::vector<Plugin> m_plugins;
    std::shared_ptr<StateMap> m_states { std::make_shared<StateMap>() };
    InvokeHandler m_invoke;
    std::shared_ptr<runtime::Runtime> m_runtime;
};

// A built application ready to run.
class BuiltApp {
public:
    virtual ~BuiltApp() = default;
    // Runs the event loop; the process ends inside it.
    [[noreturn]] virtual void run(RunHandler) = 0;
};

// Builds the application on the desktop (GTK): creates the event loop on the
// calling thread and runs the plugins' setup.
Result<std::unique_ptr<BuiltApp>> build_desktop(Builder, Context);

}
