// Runs inside the client namespace of tests/netns/routed.sh.

#include "commands/interfaces.hpp"
#include "commands/refresh_devices.hpp"
#include "mdns/unicast.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/discovery_fakes.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

using namespace velto_finder_lib;
using namespace velto_finder_lib::commands;
using namespace std::chrono_literals;
using platform::net::IpAddress;
using platform::net::Ipv4Range;

namespace {

using fakes::ip;

// Counts this process's open descriptors by listing /proc/self/fd, so it works only on Linux; the
// tests only compare it with a baseline counted the same way.
std::size_t open_descriptors()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator {});
}

// Polls until `done` holds, for at most `limit`; a fault fails the test instead of hanging it.
bool eventually(std::function<bool()> done, std::chrono::seconds limit = 20s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Keys the registry's services by id; std::map keeps them sorted, which gives the first test a
// fixed order to compare, and emplace keeps the first service when two share an id.
std::map<std::string, models::service::DiscoveredService> by_id(service::registry::ServiceRegistry& registry)
{
    std::map<std::string, models::service::DiscoveredService> services;
    auto listed = registry.list_all_services();
    for (auto& service : *listed)
        services.emplace(service.id, service);
    return services;
}

}

TEST(RoutedSweep, FindsExactlyTheAnsweringHosts)
{
    auto emitter = std::make_shared<fakes::Emitter>();
    service::registry::ServiceRegistry registry;
    reset_discovery::DiscoveryGeneration generation;
    // The four ranges hold 8 + 2 + 2 + 1 = 13 addresses, the count behind the progress total
    // checked below.
    const std::vector<Ipv4Range> ranges = {
        { ip("198.51.100.8"), ip("198.51.100.15") }, // answering, and every kind of bad reply
        { ip("198.51.100.32"), ip("198.51.100.33") }, // dropped
        { ip("198.51.100.40"), ip("198.51.100.41") }, // refused
        { ip("203.0.113.10"), ip("203.0.113.10") }, // avahi, through source NAT
    };
    platform::log::Capture capture;
    asio::io_context context;
    // The sweep runs as a detached coroutine on a single-threaded context; run_for returns once
    // the context runs out of work or after 30 s, so a stuck sweep still lets the test end.
    asio::co_spawn(context, refresh_devices::sweep(emitter, ranges, registry, generation, 0, {}), asio::detached);
    context.run_for(30s);

    auto services = by_id(registry);
    std::vector<std::string> ids;
    for (const auto& [id, service] : services)
        ids.push_back(id);
    // The ids are in std::map order: "KIV NAT" comes first because upper-case K sorts before
    // lower-case k, and "-12" and "-13" come before "-8" because the comparison goes character by
    // character and '1' sorts before '8'. Of the eight addresses from .8 to .15 only four yield a
    // service.
    EXPECT_EQ(ids,
        (std::vector<std::string> { "KIV NAT._kiv._tcp.local.", "kiv-198-51-100-12._kiv._tcp.local.",
            "kiv-198-51-100-13-first._kiv._tcp.local.", "kiv-198-51-100-8._kiv._tcp.local.", "kiv-198-51-100-9._kiv._tcp.local." }));

    // operator[] inserts a default service for a missing id, so an absent entry fails the field
    // checks below instead of throwing.
    const auto& plain = services["kiv-198-51-100-8._kiv._tcp.local."];
    EXPECT_EQ(plain.name, "kiv-198-51-100-8");
    EXPECT_EQ(plain.hostname, "host-198-51-100-8.local");
    EXPECT_EQ(plain.addresses, (std::vector { IpAddress::v4(ip("198.51.100.8")) }));
    EXPECT_EQ(plain.port, 8443);
    EXPECT_EQ(plain.txt_records,
        (models::service::TxtMap { { "api_port", "8443" }, { "model", "K1" }, { "if0_ipv4", "198.51.100.8" } }));
    // All 60 TXT records of this host's reply are kept.
    EXPECT_EQ(services["kiv-198-51-100-12._kiv._tcp.local."].txt_records.size(), 60u);
    EXPECT_EQ(services["kiv-198-51-100-13-first._kiv._tcp.local."].addresses, (std::vector { IpAddress::v4(ip("198.51.100.13")) }));
    const auto& nat = services["KIV NAT._kiv._tcp.local."];
    EXPECT_EQ(nat.addresses, (std::vector { IpAddress::v4(ip("203.0.113.10")) }));
    EXPECT_EQ(nat.port, 8443);

    // 13 addresses, 8 of them asked again.
    auto progress = emitter->payloads_of("scan-progress");
    // 13 addresses plus 8 repeated queries give the 21 events.
    ASSERT_EQ(progress.size(), 21u);
    for (std::size_t i = 0; i < progress.size(); ++i)
        EXPECT_EQ(progress[i].rfind(fmt::format("{{\"done\":{},", i + 1), 0), 0u) << progress[i];
    EXPECT_EQ(progress.back(), R"({"done":21,"total":21})");
    EXPECT_EQ(emitter->events().front(), (std::pair<std::string, std::string> { "scan-started", "null" }));
    // The finished payload is the number of services found, matching the five ids above.
    EXPECT_EQ(emitter->events().back(), (std::pair<std::string, std::string> { "scan-finished", "5" }));
    EXPECT_TRUE(capture.contains(" INFO velto_finder_lib::commands::refresh_devices: Sweep of [(198.51.100.8, 198.51.100.15), "
                                 "(198.51.100.32, 198.51.100.33), (198.51.100.40, 198.51.100.41), (203.0.113.10, 203.0.113.10)] "
                                 "found 5 device(s)"));
}

