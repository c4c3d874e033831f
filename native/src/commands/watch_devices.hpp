#pragma once

#include "commands/refresh_devices.hpp"
#include "commands/reset_discovery.hpp"
#include "error.hpp"
#include "models/service.hpp"
#include "platform/runtime/poison.hpp"
#include "platform/shell/emitter.hpp"
#include "service/registry.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace velto_finder_lib::commands::watch_devices {

inline constexpr const char* LOG_TARGET = "velto_finder_lib::commands::watch_devices";
inline constexpr std::chrono::milliseconds WATCH_TICK { 250 };
inline constexpr std::uint32_t HEARTBEAT_IDLE_TICKS = 20;

using models::service::DiscoveredService;
using refresh_devices::ScanRange;
using reset_discovery::DiscoveryGeneration;
using service::registry::ServiceRegistry;

struct Upsert {
    std::uint64_t generation { 0 };
    DiscoveredService service;
    bool operator==(const Upsert&) const = default;
};

struct Removed {
    std::uint64_t generation { 0 };
    std::string id;
    bool operator==(const Removed&) const = default;
};

struct Heartbeat {
    std::uint64_t generation { 0 };
    bool operator==(const Heartbeat&) const = default;
};

using WatchEvent = std::variant<Upsert, Removed, Heartbeat>;

// Compact JSON: "type" first, then "generation", then the payload.
std::string to_json(const WatchEvent&);

// What this watch last sent, by id.
using Snapshot = std::unordered_map<std::string, DiscoveredService>;

// Upserts for new or changed services (in their order), then removals for
// services no longer visible; updates the snapshot to match.
std::vector<WatchEvent> diff_tick(Snapshot&, std::uint64_t generation, const std::vector<DiscoveredService>& visible);
// The same over services that stay where they are (the registry's, under its lock).
std::vector<WatchEvent> diff_tick(Snapshot&, std::uint64_t generation, const std::vector<const DiscoveredService*>& visible);

bool in_range(const DiscoveredService&, std::uint32_t start, std::uint32_t end);

// Services with at least one IPv4 address inside start..end, in their order.
std::vector<DiscoveredService> retain_in_range(std::vector<DiscoveredService> services, std::uint32_t start, std::uint32_t end);

struct WatchOptions {
    std::chrono::milliseconds tick { WATCH_TICK };
    std::uint32_t heartbeat_idle_ticks { HEARTBEAT_IDLE_TICKS };
};

// Starts the browse unless it runs; fails with the lock's or the start's text.
template<typename Client>
Result<void> ensure_browsing(platform::runtime::PoisonMutex<Client>& client)
{
    auto locked = TRY(client.lock());
    if (locked->is_running())
        return {};
    return locked->start_discovery();
}

// Streams the registry's changes into the channel until it stops taking
// them (success) or the registry or the range cannot be read (the error).
asio::awaitable<Result<void>> watch_stream(std::shared_ptr<platform::shell::Channel> on_event, ServiceRegistry,
    DiscoveryGeneration, ScanRange, WatchOptions = {});

// The client is managed state that outlives every call.
template<typename Client>
asio::awaitable<Result<void>> watch_devices(std::shared_ptr<platform::shell::Channel> on_event,
    platform::runtime::PoisonMutex<Client>& client, ServiceRegistry registry, DiscoveryGeneration generation, ScanRange range,
    WatchOptions options = {})
{
    auto browsing = ensure_browsing(client);
    if (!browsing)
        co_return browsing;
    co_return co_await watch_stream(std::move(on_event), std::move(registry), std::move(generation), std::move(range), options);
}

}
