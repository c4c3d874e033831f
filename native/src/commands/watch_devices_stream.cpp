/*
 * Polls the service registry on a timer and sends each tick's differences, filtered by the scan
 * range, to the shell channel as JSON lines. Each tick checks the discovery generation, then the
 * registry's change count and the range, and lists the registry only when one of them may have
 * moved, diffing in place inside the registry's read. Quiet ticks are counted so that a heartbeat
 * goes out after a run of them, and a refused send ends the watch without error.
 */
#include "commands/watch_devices.hpp"

#include "platform/log/log.hpp"
#include "platform/net/ip_address.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <optional>

namespace velto_finder_lib::commands::watch_devices {

using platform::net::ipv4_to_string;

namespace {

// The inputs of the last tick that listed the registry. When none of them
// moved, the visible services and the snapshot are still equal and a tick
// can skip the copy.
struct ListedState {
    std::uint64_t changes { 0 };
    // The range that listing filtered by; empty when no range was set.
    std::optional<platform::net::Ipv4Range> range;
};

void log_count(std::size_t listed, std::size_t visible, const std::optional<platform::net::Ipv4Range>& range,
    std::uint64_t generation)
{
    if (range) {
        platform::log::info(LOG_TARGET, "Watch: {} discovered, {} within {}..={} (generation {})", listed, visible,
            ipv4_to_string(range->first), ipv4_to_string(range->last), generation);
        return;
    }
    platform::log::info(LOG_TARGET, "Watch: {} discovered, no range set (generation {})", listed, generation);
}

}

asio::awaitable<Result<void>> watch_stream(std::shared_ptr<platform::shell::Channel> on_event, ServiceRegistry registry,
    DiscoveryGeneration generation, ScanRange range, WatchOptions options)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    Snapshot snapshot;
    auto last_generation = generation.current();
    std::uint32_t idle_ticks = 0;
    std::optional<std::size_t> last_logged;
    std::optional<ListedState> listed_state;

    for (;;) {
        timer.expires_after(options.tick);
        co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));

        auto current = generation.current();
        // A new generation empties the snapshot, so the next listing upserts every visible service
        // again under the new number; no removals are sent for the old ones.
        if (current != last_generation) {
            snapshot.clear();
            last_generation = current;
            listed_state.reset();
        }

        // Read before listing: a write that lands after it shows next tick.
        auto changes = registry.change_count();
        // Skipping needs an earlier listing with the same change count and a registry that is not
        // poisoned.
        bool may_skip = listed_state && listed_state->changes == changes && !registry.is_poisoned();
        auto copied = range.get();
        std::vector<WatchEvent> events;
        // Even then a readable range that differs from the one last listed forces a listing; an
        // unreadable range never lists here and is returned below.
        if (!may_skip || (copied && listed_state->range != *copied)) {
            std::optional<std::pair<std::size_t, std::size_t>> counts;
            // Compared in place; only what changed is copied.
            auto read = registry.read_services([&](const std::vector<const DiscoveredService*>& listed) {
                // An unreadable range leaves events and counts empty; its error is returned after
                // the read.
                if (!copied)
                    return;
                const auto& in_range = *copied;
                std::vector<const DiscoveredService*> visible;
                visible.reserve(listed.size());
                for (const auto* service : listed) {
                    // An empty range option means no range is set, so every listed service is
                    // visible.
                    if (!in_range || watch_devices::in_range(*service, in_range->first, in_range->last))
                        visible.push_back(service);
                }
                counts = std::pair { listed.size(), visible.size() };
                events = diff_tick(snapshot, last_generation, visible);
            });
            // A failed registry read ends the watch with its error.
            if (!read)
                co_return read;
            if (counts) {
                // Logs only when the visible count changes: counts of 3, 3, 4 give two lines.
                if (!last_logged || *last_logged != counts->second) {
                    log_count(counts->first, counts->second, *copied, last_generation);
                    last_logged = counts->second;
                }
                // Stored only after a listing that diffed, so a later tick may skip when neither
                // count nor range moved.
                listed_state = ListedState { changes, *copied };
            }
        }
        if (!copied)
            co_return Failure { copied.error() };

        if (!events.empty()) {
            idle_ticks = 0;
            for (const auto& event : events) {
                // A refused send means nobody takes events any more, which ends the watch as a
                // success.
                if (!on_event->send(to_json(event))) {
                    platform::log::info(LOG_TARGET, "Watch ended: channel closed while emitting");
                    co_return Result<void> {};
                }
            }
            continue;
        }
        // With the defaults, 20 quiet ticks of 250 ms give one heartbeat per 5 seconds of silence;
        // any sent event restarts the count.
        if (++idle_ticks < options.heartbeat_idle_ticks)
            continue;
        idle_ticks = 0;
        if (!on_event->send(to_json(Heartbeat { last_generation }))) {
            platform::log::info(LOG_TARGET, "Watch ended: channel closed on heartbeat");
            co_return Result<void> {};
        }
    }
}

}
