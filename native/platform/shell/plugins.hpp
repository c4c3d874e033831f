#pragma once

// The shell's own plugins. Their operations are served by the shell under
// "plugin:<name>|<operation>" once the plugin is registered.

#include "platform/shell/app.hpp"

#include <string>
#include <vector>

namespace platform::shell::plugins {

Plugin opener();
Plugin updater();
Plugin process();
Plugin os();
Plugin http();
Plugin store();

// Single-instance handling: a later launch hands over to the running
// instance, which gets `callback` with the launch's arguments and folder.
using SingleInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
Plugin single_instance(SingleInstanceCallback callback);

}
