/*
 * Tests the watch-devices command from its JSON events up: to_json for each event kind, diff_tick
 * turning a service list into upserts and removals against a Snapshot it updates, retain_in_range
 * filtering by an IPv4 range, and the watch_stream and watch_devices coroutines. The Watch fixture
 * bundles the fake channel, ServiceRegistry, DiscoveryGeneration and ScanRange those coroutines
 * read. A script coroutine runs beside the watch on the same io_context, changing the registry,
 * generation or range and waiting for messages while the watch polls and sends. The watch ends
 * with success when the channel refuses a message, and with an error when it meets a poisoned
 * lock; log lines under LOG_TARGET record each summary and the end reason.
 */
#include "commands/watch_devices.hpp"
#include "platform/log/log.hpp"
#include "support/discovery_fakes.hpp"
#include "support/discovery_fakes_channel.hpp"
#include "support/poison.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <functional>

using namespace velto_finder_lib;
using namespace velto_finder_lib::commands::watch_devices;
using namespace std::chrono_literals;
using platform::net::IpAddress;
using platform::net::Ipv4Range;
using platform::net::parse_ipv4;

namespace {

IpAddress v4(const char* text)
{
    // Dereferences without checking, so only literals known to parse are passed in.
    return IpAddress::v4(*parse_ipv4(text));
}

IpAddress v6_documentation()
{
    // This is an address with no IPv4 form, for services that can never fall inside an IPv4 range.
    return IpAddress::v6({ 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 });
}

IpAddress v4_mapped(std::uint8_t last)
{
    // Bytes 10 and 11 are 0xff and the last four are 192, 0, 2 and last, which makes an
    // IPv4-mapped IPv6 address; retain_in_range does not count it as IPv4.
    return IpAddress::v6({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, last });
}

DiscoveredService device(const std::string& label, std::vector<IpAddress> addresses = {}, models::service::TxtMap txt = {})
{
    // The id is the label followed by the service type, the form used by the removed events and by
    // remove_service.
    DiscoveredService service(label + "._kiv._tcp.local.", label, "_kiv._tcp.local.");
    service.hostname = label + ".local";
    service.addresses = std::move(addresses);
    service.txt_records = std::move(txt);
    service.port = 49502;
    return service;
}

std::string upsert_json(std::uint64_t generation, const DiscoveredService& service)
{
    // Builds the exact JSON expected for one event, so tests compare whole strings.
    return to_json(Upsert { generation, service });
}

std::string removed_json(std::uint64_t generation, const std::string& id)
{
    return to_json(Removed { generation, id });
}

std::vector<std::string> as_json(const std::vector<WatchEvent>& events)
{
    std::vector<std::string> out;
    for (const auto& event : events)
        out.push_back(to_json(event));
    return out;
}

}

TEST(WatchEvent, JsonOfEveryKind)
{
    auto service = device("Lab-7", { v4("192.0.2.7") }, { { "api_port", "8080" } });
    service.port = 8080;
    EXPECT_EQ(to_json(Upsert { 3, service }),
        R"({"type":"upsert","generation":3,"service":{"id":"Lab-7._kiv._tcp.local.","name":"Lab-7","service_type":"_kiv._tcp.local.","hostname":"Lab-7.local","addresses":["192.0.2.7"],"port":8080,"txt_records":{"api_port":"8080"}}})");
    // The largest 64-bit generation is printed in full; in the id, the quote, backslash and
    // newline are escaped and the invalid byte 0xff becomes U+FFFD, whose UTF-8 bytes the middle
    // literal holds.
    EXPECT_EQ(to_json(Removed { 18446744073709551615u, "a\"b\\c\n\xff." }),
        R"({"type":"removed","generation":18446744073709551615,"id":"a\"b\\c\n)"
        "\xef\xbf\xbd"
        R"(."})");
    EXPECT_EQ(to_json(Heartbeat { 0 }), R"({"type":"heartbeat","generation":0})");
}

