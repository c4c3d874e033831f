/*
 * Checks the unicast scan and the sweep that records its answers, with FakeQueries in place of the
 * network. FakeQueries decides per address and attempt whether a query answers, lets answers and
 * refusals finish on the next turn of the context while silence waits out the full timeout, and
 * records the ask order and how many were in flight. run_scan and Sweep::run each drive one scan
 * on a private io_context for at most 30 seconds. The sweep tests compare emitted events, log
 * lines and registry contents, including when the discovery generation is raised under a running
 * sweep.
 */
#include "commands/refresh_devices.hpp"
#include "commands/reset_discovery.hpp"
#include "mdns/unicast_scan.hpp"
#include "platform/log/log.hpp"
#include "support/discovery_fakes.hpp"
#include "support/poison.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <thread>

using namespace velto_finder_lib;
using namespace std::chrono_literals;
using mdns::unicast::DiscoveredService;
using mdns::unicast::Found;
using mdns::unicast::Progress;
using mdns::unicast::ScanEvent;
using mdns::unicast::ScanOptions;
using platform::net::IpAddress;
using platform::net::Ipv4Range;

namespace {

using fakes::ip;

// Stands in for the network: per address, whether each attempt answers.
struct FakeQueries {
    // Index i says whether attempt i answers; a missing address or attempt stays silent.
    std::map<std::uint32_t, std::vector<bool>> answers;
    // Addresses whose silence is a refusal: they end at once instead of at the timeout.
    std::map<std::uint32_t, bool> refused;
    // Instance label per address, letting two addresses answer as the same service; others get
    // dev- followed by the address.
    std::map<std::uint32_t, std::string> instance;
    // Runs synchronously inside ask, before the query waits, so a test can act while that query is
    // in flight.
    std::function<void(std::uint32_t)> on_ask;
    // Every ask in order, retries included; its count per address gives the attempt number.
    std::vector<std::uint32_t> asked;
    int in_flight { 0 };
    int most_in_flight { 0 };
    // Queries whose wait ended with an error, as a cancelled wait does, rather than by expiring.
    int abandoned { 0 };

    mdns::unicast::QueryFn fn()
    {
        return [this](IpAddress address, std::chrono::milliseconds timeout) { return ask(address, timeout); };
    }

    asio::awaitable<std::optional<DiscoveredService>> ask(IpAddress address, std::chrono::milliseconds timeout)
    {
        auto number = address.v4_number();
        // Counted before this ask is recorded, so the first ask of an address is attempt 0.
        auto attempt = std::count(asked.begin(), asked.end(), number);
        asked.push_back(number);
        if (on_ask)
            on_ask(number);
        // operator[] adds an empty plan for an unknown address, which makes it silent;
        // refused[number] below likewise reads false for an address never set.
        const auto& plan = answers[number];
        bool answers_now = std::size_t(attempt) < plan.size() && plan[attempt];
        ++in_flight;
        most_in_flight = std::max(most_in_flight, in_flight);
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Even a zero delay goes through async_wait, so an answer or refusal completes on a later
        // turn of the context, never inside the call.
        timer.expires_after(answers_now || refused[number] ? 0ms : timeout);
        auto [error] = co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        --in_flight;
        if (error) {
            ++abandoned;
            co_return std::nullopt;
        }
        if (!answers_now)
            co_return std::nullopt;
        auto label = instance.contains(number) ? instance[number] : "dev-" + address.to_string();
        DiscoveredService service(label + "._kiv._tcp.local.", label, "_kiv._tcp.local.");
        service.addresses = { address };
        service.port = 49502;
        co_return service;
    }
};

struct Scan {
    std::vector<Progress> progress;
    std::vector<std::string> found;
};

Scan run_scan(FakeQueries& queries, std::vector<Ipv4Range> ranges, ScanOptions options, std::function<bool()> cancelled = [] { return false; })
{
    asio::io_context context;
    Scan scan;
    // Found events give the answering address; every other event is taken as Progress.
    auto sink = [&](ScanEvent event) {
        if (auto* found = std::get_if<Found>(&event))
            scan.found.push_back(found->service.addresses.at(0).to_string());
        else
            scan.progress.push_back(std::get<Progress>(event));
    };
    asio::co_spawn(context, mdns::unicast::scan_ranges(ranges, options, cancelled, sink, queries.fn()), asio::detached);
    context.run_for(30s);
    return scan;
}

// Two durations, a concurrency of 128 and 2 passes, the same layout the retry test fills in.
constexpr ScanOptions quick { 40ms, 20ms, 128, 2 };

}

