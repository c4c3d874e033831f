/*
 * Tests the mDNS client against a fake daemon hub. The tests cover starting and stopping
 * discovery, the task that feeds daemon events into the service registry, and how each event
 * becomes a record or a log line. handle_mdns_event filters addresses and normalises TXT entries
 * through extract_txt_records to build records. It removes records on removal events and logs
 * failures. Its lines pass through per-subject limits, so a service or sender that keeps repeating
 * gets three lines through and a summary later.
 */
#include "mdns/client.hpp"

#include "platform/log/log.hpp"
#include "platform/mdnsd/fake.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/poison.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace velto_finder_lib;
using mdns::client::MdnsClient;
using platform::mdnsd::FakeDaemonHub;
using platform::mdnsd::ScopedAddress;
using platform::mdnsd::ServiceResolved;
using platform::mdnsd::TxtProperty;
using platform::net::IpAddress;
using service::registry::ServiceRegistry;
using namespace std::chrono_literals;

namespace {

// The client's log target. Captures are filtered to it, so lines from other code cannot disturb
// the expected lists.
constexpr const char* TARGET = "velto_finder_lib::mdns::client";

// A missing value gives a key with no value at all, which differs from an empty value. A present
// value is stored as its raw bytes.
TxtProperty prop(std::string key, std::optional<std::string> value)
{
    if (!value)
        return { std::move(key), std::nullopt };
    return { std::move(key), std::vector<std::uint8_t>(value->begin(), value->end()) };
}

// The event's port 1234 and _other type do not reach the record. The tests below expect the port
// from the api_port TXT entry and the type _kiv.
ServiceResolved resolved(std::string fullname, std::vector<TxtProperty> txt,
    std::vector<ScopedAddress> addresses = { { IpAddress::v4(0xC0000207) } })
{
    ServiceResolved event;
    event.service_type = "_other._tcp.local.";
    event.fullname = std::move(fullname);
    event.hostname = "kiv-7.local";
    event.addresses = std::move(addresses);
    event.txt = std::move(txt);
    event.port = 1234;
    // Announced by the device itself.
    event.sender = event.addresses.empty() ? IpAddress::v4(0xC0000207) : event.addresses.front().address;
    return event;
}

// Events are handled on the runtime's tasks, so the tests poll: up to 500 checks 10 ms apart,
// about five seconds, then one last check.
template<typename Predicate>
bool eventually(Predicate predicate)
{
    for (int i = 0; i < 500; ++i) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return predicate();
}

std::size_t count(const ServiceRegistry& registry)
{
    return registry.list_all_services()->size();
}

// Each test gets its own runtime, fake hub, empty registry and log capture. hub->factory() makes
// the client build its daemons through the hub, whose counters the tests read.
struct ClientFixture : ::testing::Test {
    platform::runtime::Runtime runtime { 2 };
    std::shared_ptr<FakeDaemonHub> hub = FakeDaemonHub::create();
    ServiceRegistry registry;
    platform::log::Capture capture;

    // Dereferences the creation result unchecked, so every test relies on create succeeding.
    MdnsClient make_client() { return std::move(*MdnsClient::create(registry, runtime, hub->factory())); }
};

}

TEST_F(ClientFixture, StartAndStopRefuseTheirRepeats)
{
    auto client = make_client();
    EXPECT_FALSE(client.is_running());
    EXPECT_EQ(hub->created(), 0);

    // The first start creates one daemon and browses only the _kiv type.
    ASSERT_TRUE(client.start_discovery());
    EXPECT_TRUE(client.is_running());
    EXPECT_EQ(hub->browsed_types(), std::vector<std::string> { "_kiv._tcp.local." });

    // A repeated start fails without creating a second daemon; the created count stays at 1.
    auto again = client.start_discovery();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Discovery is already running");
    EXPECT_EQ(hub->created(), 1);
    ASSERT_TRUE(hub->send(resolved("A._kiv._tcp.local.", { prop("api_port", "80") })));
    EXPECT_TRUE(eventually([&] { return count(registry) == 1; }));

    ASSERT_TRUE(client.stop_discovery());
    EXPECT_FALSE(client.is_running());
    EXPECT_EQ(hub->alive(), 0);
    // After the stop no daemon is alive. A second stop fails without sending another shutdown
    // request.
    auto stopped = client.stop_discovery();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "Discovery is not running");
    EXPECT_EQ(hub->shutdown_requests(), 1);
    // A start and a clean stop log nothing.
    EXPECT_TRUE(capture.lines_of(TARGET).empty());
}