TEST(DiffTick, SendsChangesOnceAndRemovalsAfterUpserts)
{
    auto a = device("a", { v4("192.0.2.1"), v4("192.0.2.2") }, { { "k", "1" }, { "m", "2" } });
    auto b = device("b", { v4("192.0.2.3") });
    auto c = device("c");
    Snapshot snapshot;

    // The first tick sends an upsert for every service, in input order, and records each in
    // snapshot.
    EXPECT_EQ(as_json(diff_tick(snapshot, 1, { a, b, c })),
        (std::vector { upsert_json(1, a), upsert_json(1, b), upsert_json(1, c) }));
    // Services are matched by id and content, whatever their position in the list.
    EXPECT_TRUE(diff_tick(snapshot, 1, { c, a, b }).empty()) << "order of listing is no change";

    auto a_reordered = a;
    // Swapped addresses are reported as a change, so address order counts while list order does
    // not.
    std::swap(a_reordered.addresses[0], a_reordered.addresses[1]);
    auto b_txt = b;
    b_txt.txt_records["status"] = "online";
    EXPECT_EQ(as_json(diff_tick(snapshot, 2, { a_reordered, b_txt, c })),
        (std::vector { upsert_json(2, a_reordered), upsert_json(2, b_txt) }));

    auto d = device("d");
    // d is new, b_txt is unchanged, and a and c are gone; the upsert comes first and the two
    // removals follow in no fixed order between themselves, hence the sort.
    auto events = as_json(diff_tick(snapshot, 2, { d, b_txt }));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], upsert_json(2, d));
    std::sort(events.begin() + 1, events.end());
    EXPECT_EQ(events[1], removed_json(2, a.id));
    EXPECT_EQ(events[2], removed_json(2, c.id));
    // The same list again sends nothing; the snapshot now holds only d and b_txt.
    EXPECT_TRUE(diff_tick(snapshot, 2, { d, b_txt }).empty());
    EXPECT_EQ(snapshot.size(), 2u);
}

TEST(RetainInRange, KeepsServicesWithAnIpv4AddressInside)
{
    auto inside = device("inside", { v6_documentation(), v4("192.0.2.20") });
    auto low_edge = device("low", { v4("192.0.2.10") });
    auto high_edge = device("high", { v4("192.0.2.30") });
    auto outside = device("outside", { v4("192.0.2.9"), v4("192.0.2.31") });
    auto only_v6 = device("v6", { v6_documentation() });
    auto mapped = device("mapped", { v4_mapped(20) });
    auto none = device("none");
    // Both bounds are inclusive, and a service is kept if any IPv4 address lies inside: inside
    // passes on its second address, while outside has one address just past each end. Services
    // that are v6-only, mapped or without addresses are dropped, and the kept ones stay in input
    // order.
    auto kept = retain_in_range({ inside, low_edge, outside, only_v6, mapped, none, high_edge }, *parse_ipv4("192.0.2.10"),
        *parse_ipv4("192.0.2.30"));
    EXPECT_EQ(kept, (std::vector { inside, low_edge, high_edge }));
}

namespace {

// Holds the shared state watch_stream reads and records its outcome; result stays empty until the
// watch coroutine completes.
struct Watch {
    asio::io_context context;
    std::shared_ptr<fakes::Channel> channel = std::make_shared<fakes::Channel>();
    service::registry::ServiceRegistry registry;
    DiscoveryGeneration generation;
    ScanRange range;
    std::optional<Result<void>> result;

    // Runs the watch and `script` side by side until the watch ends.
    void run(WatchOptions options, std::function<asio::awaitable<void>(Watch&)> script)
    {
        // The completion handler ignores the exception pointer and stores the outcome; tests
        // assert result is set to know the watch actually ended within the run.
        asio::co_spawn(context, watch_stream(channel, registry, generation, range, options),
            [this](std::exception_ptr, Result<void> outcome) { result = std::move(outcome); });
        asio::co_spawn(context, script(*this), asio::detached);
        // run_for bounds the whole exchange at 20 s, so a watch that never ends leaves result
        // empty instead of hanging.
        context.run_for(20s);
    }

