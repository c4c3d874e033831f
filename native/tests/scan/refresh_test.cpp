/*
 * Checks reset and refresh of discovery. A reset stops and restarts the browse client, empties the
 * service registry and raises the discovery generation. A refresh resets, then either sweeps by
 * unicast the part of the stored range that the local interfaces leave, or logs why not. Discovery
 * holds that shared state and builds an environment whose sweeps finish before spawn returns,
 * whose queries all go unanswered and whose interface list is whatever the test last set. The
 * failure cases poison one lock at a time and check how far the state had changed.
 */
#include "commands/refresh_devices.hpp"
#include "commands/reset_discovery.hpp"
#include "platform/log/log.hpp"
#include "support/discovery_fakes.hpp"
#include "support/poison.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

using namespace velto_finder_lib;
using namespace velto_finder_lib::commands;
using platform::net::InterfaceAddress;
using platform::net::IpAddress;
using platform::net::Ipv4Range;

namespace {

using fakes::ip;

// What a poisoned PoisonMutex reports; the registry wraps it in its own prefix, as the second
// failure case shows.
const char* const POISONED = "poisoned lock: another task failed inside";

struct Discovery {
    platform::runtime::PoisonMutex<fakes::BrowseClient> client;
    service::registry::ServiceRegistry registry;
    reset_discovery::DiscoveryGeneration generation;
    refresh_devices::ScanRange range;
    std::vector<InterfaceAddress> interfaces;
    // Counts calls to spawn, that is sweeps started; the refresh test zeroes it before each case.
    int sweeps { 0 };

    refresh_devices::RefreshEnvironment environment()
    {
        refresh_devices::RefreshEnvironment environment;
        environment.emitter = std::make_shared<fakes::Emitter>();
        // Sweeps run at once, against a network where nobody answers.
        environment.spawn = [this](asio::awaitable<void> sweep) {
            ++sweeps;
            // A private io_context run until empty finishes the sweep inside spawn, so its log
            // lines are in place when refresh returns.
            asio::io_context context;
            asio::co_spawn(context, std::move(sweep), asio::detached);
            context.run();
        };
        // Returns nothing at once, so every swept address counts as silent and each sweep finds 0
        // devices.
        environment.query = [](IpAddress, std::chrono::milliseconds) -> asio::awaitable<std::optional<models::service::DiscoveredService>> {
            co_return std::nullopt;
        };
        environment.interfaces = [this] { return platform::runtime::Result<std::vector<InterfaceAddress>>(interfaces); };
        return environment;
    }

    Result<std::uint64_t> refresh() { return refresh_devices::refresh_devices(environment(), client, registry, generation, range); }

    fakes::BrowseClient browse() { return **client.lock(); }
};

models::service::DiscoveredService device(const char* id)
{
    return models::service::DiscoveredService(id, "", "_kiv._tcp.local.");
}

}

TEST(Reset, RestartsTheBrowseEmptiesTheRegistryAndRaisesTheGeneration)
{
    Discovery discovery;
    ASSERT_TRUE(discovery.registry.add_service(device("a.")));
    // Before any watch: the stop fails harmlessly and the reset starts the browse.
    EXPECT_EQ(*reset_discovery::reset_discovery(discovery.client, discovery.registry, discovery.generation), 1u);
    EXPECT_TRUE(discovery.browse().running);
    EXPECT_TRUE(discovery.registry.list_all_services()->empty());
    // The second reset finds the browse running, so this time its stop succeeds: one stop, two
    // starts.
    EXPECT_EQ(*reset_discovery::reset_discovery(discovery.client, discovery.registry, discovery.generation), 2u);
    EXPECT_EQ(discovery.browse().stops, 1);
    EXPECT_EQ(discovery.browse().starts, 2);
}

