#pragma once

// The application on the desktop: its windows by label, plugins and their
// hooks, run events and the exit path. Built and run on the main thread.

#include "platform/shell/app.hpp"
#include "platform/shell/gtk_menu.hpp"
#include "platform/shell/gtk_window.hpp"
#include "platform/shell/ipc.hpp"

#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::shell {

class GtkShell final : public App, public ipc::Ops, public BuiltApp {
public:
    GtkShell(Builder, Context);

    // App
    const Context& context() const override { return m_context; }
    StateMap& states() override { return *m_states; }
    void emit(std::string_view event, std::string payload_json) override;
    void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
    std::shared_ptr<Window> get_window(std::string_view label) override { return find(label); }
    std::vector<std::string> window_labels() override;
    void exit(int code) override;
    void run_on_main_thread(std::function<void()> work) override;
    bool is_main_thread() const override;
    Result<void> set_activation_policy(ActivationPolicy) override;
    Result<void> set_app_icon_png(std::span<const std::uint8_t> png) override;
    runtime::Runtime& runtime() override { return *m_runtime; }
    Result<std::filesystem::path> app_data_dir() override;
    Result<std::filesystem::path> app_log_dir() override;
    Result<void> add_plugin(Plugin) override;

    // ipc::Ops
    App& app() override { return *this; }
    bool plugin_registered(std::string_view name) override;
    std::uint64_t add_listener(std::string_view caller, std::string event) override;
    void remove_listener(std::string_view caller, std::uint64_t id) override;
    Result<void> create_webview_window(std::string_view caller, const ipc::WebviewOptions&) override;
    Result<void> open_url(std::string_view url) override;
    Result<void> restart() override;
    Result<std::string> menu_call(std::string_view operation, const nlohmann::json& args, std::string_view caller) override;
    Result<std::string> tray_call(std::string_view operation, const nlohmann::json& args, std::string_view caller) override;
    void close_resource(std::uint64_t id) override { m_menus.close(id); }
    std::uint64_t default_window_icon() override { return DEFAULT_ICON_RID; }

    // BuiltApp
    [[noreturn]] void run(RunHandler) override;

    // Runs the plugins' setup; the display is open.
    Result<void> build();
    void menu_event(const MenuEvent&);
    void tray_event(const TrayIconEvent&);

private:
    static constexpr std::uint64_t DEFAULT_ICON_RID = 1;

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
    Result<std::shared_ptr<GtkWindowHandle>> create_window(const WindowConfig&);
    void window_destroyed(const std::string& label);
#ifdef VELTO_AUTOMATION
    void automation_started(WebKitAutomationSession*);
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
    std::map<std::string, std::shared_ptr<GtkWindowHandle>, std::less<>> m_windows;
    ActivationPolicy m_policy { ActivationPolicy::Regular };
    std::atomic<bool> m_exiting { false };
};

}
