#pragma once

// Which received datagrams the querier gets to see, and the interfaces it
// listens on.

#include "platform/dns/message.hpp"
#include "platform/net/ip_address.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::mdnsd {

using platform::net::IpAddress;

struct Ipv4Subnet {
    std::uint32_t address { 0 };
    std::uint32_t netmask { 0 };
};

struct Ipv6Subnet {
    std::array<std::uint8_t, 16> address {};
    int prefix_length { 0 };
};

// An up, multicast-capable, non-loopback interface and its subnets.
struct InterfaceInfo {
    std::uint32_t index { 0 };
    std::string name;
    std::vector<Ipv4Subnet> ipv4;
    std::vector<Ipv6Subnet> ipv6;
};

std::vector<InterfaceInfo> list_multicast_interfaces();

// On the receiving interface's subnet, or IPv6 link-local (RFC 6762 11).
bool source_on_link(const IpAddress& source, const InterfaceInfo& interface);

// A well-formed mDNS message, response or query, from port 5353 of an on-link
// source; anything else is dropped without a word. Queries from other ports
// are one-shot askers answered by unicast: they say nothing about the cache.
std::optional<dns::Message> accept_message(std::span<const std::uint8_t> bytes, const IpAddress& source,
    std::uint16_t source_port, const InterfaceInfo* interface);

}