    // Waits until the channel holds `count` messages (bounded, so a fault fails instead of hanging).
    asio::awaitable<void> until_messages(std::size_t count)
    {
        asio::steady_timer timer(context);
        // This waits at most 2000 times 2 ms, about 4 s, and stops early once the watch has ended,
        // since no further messages can come.
        for (int i = 0; i < 2000 && channel->messages().size() < count && !result; ++i) {
            timer.expires_after(2ms);
            co_await timer.async_wait(asio::use_awaitable);
        }
    }
};

// Polls every 2 ms; the second field is what a heartbeat waits on: 5 lets heartbeats through in
// the heartbeat test, while 200 below keeps them out.
constexpr WatchOptions fast { 2ms, 5 };
// Long enough that no heartbeat falls between a change and the poll that sees it.
constexpr WatchOptions fast_without_heartbeat { 2ms, 200 };

}

TEST(WatchStream, StreamsUpsertsRemovalsAndRestartsOnANewGeneration)
{
    Watch watch;
    auto a = device("a", { v4("192.0.2.1") });
    auto b = device("b", { v4("198.51.100.1") });
    auto c = device("c", { v6_documentation() });
    for (const auto& service : { a, b, c })
        ASSERT_TRUE(watch.registry.add_service(service));
    auto b_changed = b;
    b_changed.txt_records["fw"] = "2.0";
    std::vector<std::string> after_range;

    platform::log::Capture capture;
    // Message count: 3 upserts at generation 0; b_changed makes 4; the refresh adds a under
    // generation 1 for 5; b_changed and c bring 7; narrowing the range keeps only a, so b and c
    // are removed for 9.
    watch.run(fast_without_heartbeat, [&](Watch& w) -> asio::awaitable<void> {
        co_await w.until_messages(3);
        EXPECT_TRUE(w.registry.add_service(b_changed));
        co_await w.until_messages(4);
        EXPECT_EQ(w.channel->messages().back(), upsert_json(0, b_changed));

        // A refresh: no removals for the old set, everything again under the new generation.
        EXPECT_TRUE(w.registry.clear());
        EXPECT_TRUE(w.registry.add_service(a));
        w.generation.raise();
        co_await w.until_messages(5);
        EXPECT_EQ(w.channel->messages().back(), upsert_json(1, a));
        EXPECT_TRUE(w.registry.add_service(b_changed));
        EXPECT_TRUE(w.registry.add_service(c));
        co_await w.until_messages(7);

        EXPECT_TRUE(w.range.set(Ipv4Range { *parse_ipv4("192.0.2.0"), *parse_ipv4("192.0.2.255") }));
        co_await w.until_messages(9);
        w.channel->close();
    });

    ASSERT_TRUE(watch.result);
    EXPECT_TRUE(*watch.result);
    auto messages = watch.channel->messages();
    ASSERT_EQ(messages.size(), 9u);
    // Upserts within one tick may come in any order, so both sides are sorted before comparing.
    std::vector<std::string> first(messages.begin(), messages.begin() + 3);
    std::sort(first.begin(), first.end());
    std::vector<std::string> expected_first { upsert_json(0, a), upsert_json(0, b), upsert_json(0, c) };
    std::sort(expected_first.begin(), expected_first.end());
    EXPECT_EQ(first, expected_first);
    std::vector<std::string> removed(messages.begin() + 7, messages.end());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector { removed_json(1, b.id), removed_json(1, c.id) }));
    for (const auto& message : messages)
        EXPECT_EQ(message.find("heartbeat"), std::string::npos);

    // A summary is logged for each new generation and each range change; the last line gives the
    // end reason: the close was found when the next heartbeat was due.
    auto lines = capture.lines_of(LOG_TARGET);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], " INFO Watch: 3 discovered, no range set (generation 0)");
    EXPECT_EQ(lines[1], " INFO Watch: 1 discovered, no range set (generation 1)");
    EXPECT_EQ(lines.back(), " INFO Watch ended: channel closed on heartbeat");
    EXPECT_NE(std::find(lines.begin(), lines.end(), " INFO Watch: 3 discovered, 1 within 192.0.2.0..=192.0.2.255 (generation 1)"),
        lines.end());
}

