// The cost of one watch tick over registries of 1,000 and 10,000 services,
// and the process's CPU while a watch runs over an unchanging registry.

#include "commands/watch_devices.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>

#include <sys/resource.h>

#include <chrono>
#include <thread>

using namespace velto_finder_lib;
using namespace velto_finder_lib::commands::watch_devices;
using namespace std::chrono_literals;

namespace {

class NullChannel final : public platform::shell::Channel {
public:
    // Accepts and discards every message and reports success, so the watch spends nothing on
    // output beyond this call.
    bool send(std::string) override { return true; }
};

service::registry::ServiceRegistry registry_of(std::size_t count)
{
    service::registry::ServiceRegistry registry;
    for (std::size_t i = 0; i < count; ++i) {
        auto label = fmt::format("KIV device {:05}", i);
        DiscoveredService service(label + "._kiv._tcp.local.", label, "_kiv._tcp.local.");
        service.hostname = fmt::format("kiv-{:05}.local", i);
        auto address = std::uint32_t((198u << 24) | (18u << 16)) + std::uint32_t(i);
        service.addresses = { platform::net::IpAddress::v4(address) };
        service.port = 8443;
        for (int k = 0; k < 15; ++k)
            service.txt_records[fmt::format("key_{:02}", k)] = fmt::format("value {} of {}", k, i);
        (void)registry.add_service(std::move(service));
    }
    return registry;
}

// User plus system time of every thread in the process. For example, 1 s and 250000 µs give 1.25.
double cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The average includes the loop itself, over calls runs of body.
template<typename F>
double microseconds_per_call(int calls, F&& body)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        body();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / calls;
}

}

int main()
{
    for (std::size_t count : { 1000u, 10000u }) {
        auto registry = registry_of(count);
        Snapshot snapshot;
        // Primes the snapshot with the full registry, so every later tick over the same registry
        // must find no difference; the abort calls check this.
        diff_tick(snapshot, 0, *registry.list_all_services());
        ScanRange range;
        // A tick that has to compare (the registry changed somewhere): in place, as the watch does it.
        auto in_place = microseconds_per_call(50, [&] {
            // The services come as borrowed pointers inside the callback, with no copy; a failed
            // read aborts.
            auto read = registry.read_services([&](const std::vector<const DiscoveredService*>& listed) {
                if (!diff_tick(snapshot, 0, listed).empty())
                    std::abort();
            });
            if (!read)
                std::abort();
        });
        // The same through a full copy of the registry.
        auto copied = microseconds_per_call(50, [&] {
            if (!diff_tick(snapshot, 0, *registry.list_all_services()).empty())
                std::abort();
        });
        fmt::print("{:>6} services: changed tick {:.1f} us in place, {:.1f} us with a full copy\n", count, in_place, copied);
        // What a tick of an unchanged registry costs.
        auto changes = registry.change_count();
        auto skipped = microseconds_per_call(100000, [&] {
            auto copied = range.get();
            if (registry.change_count() != changes || registry.is_poisoned() || !copied)
                std::abort();
        });
        fmt::print("{:>6} services: unchanged tick {:.3f} us\n", count, skipped);
    }

    // A whole watch over 1,000 unchanging services: CPU share of one core.
    auto registry = registry_of(getenv("WATCH_BENCH_SERVICES") ? std::stoul(getenv("WATCH_BENCH_SERVICES")) : 1000);
    asio::io_context context;
    asio::co_spawn(context,
        watch_stream(std::make_shared<NullChannel>(), registry, DiscoveryGeneration {}, ScanRange {}, WatchOptions {}),
        asio::detached);
    // The watch runs on its own thread. The first 2 s are left out, then CPU time and wall time
    // are compared over 10 s.
    std::thread runner([&] { context.run(); });
    std::this_thread::sleep_for(2s);
    auto cpu_before = cpu_seconds();
    auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s);
    auto cpu = cpu_seconds() - cpu_before;
    auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    // Stopping the context makes run return, so the join below can finish.
    context.stop();
    runner.join();
    // For example, 0.05 s of CPU over 10 s gives 0.5 % of one core.
    fmt::print("watch over 1000 unchanging services: {:.4f} % of one core ({:.2f} ms CPU in {:.1f} s)\n", 100 * cpu / wall,
        cpu * 1000, wall);
}
