#pragma once

// Start-up and the application's event handlers: the menu, tray, setup and
// run-event handlers, and showing the main window.

#include "platform/shell/app.hpp"
#include "platform/single_instance/single_instance.hpp"

#include <functional>
#include <memory>

namespace velto_finder_lib {

inline constexpr const char* LOG_TARGET = "velto_finder_lib";

// Starts the application. Returns only after an early stop at start-up (the
// launch handed over to the running instance, or the browse client cannot be
// created); otherwise the process ends inside the shell's event loop.
void run();

void on_menu_event(platform::shell::App&, const platform::shell::MenuEvent&);
void on_tray_event(platform::shell::App&, const platform::shell::TrayIconEvent&);
// Registers single-instance handling for `claim`, this instance's; none
// without one. Succeeds in every case.
platform::shell::Result<void> setup(platform::shell::App&, std::shared_ptr<platform::single_instance::Instance> claim);
void on_run_event(platform::shell::App&, const platform::shell::RunEvent&);
void on_second_instance(platform::shell::App&, std::vector<std::string> args, std::string cwd);

// Shows, restores and focuses the main window; each failure is logged and the
// rest goes on.
void show_main_window(platform::shell::App&);

// Handlers, plugins, managed state and the command table, in start-up order;
// the setup hook gets `claim`. False (with the error logged and on stderr)
// when the browse client cannot be created: start-up stops early.
bool configure(platform::shell::Builder&, std::shared_ptr<platform::single_instance::Instance> claim = nullptr);

}