TEST(RoutedSweep, RefreshSupersedesARunningSweepAndClosesItsSockets)
{
    platform::runtime::Runtime runtime(4);
    platform::runtime::PoisonMutex<fakes::BrowseClient> client;
    service::registry::ServiceRegistry registry;
    reset_discovery::DiscoveryGeneration generation;
    refresh_devices::ScanRange range;
    auto environment = [&](std::shared_ptr<fakes::Emitter> emitter) {
        refresh_devices::RefreshEnvironment environment;
        environment.emitter = emitter;
        // spawn hands each sweep to the runtime, so refresh_devices returns its generation number
        // at once while the sweep runs on.
        environment.spawn = [&](asio::awaitable<void> task) { runtime.spawn(std::move(task), "sweep"); };
        return environment;
    };
    fakes::Emitter range_events;
    // The runtime's reactor opens its own descriptors on first use.
    runtime.spawn([]() -> asio::awaitable<void> { co_await mdns::unicast::query_once(IpAddress::v4(ip("198.51.100.40")), 100ms); }());
    // The warm-up query gives up after 100 ms; waiting 300 ms lets it close its socket before the
    // baseline is counted.
    std::this_thread::sleep_for(300ms);
    auto baseline = open_descriptors();
    platform::log::Capture capture;

    // 1024 dropped addresses: this sweep would take 12 s.
    ASSERT_TRUE(set_scan_range(range_events, range, "198.18.4.0", "198.18.7.255"));
    auto first = std::make_shared<fakes::Emitter>();
    // The first refresh gets generation 1, the one named in the supersede log below.
    EXPECT_EQ(*refresh_devices::refresh_devices(environment(first), client, registry, generation, range), 1u);
    // Queries in flight hold their sockets.
    ASSERT_TRUE(eventually([&] { return open_descriptors() > baseline + 100; }));

    ASSERT_TRUE(set_scan_range(range_events, range, "198.51.100.8", "198.51.100.9"));
    auto second = std::make_shared<fakes::Emitter>();
    // A second refresh while the first still runs gets generation 2 and supersedes it.
    EXPECT_EQ(*refresh_devices::refresh_devices(environment(second), client, registry, generation, range), 2u);
    ASSERT_TRUE(eventually([&] { return !second->payloads_of("scan-finished").empty(); }));
    ASSERT_TRUE(eventually([&] {
        return capture.contains(
            " INFO velto_finder_lib::commands::refresh_devices: Sweep of generation 1 superseded; dropping its results");
    }));
    // Number of events from the first sweep once it is superseded; the check further down proves
    // it emits nothing after that.
    auto progress_when_superseded = first->events().size();
    // Returning to the baseline within 5 s, well under the 12 s the first sweep would need, shows
    // its sockets are closed on supersede rather than left to time out.
    ASSERT_TRUE(eventually([&] { return open_descriptors() == baseline; }, 5s)) << open_descriptors() << " open, " << baseline
                                                                                 << " before";

    EXPECT_EQ(second->payloads_of("scan-finished"), std::vector<std::string> { "2" });
    EXPECT_TRUE(first->payloads_of("scan-finished").empty());
    for (const auto& payload : first->payloads_of("scan-progress"))
        EXPECT_NE(payload.find(R"("total":2048})"), std::string::npos) << payload;
    EXPECT_EQ(first->events().size(), progress_when_superseded);
    // Only the second sweep's two services reach the registry; the first sweep's results are
    // dropped.
    EXPECT_EQ(registry.list_all_services()->size(), 2u);
}

TEST(RoutedSweep, InterfacesOfThisNamespace)
{
    auto interfaces = interfaces::list_interfaces();
    ASSERT_TRUE(interfaces);
    // The namespace has exactly one interface, eth0, with a /30 mask.
    EXPECT_EQ(*interfaces,
        (std::vector<interfaces::NetworkInterface> { { "eth0", "192.0.2.1", "255.255.255.252", "192.0.2.1", "192.0.2.2" } }));
    EXPECT_EQ(interfaces::local_subnets(), (std::vector<Ipv4Range> { { ip("192.0.2.1"), ip("192.0.2.2") } }));
}
