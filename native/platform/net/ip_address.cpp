/*
 * Builds, formats, classifies and parses IP addresses. IpAddress holds sixteen bytes and a family
 * flag; IPv4 uses the first four bytes and leaves the rest zero. Formatting gives dotted decimal
 * or compressed lowercase hex, the device checks reject special IPv4 ranges, and parse_ipv4
 * accepts only strict dotted decimal.
 */
#include "platform/net/ip_address.hpp"

#include <fmt/format.h>

namespace platform::net {

IpAddress IpAddress::v4(std::array<std::uint8_t, 4> bytes)
{
    IpAddress address;
    // The other twelve bytes stay zero from the default member initializer, so the defaulted ==
    // matches equal IPv4 addresses.
    for (std::size_t i = 0; i < 4; ++i)
        address.m_bytes[i] = bytes[i];
    address.m_is_v4 = true;
    return address;
}

IpAddress IpAddress::v4(std::uint32_t number)
{
    // For example, 0xC0A80001 gives the bytes 192, 168, 0, 1.
    return v4({ static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
        static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number) });
}

IpAddress IpAddress::v6(std::array<std::uint8_t, 16> bytes)
{
    IpAddress address;
    address.m_bytes = bytes;
    address.m_is_v4 = false;
    return address;
}

std::array<std::uint8_t, 4> IpAddress::v4_bytes() const
{
    return { m_bytes[0], m_bytes[1], m_bytes[2], m_bytes[3] };
}

namespace {

// Four bytes from `at` on, first most significant.
std::uint32_t number_at(const std::array<std::uint8_t, 16>& b, std::size_t at)
{
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8)
        | std::uint32_t(b[at + 3]);
}

}

std::uint32_t IpAddress::v4_number() const
{
    return number_at(m_bytes, 0);
}

std::string ipv4_to_string(std::uint32_t number)
{
    return fmt::format("{}.{}.{}.{}", number >> 24, (number >> 16) & 0xff, (number >> 8) & 0xff, number & 0xff);
}

bool is_device_ipv4(std::uint32_t number)
{
    auto first = number >> 24;
    bool this_network = first == 0;
    bool loopback = first == 127;
    // The top four bits are 1110, so first octets 224 through 239 match.
    bool multicast = (first & 0xF0) == 0xE0;
    bool limited_broadcast = number == 0xFFFFFFFF;
    return !(this_network || loopback || multicast || limited_broadcast);
}

namespace {

// The pattern ::ffff:a.b.c.d is ten zero bytes followed by two 0xff bytes.
bool is_v4_mapped(const std::array<std::uint8_t, 16>& b)
{
    for (std::size_t i = 0; i < 10; ++i) {
        if (b[i] != 0)
            return false;
    }
    return b[10] == 0xff && b[11] == 0xff;
}

std::string v6_to_string(const std::array<std::uint8_t, 16>& b)
{
    if (is_v4_mapped(b))
        return fmt::format("::ffff:{}.{}.{}.{}", b[12], b[13], b[14], b[15]);

    std::array<std::uint16_t, 8> groups {};
    for (std::size_t i = 0; i < 8; ++i)
        groups[i] = std::uint16_t((b[2 * i] << 8) | b[2 * i + 1]);

    // The first longest run of two or more zero groups becomes "::".
    int best_start = -1;
    // Starting at 1 means only runs of two or more zero groups qualify, and the strict > keeps the
    // first of equal runs. For 2001:db8:0:0:1:0:0:1, the run at group 2 wins, giving
    // "2001:db8::1:0:0:1".
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }

    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += "::";
            i += best_length - 1;
            continue;
        }
        // No colon goes at the start or right after "::"; all zeros give just "::".
        if (!out.empty() && out.back() != ':')
            out += ':';
        out += fmt::format("{:x}", groups[i]);
    }
    return out;
}

}

std::string IpAddress::to_string() const
{
    if (m_is_v4)
        return ipv4_to_string(v4_number());
    return v6_to_string(m_bytes);
}

bool is_device_address(const IpAddress& address)
{
    if (address.is_v4())
        return is_device_ipv4(address.v4_number());
    if (!is_v4_mapped(address.bytes()))
        return true;
    // A mapped address is judged by its last four bytes as IPv4.
    return is_device_ipv4(number_at(address.bytes(), 12));
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text)
{
    std::uint32_t result = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::uint32_t part = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            part = part * 10 + std::uint32_t(text[i] - '0');
            ++i;
            // Checked at every digit, so part never exceeds 255 before it is rejected.
            if (++digits > 3 || part > 255)
                return std::nullopt;
        }
        if (digits == 0)
            return std::nullopt;
        result = (result << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
    }
    // Trailing text such as a space after the fourth part makes the parse fail.
    if (i != text.size())
        return std::nullopt;
    return result;
}

}