TEST_F(ClientFixture, FailedStartsLeaveTheClientIdle)
{
    auto client = make_client();
    hub->set_behaviour({ .create_error = "no sockets" });
    auto created = client.start_discovery();
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), "Failed to create mDNS daemon: no sockets");
    EXPECT_FALSE(client.is_running());

    // Browsing fails after a daemon was already created. That daemon is not left alive and the
    // client stays idle, so a later start succeeds.
    hub->set_behaviour({ .browse_error = "bad type" });
    auto browsed = client.start_discovery();
    ASSERT_FALSE(browsed);
    EXPECT_EQ(browsed.error().message(), "Failed to browse for service type '_kiv._tcp.local.': bad type");
    EXPECT_FALSE(client.is_running());
    EXPECT_EQ(hub->created(), 1);
    EXPECT_EQ(hub->alive(), 0);

    hub->set_behaviour({});
    EXPECT_TRUE(client.start_discovery());
    EXPECT_TRUE(client.is_running());
}

TEST_F(ClientFixture, FailedShutdownRequestStillStops)
{
    auto client = make_client();
    ASSERT_TRUE(client.start_discovery());
    // The shutdown request fails, yet the client ends idle with no daemon alive, so the next start
    // is not refused.
    hub->set_behaviour({ .shutdown_error = "socket gone" });
    auto stopped = client.stop_discovery();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "Failed to shutdown mDNS daemon: socket gone");
    EXPECT_FALSE(client.is_running());
    EXPECT_EQ(hub->alive(), 0);

    hub->set_behaviour({});
    EXPECT_TRUE(client.start_discovery());
}

TEST_F(ClientFixture, ShutdownRepliesOtherThanShutdownWarnButSucceed)
{
    using Reply = FakeDaemonHub::ShutdownReply;
    struct Case {
        Reply reply;
        std::string line;
    };
    // Each reply other than a clean shutdown gives one WARN line, and stop_discovery still
    // succeeds. The none case reports waiting two seconds.
    const Case cases[] = {
        { Reply::running, " WARN Unexpected daemon status on shutdown: Running" },
        { Reply::closed, " WARN Timed out waiting for mDNS daemon shutdown: reply channel closed" },
        { Reply::none, " WARN Timed out waiting for mDNS daemon shutdown: no reply within 2 s" },
    };
    for (const auto& c : cases) {
        // A separate capture for each case, so each case checks only its own warning.
        platform::log::Capture lines;
        auto client = make_client();
        ASSERT_TRUE(client.start_discovery());
        hub->set_behaviour({ .shutdown_reply = c.reply });
        EXPECT_TRUE(client.stop_discovery());
        EXPECT_FALSE(client.is_running());
        EXPECT_EQ(lines.lines_of(TARGET), std::vector<std::string> { c.line });
        // The reset lets the next case, and the final alive check, see a normally behaving daemon.
        hub->set_behaviour({});
    }
    EXPECT_EQ(hub->alive(), 0);
}

TEST_F(ClientFixture, DroppingARunningClientStopsIt)
{
    {
        auto client = make_client();
        ASSERT_TRUE(client.start_discovery());
        // The moved-to client owns the running daemon. Destroying both objects sends exactly one
        // shutdown request, so the moved-from shell does not stop it again.
        auto moved = std::move(client);
        EXPECT_TRUE(moved.is_running());
        EXPECT_EQ(hub->alive(), 1);
    }
    EXPECT_EQ(hub->shutdown_requests(), 1);
    EXPECT_EQ(hub->alive(), 0);

    {
        // Dropping a client that never started sends no shutdown request.
        auto idle = make_client();
    }
    EXPECT_EQ(hub->shutdown_requests(), 1);
}

TEST_F(ClientFixture, DaemonEndingOnItsOwnKeepsTheFlagUntilAStop)
{
    auto client = make_client();
    ASSERT_TRUE(client.start_discovery());
    // When the daemon ends by itself, the running flag stays set. Start is refused until
    // stop_discovery clears the flag, and that stop succeeds even though the daemon is gone.
    hub->end_latest();
    EXPECT_TRUE(client.is_running());
    EXPECT_FALSE(client.start_discovery());
    EXPECT_TRUE(client.stop_discovery());
    ASSERT_TRUE(client.start_discovery());
    // The restart built a second daemon, and its events still reach the registry.
    EXPECT_EQ(hub->created(), 2);
    ASSERT_TRUE(hub->send(resolved("B._kiv._tcp.local.", {})));
    EXPECT_TRUE(eventually([&] { return count(registry) == 1; }));
}

