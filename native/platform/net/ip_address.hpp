#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::net {

// An IPv4 or IPv6 address without scope or zone.
class IpAddress {
public:
    static IpAddress v4(std::array<std::uint8_t, 4> bytes);
    static IpAddress v4(std::uint32_t number);
    static IpAddress v6(std::array<std::uint8_t, 16> bytes);

    bool is_v4() const { return m_is_v4; }
    bool is_v6() const { return !m_is_v4; }

    // IPv4 only: first octet most significant.
    std::uint32_t v4_number() const;
    const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }
    std::array<std::uint8_t, 4> v4_bytes() const;

    // Dotted decimal for IPv4; RFC 5952 for IPv6 (IPv4-mapped as "::ffff:a.b.c.d").
    std::string to_string() const;

    bool operator==(const IpAddress&) const = default;

private:
    IpAddress() = default;
    std::array<std::uint8_t, 16> m_bytes {};
    bool m_is_v4 { true };
};

// Dotted decimal "a.b.c.d" with each part 0..255; no spaces, signs or empty parts.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

std::string ipv4_to_string(std::uint32_t number);

// Whether a device may be known by this address: not "this network"
// (0.0.0.0/8), not loopback (127.0.0.0/8), not multicast (224.0.0.0/4) and not
// the limited broadcast 255.255.255.255. An IPv4-mapped IPv6 address follows
// its IPv4 address; other IPv6 addresses pass.
bool is_device_ipv4(std::uint32_t number);
bool is_device_address(const IpAddress& address);

}
