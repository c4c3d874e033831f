/*
 * FakeWindow answers each query from a public field and applies each request to those fields,
 * logging every operation name in calls and failing any operation listed in failing. FakeApp keeps
 * FakeWindows by label and appends emitted events, exit codes, restarts, activation policies,
 * plugins, created windows and main-thread delays to public fields instead of acting. A test sets
 * the fields, drives a handler, then reads what was recorded. Only emit and emit_to take m_mutex;
 * the other members take no lock.
 */
#pragma once

// A shell without a desktop: windows and the application record what is asked
// of them, so handlers and commands can be tested without GTK.

#include "platform/runtime/runtime.hpp"
#include "platform/shell/app.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velto_tests {

using namespace platform::shell;
using platform::runtime::Error;
using platform::runtime::Failure;

class FakeWindow : public Window {
public:
    explicit FakeWindow(std::string label)
        : m_label(std::move(label))
    {
    }

    const std::string& label() const override { return m_label; }
    // Every query goes through result, so it is logged in calls and can be made to fail.
    Result<bool> is_minimized() override { return result<bool>("is_minimized", minimized); }
    Result<bool> is_maximized() override { return result<bool>("is_maximized", maximized); }
    Result<bool> is_fullscreen() override { return result<bool>("is_fullscreen", fullscreen); }
    Result<bool> is_visible() override { return result<bool>("is_visible", visible); }
    Result<bool> is_focused() override { return result<bool>("is_focused", focused); }
    Result<double> scale_factor() override { return result<double>("scale_factor", scale); }
    Result<PhysicalPosition> outer_position() override { return result<PhysicalPosition>("outer_position", position); }
    Result<PhysicalPosition> inner_position() override { return result<PhysicalPosition>("inner_position", client_position); }
    Result<PhysicalSize> inner_size() override { return result<PhysicalSize>("inner_size", size); }
    // The outer size is the same field as the inner size.
    Result<PhysicalSize> outer_size() override { return result<PhysicalSize>("outer_size", size); }
    Result<std::vector<Monitor>> available_monitors() override
    {
        return result<std::vector<Monitor>>("available_monitors", monitors);
    }
    Result<std::optional<Monitor>> current_monitor() override
    {
        // The current monitor is the first one in monitors, or none when the list is empty.
        return result<std::optional<Monitor>>("current_monitor",
            monitors.empty() ? std::optional<Monitor>() : std::optional<Monitor>(monitors.front()));
    }
    // The primary monitor is a field of its own, set apart from monitors.
    Result<std::optional<Monitor>> primary_monitor() override { return result("primary_monitor", primary); }
    Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) override
    {
        std::optional<Monitor> found;
        for (const auto& m : monitors) {
            // Bounds are half-open: a monitor at (0,0) sized 1920×1080 holds (1919,1079) but not
            // (1920,0); if monitors overlap, the last match wins.
            if (point.x >= m.position.x && point.y >= m.position.y && point.x < m.position.x + std::int32_t(m.size.width)
                && point.y < m.position.y + std::int32_t(m.size.height))
                found = m;
        }
        return result("monitor_from_point", found);
    }
    Result<PhysicalPosition> cursor_position() override { return result<PhysicalPosition>("cursor_position", cursor); }
    Result<WindowTraits> traits() override { return result<WindowTraits>("traits", window_traits); }
    Result<Theme> theme() override { return result<Theme>("theme", dark ? Theme::Dark : Theme::Light); }
    Result<void> show() override { return request("show", [&] { visible = true; }); }
    Result<void> hide() override { return request("hide", [&] { visible = false; }); }
    Result<void> unminimize() override { return request("unminimize", [&] { minimized = false; }); }
    Result<void> set_focus() override { return request("set_focus", [&] { focused = true; }); }
    // Close, set_size and set_position change no field; they are only logged and may fail.
    Result<void> close() override { return request("close", [] {}); }
    Result<void> set_size(LogicalSize) override { return request("set_size", [] {}); }
    Result<void> set_position(LogicalPosition) override { return request("set_position", [] {}); }
    Result<void> maximize() override { return request("maximize", [&] { maximized = true; }); }
    Result<void> unmaximize() override { return request("unmaximize", [&] { maximized = false; }); }
    Result<void> toggle_devtools() override { return request("toggle_devtools", [&] { devtools = !devtools; }); }
    void on_window_event(std::function<void(const WindowEvent&)> listener) override
    {
        listeners.push_back(std::move(listener));
    }
    std::uint64_t add_page_listener(std::string event) override
    {
        // Ids start at 1 and are never reused; removing an unknown id does nothing.
        page_listeners.emplace(++m_next_listener, std::move(event));
        return m_next_listener;
    }
    void remove_page_listener(std::uint64_t id) override { page_listeners.erase(id); }

    // A window starts visible and not focused, so tests that check focus or hiding must change
    // these first.
    bool minimized { false }, maximized { false }, fullscreen { false }, visible { true }, focused { false };
    bool devtools { false }, dark { false };
    PhysicalPosition cursor;
    WindowTraits window_traits;
    double scale { 1 };
    PhysicalPosition position;
    PhysicalPosition client_position;
    std::optional<Monitor> primary;
    PhysicalSize size { 800, 600 };
    std::vector<Monitor> monitors;
    // Operations that fail with "<operation> failed".
    std::vector<std::string> failing;
    // Holds each operation name in call order, failed ones included.
    std::vector<std::string> calls;
    std::vector<std::function<void(const WindowEvent&)>> listeners;
    std::map<std::uint64_t, std::string> page_listeners;

