// Time from the start of a browse (daemon created, type browsed) until PEERS
// distinct instances of _kiv._tcp.local. are resolved, in milliseconds.
// Run by mdns_browse_bench.sh inside the client namespace of a testbed, next
// to avahi-browse for comparison.
//
//   mdns_browse_bench PEERS [TIMEOUT_SECONDS]

#include "platform/mdnsd/daemon.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

using namespace std::chrono;

int main(int argc, char** argv)
{
    if (argc < 2) {
        fmt::print(stderr, "usage: {} PEERS [TIMEOUT_SECONDS]\n", argv[0]);
        return 2;
    }
    // It queries every interface it sees: only inside the testbed.
    if (!std::getenv("VFM_NETNS_DIR")) {
        fmt::print(stderr, "run it through mdns_browse_bench.sh\n");
        return 2;
    }
    std::size_t peers = std::strtoul(argv[1], nullptr, 10);
    auto timeout = seconds(argc > 2 ? std::strtol(argv[2], nullptr, 10) : 30);

    auto start = steady_clock::now();
    auto daemon = platform::mdnsd::create_daemon();
    if (!daemon) {
        fmt::print(stderr, "cannot create the daemon: {}\n", daemon.error().message());
        return 1;
    }
    auto events = (*daemon)->browse("_kiv._tcp.local.");
    if (!events) {
        fmt::print(stderr, "cannot browse: {}\n", events.error().message());
        return 1;
    }
    std::set<std::string> resolved;
    while (resolved.size() < peers) {
        auto left = start + timeout - steady_clock::now();
        if (left <= steady_clock::duration::zero()) {
            fmt::print(stderr, "only {} of {} resolved\n", resolved.size(), peers);
            return 1;
        }
        auto received = events->receive_for(left);
        auto* event = std::get_if<platform::mdnsd::Event>(&received);
        if (!event)
            continue;
        if (auto* service = std::get_if<platform::mdnsd::ServiceResolved>(event))
            resolved.insert(service->fullname);
    }
    auto elapsed = duration<double, std::milli>(steady_clock::now() - start);
    fmt::print("{:.1f}\n", elapsed.count());
    return 0;
}
