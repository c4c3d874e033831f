/*
 * Turns the services visible on each tick into watch events by comparing them with a per-watch
 * snapshot, and filters services by an inclusive IPv4 range. The value overload only gathers
 * pointers to its elements and hands them to the pointer overload, so both share one diff. Each
 * diff both reads and rewrites the snapshot, so afterwards it holds exactly the visible services.
 */
#include "commands/watch_devices.hpp"

#include "platform/log/log.hpp"
#include "platform/net/ip_address.hpp"

#include <unordered_set>

namespace velto_finder_lib::commands::watch_devices {

std::vector<WatchEvent> diff_tick(Snapshot& snapshot, std::uint64_t generation, const std::vector<DiscoveredService>& visible)
{
    std::vector<const DiscoveredService*> services;
    services.reserve(visible.size());
    for (const auto& service : visible)
        services.push_back(&service);
    return diff_tick(snapshot, generation, services);
}

std::vector<WatchEvent> diff_tick(Snapshot& snapshot, std::uint64_t generation, const std::vector<const DiscoveredService*>& visible)
{
    std::vector<WatchEvent> events;
    // Views into the ids of the visible services, which must stay alive through the removal pass;
    // a snapshot key missing from this set is a service that vanished.
    std::unordered_set<std::string_view> seen;
    seen.reserve(visible.size());
    for (const auto* entry : visible) {
        const auto& service = *entry;
        seen.insert(service.id);
        auto it = snapshot.find(service.id);
        // An equal service emits nothing; a new or different one is upserted and replaces its
        // snapshot entry.
        if (it != snapshot.end() && it->second == service)
            continue;
        events.push_back(Upsert { generation, service });
        snapshot.insert_or_assign(service.id, service);
    }
    for (auto it = snapshot.begin(); it != snapshot.end();) {
        if (seen.contains(it->first)) {
            ++it;
            continue;
        }
        events.push_back(Removed { generation, it->first });
        it = snapshot.erase(it);
    }
    return events;
}

bool in_range(const DiscoveredService& service, std::uint32_t start, std::uint32_t end)
{
    for (const auto& address : service.addresses) {
        // Both bounds are inclusive, so start 10 and end 20 accept 10 and 20; a service with only
        // IPv6 addresses never matches.
        if (address.is_v4() && address.v4_number() >= start && address.v4_number() <= end)
            return true;
    }
    return false;
}

std::vector<DiscoveredService> retain_in_range(std::vector<DiscoveredService> services, std::uint32_t start, std::uint32_t end)
{
    std::erase_if(services, [&](const DiscoveredService& service) { return !in_range(service, start, end); });
    return services;
}

}