private:
    bool fails(const std::string& op) const
    {
        return std::find(failing.begin(), failing.end(), op) != failing.end();
    }
    // Logs the operation before the failure check, so a failed call still shows up in calls.
    template<typename T>
    Result<T> result(const std::string& op, T value)
    {
        calls.push_back(op);
        if (fails(op))
            return Failure { Error(op + " failed") };
        return value;
    }
    // The change runs only when the operation is not listed as failing, so a failed show leaves
    // visible as it was.
    Result<void> request(const std::string& op, const std::function<void()>& apply)
    {
        calls.push_back(op);
        if (fails(op))
            return Failure { Error(op + " failed") };
        apply();
        return {};
    }

    std::string m_label;
    std::uint64_t m_next_listener { 0 };
};

class FakeApp : public App {
public:
    // Two workers are enough for most tests; the shell itself never has fewer than SHELL_MIN_WORKERS.
    explicit FakeApp(std::size_t workers = 2)
        : m_runtime(workers)
    {
    }

    const Context& context() const override { return m_context; }
    StateMap& states() override { return m_states; }

    void emit(std::string_view event, std::string payload_json) override
    {
        std::lock_guard lock(m_mutex);
        // A broadcast is recorded with the target "*"; emit_to records the window label instead.
        emitted.push_back({ "*", std::string(event), std::move(payload_json) });
    }
    void emit_to(std::string_view label, std::string_view event, std::string payload_json) override
    {
        std::lock_guard lock(m_mutex);
        emitted.push_back({ std::string(label), std::string(event), std::move(payload_json) });
    }
    std::shared_ptr<Window> get_window(std::string_view label) override
    {
        auto it = windows.find(std::string(label));
        // Unknown labels give nullptr.
        return it == windows.end() ? nullptr : it->second;
    }
    std::vector<std::string> window_labels() override
    {
        // Labels come out in the map's sorted order, not in the order windows were added.
        std::vector<std::string> labels;
        for (auto& [label, window] : windows)
            labels.push_back(label);
        return labels;
    }
    Result<void> create_window(const WindowConfig& config) override
    {
        // The config is recorded and a FakeWindow with its label is added, replacing any window
        // already under that label.
        created_windows.push_back(config);
        add_window(config.label);
        return {};
    }
    // Only records the code; the test process keeps running.
    void exit(int code) override { exit_codes.push_back(code); }
    void restart() override { ++restarts; }
    // The test is the main thread: work runs at once, its delay is recorded.
    void run_on_main_thread(std::function<void()> work, std::chrono::milliseconds delay) override
    {
        main_thread_delays.push_back(delay);
        work();
    }
    bool is_main_thread() const override { return true; }
    Result<void> set_activation_policy(ActivationPolicy policy) override
    {
        // The policy is recorded even when policy_fails makes the call fail.
        policies.push_back(policy);
        if (policy_fails)
            return Failure { Error("activation policy failed") };
        return {};
    }
    Result<void> set_app_icon_png(std::span<const std::uint8_t>) override { return {}; }
    platform::runtime::Runtime& runtime() override { return m_runtime; }
    // Defaults to a path that does not exist; tests that need a real data folder set data_dir.
    Result<std::filesystem::path> app_data_dir() override { return data_dir; }
    Result<std::filesystem::path> app_log_dir() override { return std::filesystem::path("/nonexistent/logs"); }
    // Records the plugin without setting it up: real plugins reach outside the test.
    Result<void> add_plugin(Plugin plugin) override
    {
        added_plugins.push_back(plugin.name);
        return {};
    }

    std::shared_ptr<FakeWindow> add_window(const std::string& label)
    {
        auto window = std::make_shared<FakeWindow>(label);
        // Replaces any window already under this label and returns the new one so the test can set
        // its fields.
        windows[label] = window;
        return window;
    }

    struct Emitted {
        std::string target;
        std::string event;
        std::string payload;
        // The defaulted equality lets a test compare a whole vector of Emitted at once.
        bool operator==(const Emitted&) const = default;
    };

    Context m_context;
    StateMap m_states;
    std::map<std::string, std::shared_ptr<FakeWindow>> windows;
    std::mutex m_mutex;
    std::vector<Emitted> emitted;
    std::vector<int> exit_codes;
    std::vector<ActivationPolicy> policies;
    bool policy_fails { false };
    std::vector<std::string> added_plugins;
    std::vector<WindowConfig> created_windows;
    std::filesystem::path data_dir { "/nonexistent/data" };
    int restarts { 0 };
    std::vector<std::chrono::milliseconds> main_thread_delays;

private:
    // Built with the worker count given to the constructor.
    platform::runtime::Runtime m_runtime;
};


}
