#pragma once

#include "error.hpp"
#include "platform/net/interfaces.hpp"
#include "platform/net/ipv4_range.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velto_finder_lib::commands::interfaces {

using platform::net::InterfaceAddress;

using platform::net::Ipv4Range;

struct NetworkInterface {
    std::string name;
    std::string address;
    std::string netmask;
    std::string range_start;
    std::string range_end;

    bool operator==(const NetworkInterface&) const = default;
};

// The system's interface list; tests hand in fixed lists.
using InterfaceLister = std::function<platform::runtime::Result<std::vector<InterfaceAddress>>()>;

InterfaceLister system_interfaces();

// The subnet host range (network + 1 .. broadcast - 1) of a usable address:
// IPv4, running, not loopback, not link-local, with at least one host.
std::optional<Ipv4Range> host_range(const InterfaceAddress&);

// One host range per usable address, in the system's order; empty when the
// list cannot be read.
std::vector<Ipv4Range> local_subnets(const InterfaceLister& = system_interfaces());

// The usable addresses, sorted by name (byte-wise, stable).
Result<std::vector<NetworkInterface>> list_interfaces(const InterfaceLister& = system_interfaces());

// A JSON array of objects with the keys in declaration order.
std::string to_json(const std::vector<NetworkInterface>&);

}
