#pragma once

// The application on the desktop: its windows by label, plugins and their
// hooks, run events and the exit path. Built and run on the main thread.

#include "platform/shell/app.hpp"
#include "platform/shell/gtk_menu.hpp"
#include "platform/shell/gtk_window.hpp"
#include "platform/shell/operations.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::shell {

class GtkShell final : public App, public BuiltApp {
public:
    GtkShell(Builder, Context);

    // App
    const Context& context() const override { return m_context; }
    StateMap& states() override { return *m_states; }
    void emit(std::string_view event, std::string payload_json) override;
    void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
    std::shared_ptr<Window> get_window(std::string_view label) override { return find(label); }
    std::vector<std::string> window_labels() override;
    Result<void> create_window(const WindowConfig&) override;
    void exit(int code) override;
    void restart() override;
    void run_on_main_thread(std::function<void()> work, std::chrono::milliseconds delay) override;
    bool is_main_thread() const override;
    Result<void> set_activation_policy(ActivationPolicy) override;
    Result<void> set_app_icon_png(std::span<const std::uint8_t> png) override;
    runtime::Runtime& runtime() override { return *m_runtime; }
    Result<std::filesystem::path> app_data_dir() override;
    Result<std::filesystem::path> app_log_dir() override;
    Result<void> add_plugin(Plugin) override;

    // BuiltApp
    [[noreturn]] void run(RunHandler) override;

    // Runs the plugins' setup; the display is open.
    Result<void> build();

private:
    std::vector<std::shared_ptr<GtkWindowHandle>> windows();
    std::shared_ptr<GtkWindowHandle> find(std::string_view label);
    std::vector<Plugin> plugins();

    void install_icon();
    void start();
    void run_event(const RunEvent&);
    // Exit hooks once, however the exit came about.
    void run_exit_events(int code);
    [[noreturn]] void exit_now(int code);
    [[noreturn]] void restart_now();
    Result<std::shared_ptr<GtkWindowHandle>> make_window(const WindowConfig&);
    void window_destroyed(const std::string& label);
#ifdef VELTO_AUTOMATION
    void automation_started(WebKitAutomationSession*);
#endif

    Context m_context;
    std::shared_ptr<StateMap> m_states;
    std::mutex m_plugins_mutex;
    std::vector<Plugin> m_plugins;
    MenuHandler m_menu_handler;
    SetupHook m_setup_hook;
    InvokeHandler m_invoke_handler;
    RunHandler m_run_handler;
    std::shared_ptr<runtime::Runtime> m_runtime;
    GtkMenus m_menus;
    // Filled at build, then only read, on the main thread.
    OperationTable m_operations;

    WebKitWebContext* m_web_context { nullptr };
    WebKitWebView* m_first_view { nullptr };
    std::mutex m_windows_mutex;
    std::map<std::string, std::shared_ptr<GtkWindowHandle>, std::less<>> m_windows;
    ActivationPolicy m_policy { ActivationPolicy::Regular };
    std::atomic<bool> m_exiting { false };
};

// Every operation the desktop serves: the shell's own groups, the menus'
// and the plugins'.
OperationTable desktop_operations(GtkMenus&, const std::vector<Plugin>&);

}
