#pragma once

#include <cstdint>

namespace platform::net {

// An inclusive range of IPv4 address numbers (first octet most significant).
struct Ipv4Range {
    std::uint32_t first { 0 };
    std::uint32_t last { 0 };

    bool operator==(const Ipv4Range&) const = default;
};

}