TEST_F(ClientFixture, EventTaskEndsOnClearedFlagAndDrainsAClosedChannel)
{
    // Drives the handler directly with its own running flag and channel, without any client.
    auto running = std::make_shared<std::atomic<bool>>(true);
    {
        auto channel = platform::mdnsd::make_channel<platform::mdnsd::Event>(16);
        auto& sender = channel.first;
        mdns::client::spawn_event_handler(runtime, running, registry, std::move(channel.second));
        running->store(false);
        // The task drops its receiving end once it has seen the flag.
        EXPECT_TRUE(eventually([&] { return !sender.send(platform::mdnsd::SearchStarted { "x" }); }));
    }

    running->store(true);
    auto [sender, receiver] = platform::mdnsd::make_channel<platform::mdnsd::Event>(16);
    // Both events are queued and the sending side is closed before the handler starts, yet it
    // still drains both.
    ASSERT_TRUE(sender.send(resolved("C._kiv._tcp.local.", {})));
    ASSERT_TRUE(sender.send(resolved("D._kiv._tcp.local.", {})));
    sender.close();
    mdns::client::spawn_event_handler(runtime, running, registry, std::move(receiver));
    EXPECT_TRUE(eventually([&] { return count(registry) == 2; }));
    // The channel closing ends the task without clearing the shared flag.
    EXPECT_TRUE(running->load());
}

TEST_F(ClientFixture, ServiceThatRepeatsAWarningEveryPacketIsHeldBackAndSummedUp)
{
    auto client = make_client();
    ASSERT_TRUE(client.start_discovery());
    // A new TXT version with every packet, each with an invalid key, and one
    // that is not even complete; another service says it once.
    for (int i = 0; i < 2000; ++i) {
        // Odd packets carry port 0 and fail to resolve. Each one adds an error line to the
        // invalid-key warning that every packet logs.
        auto port = i % 2 ? "0" : "80";
        ASSERT_TRUE(hub->send(resolved("Noisy._kiv._tcp.local.",
            { prop("api_port", port), prop("seq", std::to_string(i)), prop("bad\tkey", "x") })));
    }
    // Quiet has its own fullname and address, so its warning is counted apart from Noisy's lines.
    ASSERT_TRUE(hub->send(resolved("Quiet._kiv._tcp.local.", { prop("bad\tkey", "y") }, { { IpAddress::v4(0xC0000208) } })));
    // There are two records: Noisy is listed from its even packets, and the failures of its odd
    // packets do not remove it.
    EXPECT_TRUE(eventually([&] { return count(registry) == 2; }));
    // Quiet was sent last. The test waits for its record, and for the four lines that pass, before
    // stopping.
    EXPECT_TRUE(eventually([&] {
        auto all = registry.list_all_services();
        return std::any_of(all->begin(), all->end(), [](const auto& service) {
            return service.name == "Quiet";
        }) && capture.lines_of(TARGET).size() >= 4;
    }));
    // What is held back is told when the task ends, within 100 ms of the stop.
    ASSERT_TRUE(client.stop_discovery());
    // Noisy's lines share one count keyed by its fullname. Packet 0's warning and packet 1's
    // warning and error pass, and the other 2997 are summed in the fifth line.
    EXPECT_TRUE(eventually([&] { return capture.lines_of(TARGET).size() == 5; }));

    // 2000 packets: 3000 lines without the limit.
    EXPECT_EQ(capture.lines_of(TARGET),
        (std::vector<std::string> {
            " WARN Invalid TXT record entry skipped: 'bad\\tkey=x'",
            " WARN Invalid TXT record entry skipped: 'bad\\tkey=x'",
            "ERROR Failed to resolve service: Service 'Noisy' is not fully resolved (missing IP addresses or port)",
            " WARN Invalid TXT record entry skipped: 'bad\\tkey=y'",
            " WARN 2997 more log lines about 'Noisy._kiv._tcp.local.' held back in the last minute",
        }));
}

