#pragma once

#include "platform/net/ip_address.hpp"
#include "platform/runtime/result.hpp"

#include <string>
#include <vector>

namespace platform::net {

// One address of one network interface, as the system lists it.
struct InterfaceAddress {
    std::string name;
    IpAddress address;
    IpAddress netmask;
    // The interface's running flag: up and with a working link.
    bool running { false };

    bool operator==(const InterfaceAddress&) const = default;
};

// Every IPv4 and IPv6 address of every interface, in the system's order.
// Fails with the system's error text.
runtime::Result<std::vector<InterfaceAddress>> list_interface_addresses();

}
