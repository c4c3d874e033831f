#pragma once

// The multicast browse client: keeps the service registry in step with the
// devices that announce the service type on the local links.
//
// The event task of each browse runs on the runtime handed to `create` (the
// shell's multi-threaded runtime), on a strand of its own; that runtime must
// outlive the client. `start_discovery` and `stop_discovery` are plain calls,
// made by their callers with the client's mutex held; they may run on a worker
// of that same runtime. Stop blocks its thread for at most 2 s waiting for the
// daemon's reply, and at most a quarter of a second more for the daemon's
// thread, which is let go past that.

#include "error.hpp"
#include "models/service.hpp"
#include "platform/log/repeat_limit.hpp"
#include "platform/mdnsd/daemon.hpp"
#include "service/registry.hpp"

#include <atomic>
#include <memory>
#include <vector>

namespace platform::runtime {
class Runtime;
}

namespace velto_finder_lib::mdns::client {

using models::service::DiscoveredService;
using models::service::IpAddress;
using models::service::TxtMap;
using platform::mdnsd::DaemonFactory;
using service::registry::ServiceRegistry;

class MdnsClient {
public:
    // Never fails. `factory` makes the daemon of each browse: the real querier
    // unless a test hands in a fake's.
    static Result<MdnsClient> create(ServiceRegistry registry, platform::runtime::Runtime& runtime,
        DaemonFactory factory = platform::mdnsd::create_daemon);

    MdnsClient(MdnsClient&&) noexcept = default;
    MdnsClient& operator=(MdnsClient&&) noexcept;
    MdnsClient(const MdnsClient&) = delete;
    MdnsClient& operator=(const MdnsClient&) = delete;
    // Stops a running browse first, ignoring the result.
    ~MdnsClient();

    Result<void> start_discovery();
    Result<void> stop_discovery();
    bool is_running() const;

private:
    MdnsClient(ServiceRegistry registry, platform::runtime::Runtime& runtime, DaemonFactory factory);

    std::unique_ptr<platform::mdnsd::Daemon> m_daemon;
    ServiceRegistry m_registry;
    std::shared_ptr<std::atomic<bool>> m_running;
    platform::runtime::Runtime* m_runtime;
    DaemonFactory m_factory;
};

// The event task of one browse: applies events until `running` is cleared
// (seen within 100 ms) or the channel closes. Detached.
void spawn_event_handler(platform::runtime::Runtime& runtime, std::shared_ptr<std::atomic<bool>> running,
    ServiceRegistry registry, platform::mdnsd::EventReceiver events);

// Holds back what one service repeats, and what one sender says about all the
// services it keeps making, so that churn cannot fill the log either.
class LineLimits {
public:
    using Clock = platform::log::RepeatLimit::Clock;

    bool allow(std::string_view service, const IpAddress& sender, Clock::time_point now);
    // Each "N more log lines about '…' held back" due by `now`.
    std::vector<platform::log::RepeatLimit::Summary> summaries(Clock::time_point now);

private:
    platform::log::RepeatLimit m_services { { .others = "other services" } };
    // Few senders are tracked apart: past them, all share one count.
    platform::log::RepeatLimit m_senders { { .max_subjects = 64, .others = "other senders" } };
};

// With `limits` (the event task has them), lines are held back and summed up.
void handle_mdns_event(const platform::mdnsd::Event& event, ServiceRegistry& registry, LineLimits* limits = nullptr);

// Keys trimmed and lower-cased, values trimmed; entries with malformed keys
// are skipped with a warning.
TxtMap extract_txt_records(const std::vector<platform::mdnsd::TxtProperty>& properties);

std::vector<IpAddress> extract_addresses(const std::vector<platform::mdnsd::ScopedAddress>& addresses);

}
