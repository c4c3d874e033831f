// Sweeps of 1024 addresses against the routed testbed; run as root with
//   tests/netns/routed-test.sh build/native/bench/sweep_bench
// A silent sweep is compared with its floor: 8 rounds of 128 at 1 s, then
// 8 rounds at 500 ms.

#include "mdns/unicast_scan.hpp"
#include "platform/net/ip_address.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fmt/format.h>

#include <chrono>

using namespace velto_finder_lib::mdns::unicast;
using namespace std::chrono_literals;

namespace {

// found counts Found events; queries holds the done count of the last Progress event.
struct Outcome {
    double seconds;
    std::uint32_t found;
    std::uint32_t queries;
};

Outcome sweep(const char* first, const char* last)
{
    asio::io_context context;
    Outcome outcome {};
    // Every event that is not Found is read as Progress; std::get throws if it holds anything
    // else.
    auto sink = [&](ScanEvent event) {
        if (std::holds_alternative<Found>(event))
            ++outcome.found;
        else
            outcome.queries = std::get<Progress>(event).done;
    };
    std::vector<Ipv4Range> ranges { { *platform::net::parse_ipv4(first), *platform::net::parse_ipv4(last) } };
    auto start = std::chrono::steady_clock::now();
    // The stop callback always returns false, so each sweep runs over the whole range.
    asio::co_spawn(context, scan_ranges(ranges, { 1000ms, 500ms, 128, 2 }, [] { return false; }, sink, unicast_query()),
        asio::detached);
    // Returns once the spawned scan has finished and nothing else is queued on the context.
    context.run();
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return outcome;
}

}

int main()
{
    for (int run = 0; run < 3; ++run) {
        auto answering = sweep("198.18.0.0", "198.18.3.255");
        fmt::print("answering 1024: {:.3f} s, {} found, {} queries\n", answering.seconds, answering.found, answering.queries);
    }
    for (int run = 0; run < 2; ++run) {
        auto silent = sweep("198.18.4.0", "198.18.7.255");
        // The floor is 8 rounds at 1 s plus 8 at 0.5 s, which makes 12 s.
        fmt::print("silent 1024:    {:.3f} s, {} queries; floor 12 s, ratio {:.4f}\n", silent.seconds, silent.queries,
            silent.seconds / 12.0);
    }
}
