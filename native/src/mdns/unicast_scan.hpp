#pragma once

// The pass logic of the unicast sweep: every address of some IPv4 ranges is
// asked once, the silent ones again in later passes, a bounded number at a time.

#include "models/service.hpp"
#include "platform/net/ip_address.hpp"
#include "platform/net/ipv4_range.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace velto_finder_lib::mdns::unicast {

using models::service::DiscoveredService;
using platform::net::IpAddress;
using platform::net::Ipv4Range;

struct ScanOptions {
    std::chrono::milliseconds first_timeout { 1000 };
    std::chrono::milliseconds retry_timeout { 500 };
    // 0 counts as 1.
    std::size_t concurrency { 128 };
    // 0 counts as 1.
    std::uint32_t passes { 2 };
};

struct Found {
    DiscoveredService service;
};

struct Progress {
    std::uint32_t done { 0 };
    std::uint32_t total { 0 };

    bool operator==(const Progress&) const = default;
};

using ScanEvent = std::variant<Found, Progress>;

// One exchange with one address; nothing means no answer. Must give up
// promptly when its coroutine is cancelled.
using QueryFn = std::function<asio::awaitable<std::optional<DiscoveredService>>(IpAddress, std::chrono::milliseconds)>;

// The real exchange: a unicast mDNS query to port 5353 of the address.
QueryFn unicast_query();

// The sink is called between queries, never concurrently with itself. Once
// `cancelled` answers true the scan drops that result, abandons the queries in
// flight and returns.
asio::awaitable<void> scan_ranges(std::vector<Ipv4Range> ranges, ScanOptions options, std::function<bool()> cancelled,
    std::function<void(ScanEvent)> sink, QueryFn query);

}