TEST(WatchStream, HeartbeatAfterQuietTicksAndEndOnRefusedDelivery)
{
    Watch watch;
    platform::log::Capture capture;
    watch.run(fast, [&](Watch& w) -> asio::awaitable<void> {
        // With an empty registry, quiet polls produce two heartbeats at generation 0 first; then a
        // and b become the third and fourth messages.
        co_await w.until_messages(2);
        EXPECT_TRUE(w.registry.add_service(device("a")));
        EXPECT_TRUE(w.registry.add_service(device("b")));
        co_await w.until_messages(4);
        // The close comes before c and d are added, so their tick is the first to meet a closed
        // channel, and the watch still ends with success.
        w.channel->close();
        EXPECT_TRUE(w.registry.add_service(device("c")));
        EXPECT_TRUE(w.registry.add_service(device("d")));
    });
    ASSERT_TRUE(watch.result);
    EXPECT_TRUE(*watch.result);
    auto messages = watch.channel->messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], R"({"type":"heartbeat","generation":0})");
    EXPECT_EQ(messages[1], R"({"type":"heartbeat","generation":0})");
    // The refused upsert ends the tick: its second message is never tried.
    EXPECT_EQ(watch.channel->attempts(), 5u);
    auto lines = capture.lines_of(LOG_TARGET);
    EXPECT_EQ(lines.front(), " INFO Watch: 0 discovered, no range set (generation 0)");
    EXPECT_EQ(lines.back(), " INFO Watch ended: channel closed while emitting");
}

TEST(WatchStream, PoisonedRegistryOrRangeEndsWithTheirText)
{
    // Runs once poisoning the registry and once poisoning the range, each with a fresh Watch; the
    // registry error carries its lock-acquisition prefix, while the range error is the bare poison
    // text.
    for (bool poison_registry : { true, false }) {
        Watch watch;
        ASSERT_TRUE(watch.registry.add_service(device("a")));
        watch.run(fast, [&](Watch& w) -> asio::awaitable<void> {
            // The first upsert shows the watch is streaming before the lock is poisoned.
            co_await w.until_messages(1);
            // Poisoning changes nothing the change count sees; the watch must still notice.
            if (poison_registry)
                velto_tests::poison(w.registry);
            else
                velto_tests::poison(w.range);
        });
        ASSERT_TRUE(watch.result);
        ASSERT_FALSE(*watch.result);
        EXPECT_EQ(watch.result->error().message(),
            poison_registry ? "Failed to acquire services lock: poisoned lock: another task failed inside"
                            : "poisoned lock: another task failed inside");
    }
}

TEST(WatchDevices, StartsAStoppedBrowseOnlyAndReportsStartFailures)
{
    platform::runtime::PoisonMutex<fakes::BrowseClient> client;
    EXPECT_TRUE(ensure_browsing(client));
    // The second call finds the fake already running and does not start it again, so starts stays
    // at 1.
    EXPECT_TRUE(ensure_browsing(client));
    EXPECT_EQ((*client.lock())->starts, 1);

    (*client.lock())->running = false;
    (*client.lock())->start_error = "Failed to create mDNS daemon: no socket";
    // With running cleared and start_error set, the error text comes back unchanged and the client
    // stays stopped.
    auto failed = ensure_browsing(client);
    EXPECT_EQ(failed.error().message(), "Failed to create mDNS daemon: no socket");
    EXPECT_FALSE((*client.lock())->running);

    // A poisoned client makes watch_devices fail with the poison text, within 5 s of running.
    velto_tests::poison(client);
    Watch watch;
    asio::co_spawn(watch.context, watch_devices(watch.channel, client, watch.registry, watch.generation, watch.range),
        [&](std::exception_ptr, Result<void> outcome) { watch.result = std::move(outcome); });
    watch.context.run_for(5s);
    ASSERT_TRUE(watch.result);
    EXPECT_EQ(watch.result->error().message(), "poisoned lock: another task failed inside");
}