TEST(HandleMdnsEvent, ResolvedServiceBecomesARecord)
{
    ServiceRegistry registry;
    // A link-local address. The scope ids 3 and 0 are dropped from the record, while the order of
    // the addresses is kept.
    auto v6 = IpAddress::v6({ 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 });
    auto event = resolved("Lab 7._kiv._tcp.local.", { prop(" Model ", " K1 "), prop("api_port", "8080") },
        { { IpAddress::v4(0xC0000207), 3 }, { v6, 3 }, { IpAddress::v4(0xC0000201), 0 } });
    mdns::client::handle_mdns_event(event, registry);

    auto all = *registry.list_all_services();
    ASSERT_EQ(all.size(), 1u);
    const auto& record = all[0];
    // The id is the full name, and the name is the part before the service type. The record's type
    // is _kiv although the event carries _other.
    EXPECT_EQ(record.id, "Lab 7._kiv._tcp.local.");
    EXPECT_EQ(record.name, "Lab 7");
    EXPECT_EQ(record.service_type, "_kiv._tcp.local.");
    EXPECT_EQ(record.hostname, "kiv-7.local");
    EXPECT_EQ(record.addresses, (std::vector<IpAddress> { IpAddress::v4(0xC0000207), v6, IpAddress::v4(0xC0000201) }));
    // The port comes from the api_port TXT entry, not from the event's 1234.
    EXPECT_EQ(record.port, 8080);
    // Keys are trimmed and lower-cased, and values are trimmed.
    EXPECT_EQ(record.txt_records, (models::service::TxtMap { { "model", "K1" }, { "api_port", "8080" } }));

    // A second resolution replaces the record whole.
    auto update = resolved("Lab 7._kiv._tcp.local.", {}, { { IpAddress::v4(0xC0000208) } });
    mdns::client::handle_mdns_event(update, registry);
    all = *registry.list_all_services();
    ASSERT_EQ(all.size(), 1u);
    // With no api_port entry the record gets port 49502. Nothing of the old record's TXT entries
    // or addresses survives.
    EXPECT_EQ(all[0].port, 49502);
    EXPECT_TRUE(all[0].txt_records.empty());
    EXPECT_EQ(all[0].addresses, std::vector<IpAddress> { IpAddress::v4(0xC0000208) });

    ServiceRegistry unnamed;
    // An empty instance name still yields a record, with an empty name.
    mdns::client::handle_mdns_event(resolved("._kiv._tcp.local.", {}), unnamed);
    all = *unnamed.list_all_services();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, "._kiv._tcp.local.");
    EXPECT_EQ(all[0].name, "");
}

TEST(HandleMdnsEvent, IncompleteServicesAreNotAddedAndLogged)
{
    platform::log::Capture capture;
    ServiceRegistry registry;
    mdns::client::handle_mdns_event(resolved("Lab._kiv._tcp.local.", { prop("api_port", "81") }), registry);

    // Port 0 fails and leaves the earlier record with port 81 in place.
    mdns::client::handle_mdns_event(resolved("Lab._kiv._tcp.local.", { prop("api_port", "0") }), registry);
    // An empty address list also fails. The newline in the name is escaped in the log line.
    mdns::client::handle_mdns_event(resolved("Bad\nName._kiv._tcp.local.", {}, {}), registry);

    auto all = *registry.list_all_services();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].port, 81);
    EXPECT_EQ(capture.lines_of(TARGET),
        (std::vector<std::string> {
            "ERROR Failed to resolve service: Service 'Lab' is not fully resolved (missing IP addresses or port)",
            "ERROR Failed to resolve service: Service 'Bad\\nName' is not fully resolved (missing IP addresses or port)",
        }));
}

