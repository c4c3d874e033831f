#pragma once

// The mDNS / DNS-SD service daemon as discovery sees it: create one, browse a
// service type for a channel of events, shut it down for one status reply.
// Releasing a daemon stops it and closes every channel it handed out.

#include "platform/mdnsd/channel.hpp"
#include "platform/net/ip_address.hpp"
#include "platform/runtime/result.hpp"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::mdnsd {

using platform::net::IpAddress;
using platform::runtime::Result;

// An address as resolved, with the index of the interface it was learnt on
// (0 when it carries no scope).
struct ScopedAddress {
    IpAddress address;
    std::uint32_t scope_id { 0 };
    bool operator==(const ScopedAddress&) const = default;
};

// One TXT character string split at its first "=": no "=" means no value.
struct TxtProperty {
    std::string key;
    std::optional<std::vector<std::uint8_t>> value;
    bool operator==(const TxtProperty&) const = default;
};

struct SearchStarted {
    std::string text;
    bool operator==(const SearchStarted&) const = default;
};

struct ServiceFound {
    std::string service_type;
    std::string fullname;
    bool operator==(const ServiceFound&) const = default;
};

struct ServiceResolved {
    std::string service_type;
    // Instance name with its final dot: "Lab 7._kiv._tcp.local.".
    std::string fullname;
    // Target host without a final dot.
    std::string hostname;
    // In a stable order: the order in which the addresses were first learnt.
    std::vector<ScopedAddress> addresses;
    // In wire order.
    std::vector<TxtProperty> txt;
    std::uint16_t port { 0 };
    // The address whose pointer named the instance: whom the lines about it are counted against.
    IpAddress sender { IpAddress::v4(0u) };
    bool operator==(const ServiceResolved&) const = default;
};

struct ServiceRemoved {
    std::string service_type;
    std::string fullname;
    IpAddress sender { IpAddress::v4(0u) };
    bool operator==(const ServiceRemoved&) const = default;
};

struct SearchStopped {
    std::string text;
    bool operator==(const SearchStopped&) const = default;
};

using Event = std::variant<SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped>;
using EventReceiver = Receiver<Event>;
using EventSender = Sender<Event>;

// The value as UTF-8 text; empty when there is none or it is not valid UTF-8.
std::string txt_value_text(const TxtProperty&);

enum class DaemonStatus {
    running,
    shutdown,
};

std::string_view status_name(DaemonStatus);

class Daemon {
public:
    virtual ~Daemon() = default;

    virtual Result<EventReceiver> browse(std::string_view service_type) = 0;
    // The future breaks (a closed reply channel) if the daemon goes without replying.
    virtual Result<std::future<DaemonStatus>> shutdown() = 0;
};

using DaemonFactory = std::function<Result<std::unique_ptr<Daemon>>()>;

// The in-process querier: sockets on port 5353 shared with any system
// responder, its own thread.
Result<std::unique_ptr<Daemon>> create_daemon();

}