TEST(ScanRanges, ProgressCountsTheQueriesStillToCome)
{
    // a2 and a4 answer at once, a1 and a3 stay silent; a3 answers the second time.
    FakeQueries queries;
    const auto a1 = ip("192.0.2.1");
    queries.answers[a1 + 1] = { true };
    queries.answers[a1 + 2] = { false, true };
    queries.answers[a1 + 3] = { true };
    auto scan = run_scan(queries, { { a1, a1 + 3 } }, quick);
    // Four addresses in two passes make 8 possible queries. a2 answering removes its retry (1, 7),
    // a4 likewise (2, 6); the silences of a1 and a3 bring 3 and 4; in the second pass a3 answers
    // at once (5, 6) and a1 times out again (6, 6).
    EXPECT_EQ(scan.progress, (std::vector<Progress> { { 1, 7 }, { 2, 6 }, { 3, 6 }, { 4, 6 }, { 5, 6 }, { 6, 6 } }));
    EXPECT_EQ(scan.found, (std::vector<std::string> { "192.0.2.2", "192.0.2.4", "192.0.2.3" }));
}

TEST(ScanRanges, AllAnswerOrNoneAnswer)
{
    const std::uint32_t n = 5;
    const auto base = ip("198.18.0.1");
    for (bool all_answer : { true, false }) {
        FakeQueries queries;
        for (std::uint32_t i = 0; i < n; ++i)
            queries.answers[base + i] = { all_answer, all_answer };
        auto scan = run_scan(queries, { { base, base + n - 1 } }, quick);
        std::vector<Progress> expected;
        // With every address answering, each answer cancels its retry, so after d answers the
        // total is 2n − d; with none answering it stays 2n.
        for (std::uint32_t done = 1; done <= (all_answer ? n : 2 * n); ++done)
            expected.push_back({ done, all_answer ? 2 * n - done : 2 * n });
        EXPECT_EQ(scan.progress, expected);
        EXPECT_EQ(scan.found.size(), all_answer ? n : 0u);
        EXPECT_EQ(queries.asked.size(), all_answer ? n : 2 * n);
    }
}

TEST(ScanRanges, RetriesAscendingAndWithinTheConcurrencyBound)
{
    struct Case {
        std::size_t concurrency;
        std::uint32_t passes;
        std::uint32_t count;
        int most_in_flight;
        std::size_t asked;
    };
    const auto base = ip("198.18.1.0");
    // A concurrency of 0 still runs one query at a time and 0 passes still asks each address once;
    // 3 passes over 4 addresses ask 12 times.
    for (const auto& c : std::vector<Case> { { 128, 2, 300, 128, 600 }, { 0, 2, 3, 1, 6 }, { 7, 0, 300, 7, 300 }, { 2, 3, 4, 2, 12 } }) {
        FakeQueries queries;
        const auto count = c.count;
        // The highest addresses refuse at once, so their silences come first.
        for (std::uint32_t i = count / 2; i < count; ++i)
            queries.refused[base + i] = true;
        auto scan = run_scan(queries, { { base, base + count - 1 } }, { 20ms, 10ms, c.concurrency, c.passes });
        EXPECT_EQ(queries.most_in_flight, c.most_in_flight) << c.concurrency;
        EXPECT_EQ(queries.asked.size(), c.asked) << c.concurrency;
        EXPECT_EQ(scan.progress.back(), (Progress { std::uint32_t(c.asked), std::uint32_t(c.asked) }));
        // Each block of count asks is one pass, and each pass asks in ascending order even though
        // the refusing upper half finishes first.
        for (std::size_t pass_start = 0; pass_start < queries.asked.size(); pass_start += count)
            EXPECT_TRUE(std::is_sorted(queries.asked.begin() + pass_start, queries.asked.begin() + pass_start + count));
    }
}

