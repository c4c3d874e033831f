#pragma once

// The shell's own plugins. Their operations are served by the shell under
// "plugin:<name>|<operation>" once the plugin is registered. Each lives in a
// file of its own (http_plugin.cpp, opener_plugin.cpp, process_plugin.cpp,
// store_plugin.cpp, updater_plugin.cpp); the small ones in plugins.cpp.

#include "platform/http/client.hpp"
#include "platform/shell/app.hpp"
#include "platform/single_instance/single_instance.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::shell::plugins {

Plugin opener();
Plugin updater();
Plugin process();
Plugin os();
// The page's HTTP client; without `fixed` options, the grant's allow-list.
Plugin http(std::optional<http::Options> fixed = std::nullopt);
Plugin store();

// Single-instance handling. The claim comes first, before the application
// is built, so that a launch that hands over never shows a window; the
// plugin then connects the claim to the application.
using SingleInstanceClaim = runtime::Result<single_instance::Claim, single_instance::ClaimError>;
SingleInstanceClaim claim_single_instance(const std::string& identifier);

// The running instance's side: each later launch reaches `callback` with its
// arguments and folder, and the claim is given up at exit. Launches that came
// while the application was being built were acknowledged and dropped.
using SingleInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
Plugin single_instance(std::shared_ptr<single_instance::Instance>, SingleInstanceCallback callback);

// Opens `url` with the default handler when the opener's scope allows it;
// `done`, if given, hears the outcome from the calling thread's main loop.
void open_url_in_scope(const PermissionGrant&, const std::string& url, std::function<void(Result<void>)> done);

// After the exit hooks: replaces the process with the launch that "process"
// recorded at start-up. Fatal when that cannot be done.
[[noreturn]] void relaunch(App&);

}
