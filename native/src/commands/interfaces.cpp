/*
 * Turns the system's interface address list into subnet host ranges and named interface records.
 * host_range does all the filtering and arithmetic. local_subnets and list_interfaces each call
 * the injected lister once and pass every entry through host_range. When the list cannot be read,
 * the first returns nothing and the second fails with the lister's message; the second also sorts
 * its records by name.
 */
#include "commands/interfaces.hpp"

#include "platform/net/ip_address.hpp"

#include <algorithm>

namespace velto_finder_lib::commands::interfaces {

using platform::net::ipv4_to_string;

InterfaceLister system_interfaces()
{
    // The lambda reads the platform list on each call, so every local_subnets or list_interfaces
    // call sees the interfaces as they are at that moment.
    return [] { return platform::net::list_interface_addresses(); };
}

std::optional<Ipv4Range> host_range(const InterfaceAddress& entry)
{
    if (!entry.address.is_v4() || !entry.netmask.is_v4() || !entry.running)
        return std::nullopt;
    auto address = entry.address.v4_number();
    auto octets = entry.address.v4_bytes();
    if (octets[0] == 127 || (octets[0] == 169 && octets[1] == 254))
        return std::nullopt;
    auto mask = entry.netmask.v4_number();
    std::uint32_t network = address & mask;
    std::uint32_t broadcast = address | ~mask;
    // A /32 mask leaves a difference of 0 and a /31 leaves 1, so neither has a host between
    // network and broadcast.
    if (broadcast - network <= 1)
        return std::nullopt;
    return Ipv4Range { network + 1, broadcast - 1 };
}

std::vector<Ipv4Range> local_subnets(const InterfaceLister& lister)
{
    std::vector<Ipv4Range> subnets;
    auto list = lister();
    if (!list)
        return subnets;
    for (const auto& entry : *list) {
        if (auto range = host_range(entry))
            subnets.push_back(*range);
    }
    return subnets;
}

Result<std::vector<NetworkInterface>> list_interfaces(const InterfaceLister& lister)
{
    auto list = lister();
    if (!list)
        return fail("failed to list interfaces", list.error().message());
    std::vector<NetworkInterface> interfaces;
    for (const auto& entry : *list) {
        auto range = host_range(entry);
        if (!range)
            continue;
        interfaces.push_back({ entry.name, entry.address.to_string(), entry.netmask.to_string(),
            ipv4_to_string(range->first), ipv4_to_string(range->last) });
    }
    // A stable sort keeps several addresses of one interface in the system's order.
    std::stable_sort(interfaces.begin(), interfaces.end(),
        [](const NetworkInterface& a, const NetworkInterface& b) { return a.name < b.name; });
    return interfaces;
}

}