TEST(ScanRanges, CancellationDropsTheResultAndAbandonsTheRest)
{
    FakeQueries queries;
    const auto base = ip("198.18.2.0");
    queries.answers[base + 1] = { true };
    queries.refused[base + 2] = true;
    int tests = 0;
    // Ten addresses in two passes make 20 queries, four at a time, with 5-second timeouts;
    // cancelled is true on its second call.
    auto scan = run_scan(queries, { { base, base + 9 } }, { 5s, 5s, 4, 2 }, [&] { return ++tests == 2; });
    // The answer of base + 1 finishes first and counts; the refusal of base + 2 is the cancelled one.
    EXPECT_EQ(scan.found, (std::vector<std::string> { "198.18.2.1" }));
    EXPECT_EQ(scan.progress, (std::vector<Progress> { { 1, 19 } }));
    EXPECT_EQ(queries.in_flight, 0);
    // The first four asks are base to base + 3; base + 1 answers, giving (1, 19) and freeing a
    // slot for base + 4, the fifth ask. Cancellation comes with the refusal of base + 2, so base,
    // base + 3 and base + 4 are abandoned.
    EXPECT_EQ(queries.abandoned, 3);
    EXPECT_EQ(queries.asked.size(), 5u);
}

TEST(ScanRanges, EmptyHostListRunsNothing)
{
    FakeQueries queries;
    // No addresses means no progress event at all, not even one with a total of 0.
    auto scan = run_scan(queries, {}, quick);
    EXPECT_TRUE(scan.progress.empty());
    EXPECT_TRUE(queries.asked.empty());
}

namespace {

using commands::refresh_devices::DiscoveryGeneration;
using commands::refresh_devices::ServiceRegistry;

struct Sweep {
    std::shared_ptr<fakes::Emitter> emitter = std::make_shared<fakes::Emitter>();
    ServiceRegistry registry;
    DiscoveryGeneration generation;
    FakeQueries queries;

    // `before_first_run` happens after the sweep was handed over and before its task first runs.
    void run(std::vector<Ipv4Range> ranges, const std::function<void()>& before_first_run = {})
    {
        asio::io_context context;
        // The sweep takes the generation this raise returns as its own, so any later raise
        // supersedes it.
        auto own = generation.raise();
        asio::co_spawn(context, commands::refresh_devices::sweep(emitter, ranges, registry, generation, own, queries.fn()),
            asio::detached);
        // co_spawn only queues the task; it first runs inside run_for, so this hook sees the sweep
        // handed over but not started.
        if (before_first_run)
            before_first_run();
        context.run_for(30s);
    }
};

}

TEST(Sweep, ReportsEveryQueryAndRecordsAnswers)
{
    Sweep sweep;
    const auto base = ip("198.18.3.1");
    sweep.queries.refused = { { base, true }, { base + 2, true } };
    sweep.queries.answers[base + 1] = { true };
    platform::log::Capture capture;
    sweep.run({ { base, base + 2 } });

    // Three addresses in two passes make 6. base refuses (1, 6), base + 1 answers and drops its
    // retry (2, 5), base + 2 refuses (3, 5), and the second pass repeats both refusals;
    // scan-finished carries the 1 device found.
    const std::vector<std::pair<std::string, std::string>> expected = {
        { "scan-started", "null" },
        { "scan-progress", R"({"done":1,"total":6})" },
        { "scan-progress", R"({"done":2,"total":5})" },
        { "scan-progress", R"({"done":3,"total":5})" },
        { "scan-progress", R"({"done":4,"total":5})" },
        { "scan-progress", R"({"done":5,"total":5})" },
        { "scan-finished", "1" },
    };
    EXPECT_EQ(sweep.emitter->events(), expected);
    EXPECT_EQ(capture.lines_of(commands::refresh_devices::LOG_TARGET),
        (std::vector<std::string> { " INFO Sweeping [(198.18.3.1, 198.18.3.3)] by unicast; no local interface reaches them",
            " INFO Sweep of [(198.18.3.1, 198.18.3.3)] found 1 device(s)" }));
    auto services = sweep.registry.list_all_services();
    ASSERT_EQ(services->size(), 1u);
    EXPECT_EQ((*services)[0].addresses, (std::vector { IpAddress::v4(base + 1) }));
}

