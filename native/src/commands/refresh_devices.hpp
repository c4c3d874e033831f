#pragma once

#include "commands/interfaces.hpp"
#include "commands/reset_discovery.hpp"
#include "error.hpp"
#include "mdns/unicast_scan.hpp"
#include "platform/log/log.hpp"
#include "platform/net/ipv4_range.hpp"
#include "platform/runtime/poison.hpp"
#include "platform/shell/emitter.hpp"
#include "service/registry.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_finder_lib::commands::refresh_devices {

inline constexpr const char* LOG_TARGET = "velto_finder_lib::commands::refresh_devices";

using interfaces::InterfaceLister;
using platform::net::Ipv4Range;
using reset_discovery::DiscoveryGeneration;
using service::registry::ServiceRegistry;

// The user's scan range: empty, or an inclusive pair with first <= last.
// Copies share the same value; the lock is held only to copy or replace it.
class ScanRange {
public:
    ScanRange();

    Result<std::optional<Ipv4Range>> get() const;
    Result<void> set(std::optional<Ipv4Range>);

private:
    // Lets tests fail inside the lock the way a crashing task would.
    friend struct TestSeam;

    std::shared_ptr<platform::runtime::PoisonMutex<std::optional<Ipv4Range>>> m_value;
};

// A dotted quad after trimming: four parts of 0..255, no leading zeros.
std::optional<std::uint32_t> parse_dotted_quad(std::string_view);

// The parts of start..end that lie in none of the subnets, ascending and disjoint.
std::vector<Ipv4Range> ranges_to_sweep(std::uint32_t start, std::uint32_t end, std::vector<Ipv4Range> subnets);

std::uint64_t count_addresses(const std::vector<Ipv4Range>&);

// "[(a, b), (c, d)]", the way log lines show sweep ranges.
std::string format_ranges(const std::vector<Ipv4Range>&);

Result<std::optional<Ipv4Range>> get_scan_range(const ScanRange&);

// "null" or ["start","end"].
std::string scan_range_to_json(const std::optional<Ipv4Range>&);

// Validates, logs, stores and announces a new range; neither address clears it.
Result<void> set_scan_range(platform::shell::Emitter&, ScanRange&, std::optional<std::string> from,
    std::optional<std::string> to, const InterfaceLister& = interfaces::system_interfaces());

struct ScanProgress {
    std::uint32_t done { 0 };
    std::uint32_t total { 0 };

    bool operator==(const ScanProgress&) const = default;
    std::string to_json() const;
};

// One unicast sweep of the ranges, reported to every window; obsolete once
// the generation moves away from its own.
asio::awaitable<void> sweep(std::shared_ptr<platform::shell::Emitter>, std::vector<Ipv4Range> ranges,
    ServiceRegistry, DiscoveryGeneration, std::uint64_t own_generation, mdns::unicast::QueryFn query);

// Runs a sweep detached on the shell's runtime.
using SweepSpawner = std::function<void(asio::awaitable<void>)>;

struct RefreshEnvironment {
    std::shared_ptr<platform::shell::Emitter> emitter;
    SweepSpawner spawn;
    InterfaceLister interfaces = interfaces::system_interfaces();
    // Empty: the real unicast query.
    mdns::unicast::QueryFn query;
};

// What a refresh does once its reset has given it the new generation.
Result<std::uint64_t> sweep_after_reset(std::uint64_t generation, const RefreshEnvironment&, ServiceRegistry,
    DiscoveryGeneration, const ScanRange&);

template<typename Client>
Result<std::uint64_t> refresh_devices(const RefreshEnvironment& environment, platform::runtime::PoisonMutex<Client>& client,
    ServiceRegistry registry, DiscoveryGeneration generation, ScanRange range)
{
    platform::log::info(LOG_TARGET, "Refreshing devices");
    auto reset = reset_discovery::do_reset(client, registry, generation);
    if (!reset)
        return reset;
    return sweep_after_reset(*reset, environment, registry, generation, range);
}

}
