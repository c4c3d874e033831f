#pragma once

// Asks one address directly, by unicast mDNS, whether a device service runs
// there: one PTR query for the service type with the unicast-response bit,
// sent to port 5353, and the one datagram that comes back turned into a record.

#include "error.hpp"
#include "models/service.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velto_finder_lib::mdns::unicast {

using models::service::DiscoveredService;
using platform::net::IpAddress;

// The 33-byte query: `id`, no flags, one question for "_kiv._tcp.local" PTR
// in class IN with the unicast-response bit set.
Result<std::vector<std::uint8_t>> build_query(std::uint16_t id);

// The record a reply describes for the queried `address`, or nothing when the
// reply does not decode or holds no PTR owned by the service type. The header
// and the question section are not examined.
std::optional<DiscoveredService> parse_response(std::span<const std::uint8_t> bytes, const IpAddress& address);

// One exchange: an ephemeral UDP socket connected to (address, 5353), one
// query, then at most `timeout` (counted from the end of the send) for one
// datagram. Every failure, a refused port included, ends it with nothing at
// once; it never throws. Cancelling the awaiting coroutine (any cancellation
// type the caller lets through) abandons the query and releases its socket.
asio::awaitable<std::optional<DiscoveredService>> query_once(IpAddress address, std::chrono::milliseconds timeout);

// The same exchange with another port than 5353.
asio::awaitable<std::optional<DiscoveredService>> query_once_to(
    IpAddress address, std::uint16_t port, std::chrono::milliseconds timeout);

}
