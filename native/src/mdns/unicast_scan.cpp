/*
 * Sweeps IPv4 ranges one address at a time. Each pass keeps at most `concurrency` queries in
 * flight and refills a slot as each result arrives. Hosts that gave no answer become the next
 * pass's list and are asked with the retry timeout. Results reach the pass loop through a channel,
 * all on one strand, and cancelling the pass's timer makes every waiting query give up.
 */
#include "mdns/unicast_scan.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <memory>

namespace velto_finder_lib::mdns::unicast {

namespace {

using Answer = std::optional<DiscoveredService>;
using asio::experimental::as_tuple;

// Shared by one pass and its queries; late finishers of an abandoned pass keep it alive.
struct PassState {
    // `slots` is the most queries a pass ever has outstanding, so each completion's try_send finds
    // room even after the loop stops receiving.
    PassState(const asio::any_io_executor& executor, std::size_t slots)
        : results(executor, slots)
        , abandon(executor, std::chrono::steady_clock::time_point::max())
    {
    }

    asio::experimental::channel<void(asio::error_code, std::size_t, Answer)> results;
    // Cancelling it ends every query still waiting.
    asio::steady_timer abandon;
};

// The timer is set to the far future, so it only completes when cancelled, and as_tuple turns that
// cancellation into a normal return.
asio::awaitable<void> wait_abandoned(std::shared_ptr<PassState> state)
{
    co_await state->abandon.async_wait(as_tuple(asio::use_awaitable));
}

asio::awaitable<Answer> ask(QueryFn query, std::uint32_t address, std::chrono::milliseconds timeout)
{
    try {
        // An exception from the query counts as no answer.
        co_return co_await query(IpAddress::v4(address), timeout);
    } catch (...) {
        co_return std::nullopt;
    }
}

// Both sides complete without throwing, so whichever ends first wins the race.
asio::awaitable<Answer> ask_unless_abandoned(QueryFn query, std::uint32_t address, std::chrono::milliseconds timeout,
    std::shared_ptr<PassState> state)
{
    using namespace asio::experimental::awaitable_operators;
    // When the abandon timer completes first, the || operator cancels the query still running,
    // which is why QueryFn must give up promptly.
    auto outcome = co_await (ask(std::move(query), address, timeout) || wait_abandoned(state));
    if (outcome.index() != 0)
        co_return std::nullopt;
    co_return std::get<0>(std::move(outcome));
}

std::vector<std::uint32_t> host_list(const std::vector<Ipv4Range>& ranges)
{
    std::vector<std::uint32_t> hosts;
    for (const auto& range : ranges) {
        for (std::uint64_t address = range.first; address <= range.last; ++address)
            hosts.push_back(std::uint32_t(address));
    }
    return hosts;
}

asio::awaitable<void> run_scan(std::vector<Ipv4Range> ranges, ScanOptions options, std::function<bool()> cancelled,
    std::function<void(ScanEvent)> sink, QueryFn query)
{
    auto executor = co_await asio::this_coro::executor;
    const std::uint32_t passes = std::max<std::uint32_t>(options.passes, 1);
    const std::size_t concurrency = std::max<std::size_t>(options.concurrency, 1);
    auto pending = host_list(ranges);
    std::uint32_t done = 0;

    for (std::uint32_t pass = 0; pass < passes && !pending.empty(); ++pass) {
        const std::uint32_t passes_left = passes - pass;
        auto left_in_pass = std::uint32_t(pending.size());
        std::vector<std::uint32_t> retry;
        auto timeout = pass == 0 ? options.first_timeout : options.retry_timeout;

        auto state = std::make_shared<PassState>(executor, std::min(concurrency, pending.size()));
        std::size_t next = 0;
        std::size_t in_flight = 0;
        auto start_next = [&] {
            auto index = next++;
            ++in_flight;
            asio::co_spawn(executor, ask_unless_abandoned(query, pending[index], timeout, state),
                [state, index](std::exception_ptr, Answer answer) {
                    state->results.try_send(asio::error_code {}, index, std::move(answer));
                });
        };
        while (next < pending.size() && in_flight < concurrency)
            start_next();

        while (in_flight > 0) {
            auto [error, index, answer] = co_await state->results.async_receive(as_tuple(asio::use_awaitable));
            --in_flight;
            // The result that arrived when cancellation is seen is dropped and never reaches the
            // sink.
            if (error || cancelled()) {
                state->abandon.cancel();
                co_return;
            }
            // The slot is refilled before the sink runs, so the number of queries in flight stays
            // at the limit.
            if (next < pending.size())
                start_next();

            ++done;
            --left_in_pass;
            if (answer)
                sink(Found { std::move(*answer) });
            else
                retry.push_back(pending[index]);
            // Upper bound on the number of queries. Each host still waiting in this pass may be
            // asked in every remaining pass, and each silent host in the passes after this one.
            // Example: 2 passes, 10 hosts, after 3 results with one silent gives 3 + 7×2 + 1×1 =
            // 18. In the last pass the bound equals done.
            std::uint32_t total = done + left_in_pass * passes_left + std::uint32_t(retry.size()) * (passes_left - 1);
            sink(Progress { done, total });
        }
        // Sorts retries by address, since results come back in completion order.
        std::stable_sort(retry.begin(), retry.end());
        pending = std::move(retry);
    }
}

}

asio::awaitable<void> scan_ranges(std::vector<Ipv4Range> ranges, ScanOptions options, std::function<bool()> cancelled,
    std::function<void(ScanEvent)> sink, QueryFn query)
{
    // One strand for the scan and all its queries: the sink and the
    // bookkeeping never run at the same time.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    co_await asio::co_spawn(strand,
        run_scan(std::move(ranges), options, std::move(cancelled), std::move(sink), std::move(query)),
        asio::use_awaitable);
}

}
