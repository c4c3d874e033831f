/*
 * Decides which received datagrams reach the querier and lists the interfaces it listens on.
 * list_multicast_interfaces groups the system's address list by interface index into entries
 * holding IPv4 netmasks and IPv6 prefix lengths. source_on_link tests a sender against those
 * subnets. accept_message combines that test with the source port and a DNS decode, and keeps only
 * messages with opcode 0 and rcode 0.
 */
#include "platform/mdnsd/packet.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform::mdnsd {

namespace {

constexpr std::uint16_t MDNS_PORT = 5353;

// Matches fe80::/10: first byte 0xfe and the top two bits of the second byte equal to 10. For
// example, fe80 gives 0x80 & 0xc0 = 0x80, which matches; febf also matches; fec0 gives 0xc0 and
// does not.
bool is_link_local_v6(const std::array<std::uint8_t, 16>& bytes)
{
    return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

// Compares one byte at a time and masks the last, partial byte. For a prefix of 20, bytes 0 and 1
// are compared whole (mask 0xff), then at bit 16 only 4 bits remain, so the mask is 0xf0 on byte
// 2. A prefix of 0 always matches, and prefixes above 128 stop after byte 15.
bool same_prefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b, int prefix_length)
{
    for (int bit = 0; bit < prefix_length && bit < 128; bit += 8) {
        int bits = std::min(8, prefix_length - bit);
        auto mask = static_cast<std::uint8_t>(0xff << (8 - bits));
        if ((a[bit / 8] & mask) != (b[bit / 8] & mask))
            return false;
    }
    return true;
}

// getifaddrs lists one item per address, so this merges every address of an interface into a
// single entry keyed by index. A name that if_nametoindex cannot resolve gets index 0; all such
// names collect in one entry, which the caller erases.
InterfaceInfo& entry_for(std::vector<InterfaceInfo>& list, const char* name)
{
    auto index = if_nametoindex(name);
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& info) { return info.index == index; });
    if (it != list.end())
        return *it;
    list.push_back({ index, name, {}, {} });
    return list.back();
}

}

std::vector<InterfaceInfo> list_multicast_interfaces()
{
    std::vector<InterfaceInfo> list;
    ifaddrs* addresses = nullptr;
    // If the address list cannot be read, the result is an empty list, not an error.
    if (getifaddrs(&addresses) != 0)
        return list;
    for (auto* item = addresses; item; item = item->ifa_next) {
        if (!item->ifa_addr || !item->ifa_netmask)
            continue;
        if (!(item->ifa_flags & IFF_UP) || !(item->ifa_flags & IFF_MULTICAST) || (item->ifa_flags & IFF_LOOPBACK))
            continue;
        if (item->ifa_addr->sa_family == AF_INET) {
            auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
            auto* mask = reinterpret_cast<const sockaddr_in*>(item->ifa_netmask);
            // Both values are converted to host byte order, so source_on_link can mask them as
            // plain numbers.
            entry_for(list, item->ifa_name).ipv4.push_back({ ntohl(address->sin_addr.s_addr), ntohl(mask->sin_addr.s_addr) });
        } else if (item->ifa_addr->sa_family == AF_INET6) {
            auto* address = reinterpret_cast<const sockaddr_in6*>(item->ifa_addr);
            auto* mask = reinterpret_cast<const sockaddr_in6*>(item->ifa_netmask);
            Ipv6Subnet subnet;
            std::memcpy(subnet.address.data(), &address->sin6_addr, 16);
            // The prefix length is the count of set bits in the mask. For example, a mask of eight
            // 0xff bytes followed by zeros gives 64.
            for (auto byte : mask->sin6_addr.s6_addr)
                subnet.prefix_length += std::popcount(static_cast<unsigned>(byte));
            entry_for(list, item->ifa_name).ipv6.push_back(subnet);
        }
    }
    freeifaddrs(addresses);
    // Removes the entry that collected interfaces with unresolved names.
    std::erase_if(list, [](const auto& info) { return info.index == 0; });
    return list;
}

bool source_on_link(const IpAddress& source, const InterfaceInfo& interface)
{
    // An IPv4 source must fall inside one of the interface's subnets. For example, with a /24
    // netmask, it matches only when its top 24 bits equal those of the interface address.
    if (source.is_v4()) {
        auto number = source.v4_number();
        return std::any_of(interface.ipv4.begin(), interface.ipv4.end(), [&](const Ipv4Subnet& subnet) {
            return (number & subnet.netmask) == (subnet.address & subnet.netmask);
        });
    }
    // Any IPv6 link-local source is accepted on whichever interface received it, with no subnet
    // test. Link-local subnets of the interface are skipped in the prefix comparison below.
    if (is_link_local_v6(source.bytes()))
        return true;
    return std::any_of(interface.ipv6.begin(), interface.ipv6.end(), [&](const Ipv6Subnet& subnet) {
        return !is_link_local_v6(subnet.address) && same_prefix(source.bytes(), subnet.address, subnet.prefix_length);
    });
}

std::optional<dns::Message> accept_message(std::span<const std::uint8_t> bytes, const IpAddress& source,
    std::uint16_t source_port, const InterfaceInfo* interface)
{
    // Rejects cheaply before decoding: a null interface, a source port other than 5353, or an
    // off-link source.
    if (!interface || source_port != MDNS_PORT || !source_on_link(source, *interface))
        return std::nullopt;
    auto message = dns::decode(bytes);
    if (!message)
        return std::nullopt;
    // The opcode is bits 11 to 14 of the flags word and the rcode is the low four bits. For
    // example, flags 0x8400 give opcode 0 and rcode 0 and pass, while 0x8403 has rcode 3 and is
    // dropped.
    auto opcode = (message->flags >> 11) & 0xF;
    auto rcode = message->flags & 0xF;
    if (opcode != 0 || rcode != 0)
        return std::nullopt;
    return std::move(*message);
}

}