TEST(HandleMdnsEvent, AddressesThatNoDeviceCanHaveAreDroppedAndTheRestListed)
{
    platform::log::Capture capture;
    ServiceRegistry registry;
    auto v4 = [](const char* text) { return IpAddress::v4(*platform::net::parse_ipv4(text)); };
    auto v6 = IpAddress::v6({ 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 });
    auto mapped_loopback = IpAddress::v6({ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1 });
    mdns::client::handle_mdns_event(resolved("Mixed._kiv._tcp.local.", {},
                                        { { v4("0.0.0.0") }, { v4("192.0.2.7") }, { v4("127.0.0.1") }, { mapped_loopback },
                                            { v4("224.0.0.251") }, { v6 }, { v4("255.255.255.255") }, { v4("240.0.0.1") } }),
        registry);

    // The device listed before keeps its record, as one that lost every address does.
    mdns::client::handle_mdns_event(resolved("Local._kiv._tcp.local.", {}, { { v4("192.0.2.9") } }), registry);
    // Every address is dropped, so the service counts as unresolved. An error is logged and the
    // record from the line before stays.
    mdns::client::handle_mdns_event(
        resolved("Local._kiv._tcp.local.", {}, { { v4("127.0.0.1") }, { v4("239.1.2.3") } }), registry);

    auto all = *registry.list_all_services();
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, "Local._kiv._tcp.local.");
    EXPECT_EQ(all[0].addresses, std::vector<IpAddress> { v4("192.0.2.9") });
    EXPECT_EQ(all[1].id, "Mixed._kiv._tcp.local.");
    EXPECT_EQ(all[1].addresses, (std::vector<IpAddress> { v4("192.0.2.7"), v6, v4("240.0.0.1") }));
    EXPECT_EQ(capture.lines_of(TARGET),
        (std::vector<std::string> {
            "DEBUG Addresses of 'Mixed._kiv._tcp.local.' that no device can have dropped: 0.0.0.0, 127.0.0.1, "
            "::ffff:127.0.0.1, 224.0.0.251, 255.255.255.255",
            "DEBUG Addresses of 'Local._kiv._tcp.local.' that no device can have dropped: 127.0.0.1, 239.1.2.3",
            "ERROR Failed to resolve service: Service 'Local' is not fully resolved (missing IP addresses or port)",
        }));
}

TEST(HandleMdnsEvent, RemovalsAndSearchEventsLogTheirLines)
{
    platform::log::Capture capture;
    ServiceRegistry registry;
    namespace mdnsd = platform::mdnsd;
    // Only the search start, the search stop and the removal of a listed service log a line.
    // Finding a service, resolving it and removing an unknown one log nothing.
    mdns::client::handle_mdns_event(mdnsd::SearchStarted { "_kiv._tcp.local." }, registry);
    mdns::client::handle_mdns_event(mdnsd::ServiceFound { "_kiv._tcp.local.", "A._kiv._tcp.local." }, registry);
    mdns::client::handle_mdns_event(resolved("A._kiv._tcp.local.", {}), registry);
    mdns::client::handle_mdns_event(mdnsd::ServiceRemoved { "_kiv._tcp.local.", "Unknown._kiv._tcp.local." }, registry);
    mdns::client::handle_mdns_event(mdnsd::ServiceRemoved { "_kiv._tcp.local.", "A._kiv._tcp.local." }, registry);
    mdns::client::handle_mdns_event(mdnsd::SearchStopped { "_kiv._tcp.local." }, registry);
    EXPECT_EQ(count(registry), 0u);
    EXPECT_EQ(capture.lines_of(TARGET),
        (std::vector<std::string> {
            "DEBUG Search started for: _kiv._tcp.local.",
            " INFO Service removed by mDNS: A._kiv._tcp.local.",
            "DEBUG Search stopped for: _kiv._tcp.local.",
        }));
}

TEST(HandleMdnsEvent, SenderThatKeepsMakingNewServicesIsHeldBackAsAWhole)
{
    // Removal events carry the sender's address. LineLimits counts removal lines per sender rather
    // than per service, with three lines each and a table of 64 senders.
    struct Case {
        int senders;
        int per_sender;
        std::size_t lines;
        std::size_t summaries;
    };
    // With at most three services per sender every removal is logged. Past that, each sender gets
    // one summary. With 100 senders, the 36 beyond the table share one count that lets three more
    // lines through.
    const std::vector<Case> cases {
        { 1, 2, 2, 0 },
        { 3, 3, 9, 0 },
        // Churn: each sender says three lines a minute, then one summary.
        { 40, 64, 40 * 3, 40 },
        // Past 64 senders, the rest share one count.
        { 100, 10, 64 * 3 + 3, 64 + 1 },
    };
    namespace mdnsd = platform::mdnsd;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.senders) + " x " + std::to_string(c.per_sender));
        platform::log::Capture capture;
        ServiceRegistry registry;
        mdns::client::LineLimits limits;
        // Round 0 adds every service and logs nothing. Round 1 removes them all, so the lines
        // counted are the removals.
        for (int round : { 0, 1 }) {
            for (std::uint32_t sender = 0; sender < static_cast<std::uint32_t>(c.senders); ++sender) {
                auto address = IpAddress::v4(0xC6120000u + sender);
                for (int i = 0; i < c.per_sender; ++i) {
                    auto name = "churn-" + std::to_string(sender) + "-" + std::to_string(i) + "._kiv._tcp.local.";
                    if (round == 0)
                        mdns::client::handle_mdns_event(resolved(name, {}, { { address } }), registry, &limits);
                    else
                        mdns::client::handle_mdns_event(mdnsd::ServiceRemoved { "_kiv._tcp.local.", name, address },
                            registry, &limits);
                }
            }
        }
        EXPECT_EQ(count(registry), 0u);
        EXPECT_EQ(capture.lines_of(TARGET).size(), c.lines);
        // The maximum time point ends every window, so all held counts are reported.
        auto summaries = limits.summaries(mdns::client::LineLimits::Clock::time_point::max());
        EXPECT_EQ(summaries.size(), c.summaries);
        std::uint64_t held = 0;
        for (const auto& summary : summaries)
            held += summary.held;
        // Every removal is either logged or held. For 100 x 10, 195 lines plus 805 held make 1000.
        EXPECT_EQ(held + c.lines, static_cast<std::size_t>(c.senders * c.per_sender));
    }
}