TEST(Sweep, CountsEveryAnswerEvenWhenTheRegistryKeepsOneOrNone)
{
    for (bool poisoned : { false, true }) {
        Sweep sweep;
        const auto base = ip("198.18.4.1");
        sweep.queries.answers = { { base, { true } }, { base + 1, { true } } };
        // Both answers use the instance twin, so the registry ends with one entry holding the
        // later address, while the finished count stays 2.
        sweep.queries.instance = { { base, "twin" }, { base + 1, "twin" } };
        if (poisoned)
            velto_tests::poison(sweep.registry);
        platform::log::Capture capture;
        sweep.run({ { base, base + 1 } });
        EXPECT_EQ(sweep.emitter->payloads_of("scan-finished"), std::vector<std::string> { "2" });
        auto warnings = capture.lines_of(commands::refresh_devices::LOG_TARGET);
        std::erase_if(warnings, [](const std::string& line) { return line.rfind(" WARN", 0) != 0; });
        // With the registry poisoned each answer fails to be recorded and is logged, yet both
        // still count.
        if (poisoned) {
            EXPECT_EQ(warnings, std::vector<std::string>(2,
                " WARN Failed to record swept service: Failed to acquire services lock: poisoned lock: another task failed inside"));
            continue;
        }
        EXPECT_TRUE(warnings.empty());
        auto services = sweep.registry.list_all_services();
        ASSERT_EQ(services->size(), 1u);
        EXPECT_EQ((*services)[0].addresses, (std::vector { IpAddress::v4(base + 1) }));
    }
}

// The fake answers for every address; nothing is sent anywhere.
TEST(Sweep, AnswersFromAddressesNoDeviceCanHaveListNothing)
{
    Sweep sweep;
    const auto device = ip("198.18.5.1");
    for (auto address : { ip("127.0.0.1"), ip("224.0.0.251"), ip("255.255.255.255"), device })
        sweep.queries.answers[address] = { true, true };
    platform::log::Capture capture;
    sweep.run({ { ip("127.0.0.1"), ip("127.0.0.1") }, { ip("224.0.0.251"), ip("224.0.0.251") },
        { ip("255.255.255.255"), ip("255.255.255.255") }, { device, device } });

    // Only the device counts; the answers from the loopback, multicast and broadcast addresses are
    // dropped, each with a DEBUG line.
    EXPECT_EQ(sweep.emitter->payloads_of("scan-finished"), std::vector<std::string> { "1" });
    auto services = sweep.registry.list_all_services();
    ASSERT_EQ(services->size(), 1u);
    EXPECT_EQ((*services)[0].addresses, (std::vector { IpAddress::v4(device) }));
    auto lines = capture.lines_of(commands::refresh_devices::LOG_TARGET);
    std::erase_if(lines, [](const std::string& line) { return line.rfind("DEBUG", 0) != 0; });
    // Sorted so the check does not depend on the order in which answers arrive.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
        (std::vector<std::string> {
            "DEBUG Addresses of 'dev-127.0.0.1._kiv._tcp.local.' that no device can have dropped: 127.0.0.1",
            "DEBUG Addresses of 'dev-224.0.0.251._kiv._tcp.local.' that no device can have dropped: 224.0.0.251",
            "DEBUG Addresses of 'dev-255.255.255.255._kiv._tcp.local.' that no device can have dropped: 255.255.255.255",
        }));
}