TEST(Reset, FailuresLeaveTheStateTheirStepReached)
{
    {
        Discovery discovery;
        velto_tests::poison(discovery.client);
        // The client lock comes first, so the refresh fails before anything changes, generation
        // included.
        EXPECT_EQ(discovery.refresh().error().message(), POISONED);
        EXPECT_EQ(discovery.generation.current(), 0u);
    }
    {
        Discovery discovery;
        (*discovery.client.lock())->running = true;
        velto_tests::poison(discovery.registry);
        EXPECT_EQ(discovery.refresh().error().message(), std::string("Failed to acquire services lock: ") + POISONED);
        // The browse was stopped before the registry lock failed, and the generation was not
        // raised.
        EXPECT_FALSE(discovery.browse().running);
        EXPECT_EQ(discovery.generation.current(), 0u);
    }
    {
        Discovery discovery;
        ASSERT_TRUE(discovery.registry.add_service(device("a.")));
        (*discovery.client.lock())->start_error = "Failed to create mDNS daemon: no sockets";
        platform::log::Capture capture;
        EXPECT_EQ(discovery.refresh().error().message(), "Failed to create mDNS daemon: no sockets");
        EXPECT_EQ(capture.lines(),
            (std::vector<std::string> { " INFO velto_finder_lib::commands::refresh_devices: Refreshing devices",
                "ERROR velto_finder_lib::commands::reset_discovery: reset_discovery: start_discovery failed: Failed to create mDNS "
                "daemon: no sockets" }));
        // The registry was already emptied and the browse stopped when the start failed; the
        // generation is raised only after a successful start.
        EXPECT_TRUE(discovery.registry.list_all_services()->empty());
        EXPECT_FALSE(discovery.browse().running);
        EXPECT_EQ(discovery.generation.current(), 0u);
    }
    {
        Discovery discovery;
        velto_tests::poison(discovery.range);
        platform::log::Capture capture;
        EXPECT_EQ(discovery.refresh().error().message(), POISONED);
        // The reset completed, raising the generation to 1, before reading the poisoned range
        // failed; lines_of gives this target's lines without the target name.
        EXPECT_EQ(discovery.generation.current(), 1u);
        EXPECT_EQ(capture.lines_of(refresh_devices::LOG_TARGET), std::vector<std::string> { " INFO Refreshing devices" });
    }
}

TEST(Refresh, SweepsOnlyWhatNoLocalSubnetReaches)
{
    struct Case {
        std::optional<Ipv4Range> range;
        // The subnet of the moment: 192.168.1.0/24, or 10.0.0.0/8 (which covers the last case).
        bool ten_net;
        int sweeps;
        std::string line;
    };
    const std::vector<Case> cases = {
        { std::nullopt, false, 0, " INFO No range chosen; multicast only" },
        { Ipv4Range { ip("192.168.1.10"), ip("192.168.1.20") }, false, 0,
            " INFO Range 192.168.1.10..=192.168.1.20 is on a local subnet; multicast covers it" },
        { Ipv4Range { ip("192.168.1.200"), ip("192.168.2.10") }, false, 1,
            " INFO Sweep of [(192.168.1.255, 192.168.2.10)] found 0 device(s)" },
        // Its network and broadcast addresses lie outside the host range.
        { Ipv4Range { ip("10.0.0.0"), ip("10.255.255.255") }, true, 1,
            " INFO Sweep of [(10.0.0.0, 10.0.0.0), (10.255.255.255, 10.255.255.255)] found 0 device(s)" },
        // The covering subnet is gone: far more than one scan allows.
        { Ipv4Range { ip("10.0.0.0"), ip("10.255.255.255") }, false, 0,
            " WARN Range 10.0.0.0..=10.255.255.255 now needs 16777216 addresses swept, more than the 1024 one scan allows; not sweeping" },
    };
    Discovery discovery;
    std::uint64_t expected_generation = 0;
    for (const auto& c : cases) {
        discovery.interfaces = { { "eth0", IpAddress::v4(ip(c.ten_net ? "10.1.2.3" : "192.168.1.40")),
            IpAddress::v4(ip(c.ten_net ? "255.0.0.0" : "255.255.255.0")), true } };
        ASSERT_TRUE(discovery.range.set(c.range));
        discovery.sweeps = 0;
        platform::log::Capture capture;
        // Every refresh resets and so raises the generation by one, whether or not it sweeps.
        EXPECT_EQ(*discovery.refresh(), ++expected_generation);
        EXPECT_EQ(discovery.sweeps, c.sweeps);
        auto lines = capture.lines_of(refresh_devices::LOG_TARGET);
        ASSERT_GE(lines.size(), 1u);
        EXPECT_EQ(lines[0], " INFO Refreshing devices");
        // When a sweep ran, the last line is its own closing line, since spawn runs it to the end.
        EXPECT_EQ(lines.back(), c.line);
    }
}