TEST(HandleMdnsEvent, PoisonedRegistryIsLoggedNotFatal)
{
    platform::log::Capture capture;
    ServiceRegistry registry;
    // Poisoning makes the registry's lock fail. Both the add and the remove log an error instead
    // of aborting.
    velto_tests::poison(registry);
    mdns::client::handle_mdns_event(resolved("A._kiv._tcp.local.", {}), registry);
    mdns::client::handle_mdns_event(platform::mdnsd::ServiceRemoved { "", "A._kiv._tcp.local." }, registry);
    EXPECT_EQ(capture.lines_of(TARGET),
        (std::vector<std::string> {
            "ERROR Failed to add service to registry: Failed to acquire services lock: poisoned lock: another task failed inside",
            "ERROR Failed to remove service from registry: Failed to acquire services lock: poisoned lock: another task failed inside",
        }));
}

TEST(ExtractTxtRecords, NormalisesKeysAndValuesAndSkipsMalformedKeys)
{
    struct Case {
        std::vector<TxtProperty> properties;
        models::service::TxtMap expected;
        std::vector<std::string> warnings;
    };
    // 255 bytes is the longest key accepted; 256 is rejected.
    const std::string long_key(256, 'k');
    const std::string longest_key(255, 'k');
    // Keys are trimmed and lower-cased, and the later of two equal keys wins. A whitespace-only
    // key becomes a kept empty key, while a literally empty key is rejected. A value that is
    // absent or not valid UTF-8 becomes empty. Values lose surrounding Unicode whitespace but keep
    // their inner spaces. Keys with '=', control characters or non-ASCII bytes are skipped with a
    // warning showing key=value, with control characters escaped. A skipped entry does not stop
    // later ones.
    const std::vector<Case> cases = {
        { { prop(" Model ", "  K1 \t") }, { { "model", "K1" } }, {} },
        { { prop("Model", "a"), prop("model", "b") }, { { "model", "b" } }, {} },
        { { prop("   ", "x") }, { { "", "x" } }, {} },
        { { prop("flag", std::nullopt), prop("bad", "\xff\xfe") }, { { "flag", "" }, { "bad", "" } }, {} },
        { { prop("v", "\xc2\xa0\xe3\x80\x80 mid dle\xe2\x80\xa8") }, { { "v", "mid dle" } }, {} },
        { { prop(longest_key, "x") }, { { longest_key, "x" } }, {} },
        { { prop("", "empty") }, {}, { " WARN Invalid TXT record entry skipped: '=empty'" } },
        { { prop("a=b", "c") }, {}, { " WARN Invalid TXT record entry skipped: 'a=b=c'" } },
        { { prop("tab\tkey", " v ") }, {}, { " WARN Invalid TXT record entry skipped: 'tab\\tkey= v '" } },
        { { prop("caf\xc3\xa9", "x") }, {}, { " WARN Invalid TXT record entry skipped: 'caf\xc3\xa9=x'" } },
        { { prop(long_key, "x") }, {}, { " WARN Invalid TXT record entry skipped: '" + long_key + "=x'" } },
        { { prop("new\nline", "x"), prop("ok", "1") }, { { "ok", "1" } },
            { " WARN Invalid TXT record entry skipped: 'new\\nline=x'" } },
    };
    for (const auto& c : cases) {
        platform::log::Capture capture;
        // The first key labels any failure, so the failing case can be told apart.
        EXPECT_EQ(mdns::client::extract_txt_records(c.properties), c.expected) << c.properties.front().key;
        EXPECT_EQ(capture.lines_of(TARGET), c.warnings) << c.properties.front().key;
    }
}
