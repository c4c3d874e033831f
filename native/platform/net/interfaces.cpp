/*
 * Lists the system's IPv4 and IPv6 interface addresses through getifaddrs, turning each into its
 * name, address, netmask and running flag. Entries without a name, address or netmask, and entries
 * of other families, are skipped.
 */
#include "platform/net/interfaces.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform::net {

namespace {

// Returns nothing for a null pointer or a family mismatch. Any family other than AF_INET is read
// as IPv6, so callers pass only these two.
std::optional<IpAddress> from_sockaddr(const sockaddr* address, int family)
{
    if (!address || address->sa_family != family)
        return std::nullopt;
    if (family == AF_INET) {
        sockaddr_in in {};
        std::memcpy(&in, address, sizeof in);
        return IpAddress::v4(std::uint32_t(ntohl(in.sin_addr.s_addr)));
    }
    sockaddr_in6 in6 {};
    std::memcpy(&in6, address, sizeof in6);
    std::array<std::uint8_t, 16> bytes {};
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    return IpAddress::v6(bytes);
}

}

runtime::Result<std::vector<InterfaceAddress>> list_interface_addresses()
{
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0)
        return runtime::Failure { runtime::Error(std::strerror(errno)) };
    // Frees the list on every return path.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(head, &freeifaddrs);

    std::vector<InterfaceAddress> list;
    for (auto* entry = head; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name)
            continue;
        int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        auto address = from_sockaddr(entry->ifa_addr, family);
        // Some drivers report a netmask without its family; the address's family applies.
        std::optional<IpAddress> netmask;
        if (entry->ifa_netmask) {
            sockaddr_storage mask {};
            // Copies only the size of the address's family into zeroed storage, then forces that
            // family, so from_sockaddr accepts the mask.
            std::memcpy(&mask, entry->ifa_netmask, family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
            mask.ss_family = sa_family_t(family);
            netmask = from_sockaddr(reinterpret_cast<const sockaddr*>(&mask), family);
        }
        if (!address || !netmask)
            continue;
        list.push_back({ entry->ifa_name, *address, *netmask, (entry->ifa_flags & IFF_RUNNING) != 0 });
    }
    return list;
}

}