TEST(WatchDevices, RealTimingThreeUpsertsThenHeartbeat)
{
    platform::runtime::PoisonMutex<fakes::BrowseClient> client;
    Watch watch;
    // This channel accepts four messages, as the counts below show; the next attempt is refused,
    // which ends the watch successfully.
    watch.channel = std::make_shared<fakes::Channel>(4);
    for (const char* label : { "a", "b", "c" })
        ASSERT_TRUE(watch.registry.add_service(device(label)));
    asio::co_spawn(watch.context, watch_devices(watch.channel, client, watch.registry, watch.generation, watch.range),
        [&](std::exception_ptr, Result<void> outcome) { watch.result = std::move(outcome); });
    // Default timing applies here, so the run takes real waiting, up to the 20 s bound.
    watch.context.run_for(20s);
    ASSERT_TRUE(watch.result);
    EXPECT_TRUE(*watch.result);
    EXPECT_TRUE((*client.lock())->running);
    auto messages = watch.channel->messages();
    ASSERT_EQ(messages.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(messages[i].rfind(R"({"type":"upsert","generation":0,)", 0), 0u);
    EXPECT_EQ(messages[3], R"({"type":"heartbeat","generation":0})");
    // The second heartbeat was refused.
    EXPECT_EQ(watch.channel->attempts(), 5u);
}

TEST(RegistryForWatch, ChangeCountMovesOnEveryWriteAndInPlaceReadSeesAll)
{
    service::registry::ServiceRegistry registry;
    auto count = registry.change_count();
    // Reports whether change_count moved since the previous call and resets the baseline, so each
    // check sees only the writes made since the last one.
    auto moved = [&] {
        auto now = registry.change_count();
        bool changed = now != count;
        count = now;
        return changed;
    };
    ASSERT_TRUE(registry.add_service(device("a")));
    EXPECT_TRUE(moved());
    // Adding an identical service again still counts as a write.
    ASSERT_TRUE(registry.add_service(device("a")));
    EXPECT_TRUE(moved());
    // Removing an unknown id returns false and leaves the count where it was.
    EXPECT_FALSE(*registry.remove_service("missing."));
    EXPECT_FALSE(moved());
    ASSERT_TRUE(registry.add_service(device("b")));
    // One check follows both the add and the remove, so it shows the count moved, not by how much.
    EXPECT_TRUE(*registry.remove_service("b._kiv._tcp.local."));
    EXPECT_TRUE(moved());
    std::vector<std::string> seen;
    // The callback receives pointers to the stored services; only a remains after b's removal.
    ASSERT_TRUE(registry.read_services([&](const std::vector<const DiscoveredService*>& services) {
        for (const auto* service : services)
            seen.push_back(service->id);
    }));
    EXPECT_EQ(seen, std::vector<std::string> { "a._kiv._tcp.local." });
    ASSERT_TRUE(registry.clear());
    EXPECT_TRUE(moved());

    velto_tests::poison(registry);
    EXPECT_TRUE(registry.is_poisoned());
    // While the registry is poisoned the callback must not run; the FAIL inside it would flag any
    // call.
    auto read = registry.read_services([](const auto&) { FAIL() << "read while poisoned"; });
    EXPECT_EQ(read.error().message(), "Failed to acquire services lock: poisoned lock: another task failed inside");
}