TEST(Sweep, SupersededSweepStopsWithoutItsClosingEvent)
{
    // The generation moves while queries are in flight, or after the last one finished.
    for (bool after_last : { false, true }) {
        Sweep sweep;
        const auto base = ip("198.18.5.0");
        // Eight refusing addresses in two passes make 16 queries, none of them waiting for a
        // timeout.
        for (std::uint32_t i = 0; i < 8; ++i)
            sweep.queries.refused[base + i] = true;
        const std::string last_seen = after_last ? R"({"done":16,"total":16})" : R"({"done":3,"total":16})";
        // The raise happens inside the emitter, right after the chosen progress event: the third,
        // with queries still in flight, or the sixteenth, after the last ended but before
        // scan-finished.
        sweep.emitter->on_emit = [&](std::string_view event, const std::string& payload) {
            if (event == "scan-progress" && payload == last_seen)
                sweep.generation.raise();
        };
        platform::log::Capture capture;
        sweep.run({ { base, base + 7 } });
        EXPECT_TRUE(sweep.emitter->payloads_of("scan-finished").empty());
        // No progress is emitted after the one that raised the generation.
        EXPECT_EQ(sweep.emitter->payloads_of("scan-progress").size(), after_last ? 16u : 3u);
        EXPECT_EQ(sweep.queries.in_flight, 0);
        EXPECT_EQ(capture.lines_of(commands::refresh_devices::LOG_TARGET).back(),
            " INFO Sweep of generation 1 superseded; dropping its results");
    }
}

TEST(Sweep, ASweepSupersededBeforeItFirstRunsAnnouncesNothing)
{
    Sweep sweep;
    const auto base = ip("198.18.6.1");
    sweep.queries.answers[base] = { true };
    platform::log::Capture capture;
    // A second refresh comes before the first one's task gets a thread.
    sweep.run({ { base, base } }, [&] { sweep.generation.raise(); });
    // Superseded before its first step, the sweep emits not even scan-started and asks nothing.
    EXPECT_TRUE(sweep.emitter->events().empty());
    EXPECT_TRUE(sweep.queries.asked.empty());
    EXPECT_EQ(capture.lines_of(commands::refresh_devices::LOG_TARGET),
        std::vector<std::string> { " INFO Sweep of generation 1 superseded; dropping its results" });
}

namespace {

// A browse client whose start can be held, keeping a reset between emptying
// the registry and raising the generation.
struct HeldClient : fakes::BrowseClient {
    std::function<void()> on_start;

    // on_start runs before the base start, when the reset has already emptied the registry but not
    // yet raised the generation.
    platform::runtime::Result<void> start_discovery()
    {
        if (on_start)
            on_start();
        return BrowseClient::start_discovery();
    }
};

}

TEST(Sweep, AnAnswerArrivingWhileANewerResetRunsNeverReachesTheRegistry)
{
    Sweep sweep;
    const auto base = ip("198.18.7.1");
    sweep.queries.answers[base] = { true };
    platform::runtime::PoisonMutex<HeldClient> client;
    std::promise<void> inside, release;
    auto released = release.get_future().share();
    (*client.lock())->on_start = [&] {
        inside.set_value();
        // Held until the sweep has run, or for a bounded time if the sweep waits on the reset.
        released.wait_for(500ms);
    };
    std::thread reset;
    // The query is asked, then the reset starts and has emptied the registry when the answer comes.
    sweep.queries.on_ask = [&](std::uint32_t) {
        // The reset thread stops the browse, empties the registry and then sits in the held start,
        // leaving the generation at 1.
        reset = std::thread([&] { (void)commands::reset_discovery::do_reset(client, sweep.registry, sweep.generation); });
        // The future of inside can be taken only once, which holds since the single address
        // answers on its first ask; waiting here keeps the query from finishing until the registry
        // is empty.
        inside.get_future().wait_for(10s);
    };
    platform::log::Capture capture;
    sweep.run({ { base, base } });
    // Releases the held start only after the sweep has finished, then waits for the reset to raise
    // the generation to 2.
    release.set_value();
    reset.join();

    // The answer arrived while the reset was held, yet the registry stays empty and no progress or
    // finish event went out.
    EXPECT_EQ(sweep.generation.current(), 2u);
    EXPECT_TRUE(sweep.registry.list_all_services()->empty());
    // Neither its progress nor its end reach the page.
    EXPECT_EQ(sweep.emitter->events(), (std::vector<std::pair<std::string, std::string>> { { "scan-started", "null" } }));
    EXPECT_EQ(capture.lines_of(commands::refresh_devices::LOG_TARGET).back(),
        " INFO Sweep of generation 1 superseded; dropping its results");
}
