#pragma once

// The table of native commands the page may call, and the managed values the
// shell supplies to them.

#include "commands/refresh_devices.hpp"
#include "commands/reset_discovery.hpp"
#include "mdns/client.hpp"
#include "platform/runtime/poison.hpp"
#include "platform/shell/app.hpp"
#include "service/registry.hpp"


namespace velto_finder_lib::commands {

// Managed state, one value of each type.
using BrowseClient = platform::runtime::PoisonMutex<mdns::client::MdnsClient>;
using service::registry::ServiceRegistry;
using reset_discovery::DiscoveryGeneration;
using refresh_devices::ScanRange;

// Takes the call when its name is in the table: inline commands have replied
// when it returns, task commands reply from the runtime. Returns false
// (touching nothing) for any other name.
bool handle(platform::shell::App&, platform::shell::Invoke&);

}
