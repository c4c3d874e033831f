/*
 * Runs commands through the command table against a fake shell and checks which names are taken,
 * how argument errors are rejected before a command body runs, and how inline and runtime commands
 * reply. Managed installs the browse client, registry, generation counter and scan range that the
 * runtime commands look up, with a fake mDNS daemon hub in place of a real daemon. The last test
 * runs a watch, a sweep and two resets together on the fewest workers. It times heartbeats and
 * scan progress to show that a reset blocked on daemon shutdown stalls no other task.
 */
#include "commands/command_table.hpp"
#include "commands/refresh_devices.hpp"
#include "commands/update_channel.hpp"
#include "commands/watch_devices.hpp"
#include "config/build_settings.hpp"
#include "platform/log/log.hpp"
#include "platform/mdnsd/fake.hpp"
#include "platform/net/ip_address.hpp"
#include "support/calls.hpp"
#include "support/fake_shell.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

using velto_tests::FakeApp;
using velto_tests::make_call;

namespace {

// Runs one call through the table; returns whether it was taken.
bool dispatch(FakeApp& app, velto_tests::Call& call)
{
    // Returns only whether the table took the name. The reply goes to call.reply, which is read at
    // once for inline commands and waited on for runtime ones.
    return velto_finder_lib::commands::handle(app, call.invoke);
}

}

TEST(CommandTable, NamesOutsideTheTableAreNotHandledAndGetNoReply)
{
    FakeApp app;
    // Each name differs from a real command only by case, a trailing space, being empty or having
    // a plugin-style form, so the test expects matching to be exact.
    for (auto name : { "Watch_devices", "watch_devices ", "get_update_Channel", "", "plugin:store|get" }) {
        auto call = make_call(name);
        EXPECT_FALSE(dispatch(app, call)) << name;
        // A refused call gets no reply at all, not even an error.
        EXPECT_EQ(call.reply->count, 0) << name;
    }
}

TEST(CommandTable, InlineCommandsReplyBeforeReturning)
{
    FakeApp app;
    // The first endpoint's host is not one the channel table names, so the expected reply is that
    // host itself as a JSON string.
    app.m_context.plugins_json = R"({"updater":{"endpoints":["https://elsewhere.example/apps/finder/latest.json"]}})";
    // Keys the command does not read are ignored rather than rejected.
    auto call = make_call("get_update_channel", R"({"range":["1.1.1.1","1.1.1.2"],"extra":true})");
    ASSERT_TRUE(dispatch(app, call));
    // No wait() here, because an inline command has already replied by the time handle returns.
    EXPECT_EQ(call.reply->ok, true);
    EXPECT_EQ(call.reply->payload, "\"elsewhere.example\"");
}

TEST(CommandTable, ArgumentErrorsRejectBeforeTheBodyRuns)
{
    FakeApp app;
    struct Case {
        const char* command;
        // An empty optional sends no argument object at all, which produces the "not a JSON
        // object" rejection.
        std::optional<std::string> args;
        const char* text;
    } cases[] = {
        { "set_dock_visible", R"({"visible":"true"})", "invalid args `visible` for command `set_dock_visible`: expected a boolean" },
        { "set_dock_visible", R"({})", "invalid args `visible` for command `set_dock_visible`: missing required key visible" },
        { "close_window", R"({})", "invalid args `label` for command `close_window`: missing required key label" },
        { "set_scan_range", R"({"from":1,"to":2})", "invalid args `from` for command `set_scan_range`: expected a string or null" },
        { "set_scan_range", R"({"from":"192.0.2.1","to":2})", "invalid args `to` for command `set_scan_range`: expected a string or null" },
        { "set_scan_range", std::nullopt, "invalid args `from` for command `set_scan_range`: arguments are not a JSON object" },
    };
    // Each case is still taken by the table. The failed reply names only the first bad key, so
    // when both from and to are wrong, only `from` is reported.
    for (const auto& c : cases) {
        auto call = make_call(c.command, c.args);
        ASSERT_TRUE(dispatch(app, call)) << c.command;
        ASSERT_TRUE(call.reply->wait());
        EXPECT_EQ(call.reply->ok, false) << c.command;
        EXPECT_EQ(call.reply->payload, c.text);
    }
    // No activation policy was recorded, so set_dock_visible never reached its body.
    EXPECT_TRUE(app.policies.empty());
}

TEST(CommandTable, CloseWindowNamesAMissingWindow)
{
    FakeApp app;
    // Only a window labelled "about" exists, held in a variable named update. Closing "update"
    // gives the not-found text, and closing "about" records one close call.
    auto update = app.add_window("about");
    auto missing = make_call("close_window", R"({"label":"update"})");
    ASSERT_TRUE(dispatch(app, missing));
    EXPECT_EQ(missing.reply->payload, "Window 'update' not found");
    auto present = make_call("close_window", R"({"label":"about"})");
    ASSERT_TRUE(dispatch(app, present));
    EXPECT_EQ(present.reply->ok, true);
    EXPECT_EQ(update->calls, std::vector<std::string> { "close" });
}

TEST(CommandTable, TaskCommandsAreTakenAtOnceAndReplyFromTheRuntime)
{
    FakeApp app;
    // A number stands where a channel is expected. handle still returns true at once, and the
    // rejection arrives later from the runtime.
    auto call = make_call("watch_devices", R"({"onEvent":5})");
    ASSERT_TRUE(dispatch(app, call));
    ASSERT_TRUE(call.reply->wait());
    EXPECT_EQ(call.reply->ok, false);
    EXPECT_EQ(call.reply->payload, "invalid args `onEvent` for command `watch_devices`: expected a channel");
}

namespace {

// The managed values of a started application, with a daemon that needs no network.
struct Managed {
    // Stands in for the mDNS daemon. The timing test counts the daemons it creates and feeds
    // resolved services through it.
    std::shared_ptr<platform::mdnsd::FakeDaemonHub> hub = platform::mdnsd::FakeDaemonHub::create();
    velto_finder_lib::commands::ServiceRegistry registry;
    velto_finder_lib::commands::DiscoveryGeneration generation;

    // Without these states the shell rejects a runtime command, as the missing-state test shows.
    explicit Managed(FakeApp& app)
    {
        using namespace velto_finder_lib::commands;
        auto client = velto_finder_lib::mdns::client::MdnsClient::create(registry, app.runtime(), hub->factory());
        app.m_states.manage(std::make_shared<BrowseClient>(std::move(*client)));
        app.m_states.manage(std::make_shared<ServiceRegistry>(registry));
        app.m_states.manage(std::make_shared<DiscoveryGeneration>(generation));
        // A fresh ScanRange holds no range, which get_scan_range reports as JSON null.
        app.m_states.manage(std::make_shared<ScanRange>());
    }
};

// The default "{}" sends an empty argument object, while std::nullopt sends none.
velto_tests::Call run(FakeApp& app, const char* command, std::optional<std::string> args = "{}")
{
    auto call = make_call(command, std::move(args));
    EXPECT_TRUE(velto_finder_lib::commands::handle(app, call.invoke)) << command;
    EXPECT_TRUE(call.reply->wait()) << command;
    return call;
}

}

TEST(CommandTable, ScanRangeCommandsTakeOnlyPageArgumentsFromThePage)
{
    FakeApp app;
    Managed managed(app);
    EXPECT_EQ(run(app, "get_scan_range").reply->payload, "null");

    // Neither from nor to is given, so the other keys are ignored and the range is cleared: the
    // call replies null and a later get still reads null.
    auto cleared = run(app, "set_scan_range", R"({"range":["198.51.100.1","198.51.100.9"],"generation":7})");
    EXPECT_EQ(cleared.reply->ok, true);
    EXPECT_EQ(cleared.reply->payload, "null");
    EXPECT_EQ(run(app, "get_scan_range").reply->payload, "null");

    // One end alone is rejected.
    auto half = run(app, "set_scan_range", R"({"from":"198.51.100.1"})");
    EXPECT_EQ(half.reply->ok, false);

    auto set = run(app, "set_scan_range", R"({"from":"198.51.100.1","to":"198.51.100.9"})");
    EXPECT_EQ(set.reply->ok, true) << set.reply->payload;
    // Both ends are returned as a two-element JSON array in from, to order.
    EXPECT_EQ(run(app, "get_scan_range").reply->payload, R"(["198.51.100.1","198.51.100.9"])");
}

TEST(CommandTable, OverlappingRefreshesEachAnswerTheirOwnGeneration)
{
    FakeApp app;
    Managed managed(app);
    // The page's generation of 100 plays no part. Each refresh takes the next value of the
    // counter, which starts at 0, so the replies are 1 and 2 in either order.
    auto first = make_call("refresh_devices", R"({"generation":100})");
    auto second = make_call("refresh_devices");
    ASSERT_TRUE(velto_finder_lib::commands::handle(app, first.invoke));
    ASSERT_TRUE(velto_finder_lib::commands::handle(app, second.invoke));
    ASSERT_TRUE(first.reply->wait());
    ASSERT_TRUE(second.reply->wait());
    std::vector<std::string> answers { first.reply->payload, second.reply->payload };
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string> { "1", "2" }));
    // The reset takes the next value of the same counter, so it answers 3.
    EXPECT_EQ(run(app, "reset_discovery").reply->payload, "3");
}

TEST(CommandTable, MissingStateIsTheShellsRejection)
{
    FakeApp app;
    // Without Managed, ScanRange is not managed, and the rejection names both the missing field
    // and the command.
    auto call = run(app, "get_scan_range");
    EXPECT_EQ(call.reply->ok, false);
    EXPECT_EQ(call.reply->payload, "state not managed for field `range` on command `get_scan_range`");
}

TEST(CommandTable, UpdateChannelFollowsTheFirstEndpointsHost)
{
    // The channel comes from the first endpoint's host: the testing download host gives "testing",
    // while unparsable JSON or no endpoints give an empty string.
    auto update_channel_of = velto_finder_lib::commands::update_channel::channel_for_settings;
    EXPECT_EQ(update_channel_of(std::string(R"({"updater":{"endpoints":["https://)") + velto_finder_lib::config::DOWNLOAD_HOST_TESTING + R"(/x"]}})"), "testing");
    EXPECT_EQ(update_channel_of("not json"), "");
    EXPECT_EQ(update_channel_of(R"({"updater":{"endpoints":[]}})"), "");
}

namespace {

using Clock = std::chrono::steady_clock;

// When each message reached a page, or each event every window.
class Timeline final : public platform::shell::Channel, public platform::shell::Emitter {
public:
    // Once the page is closed, send records nothing and returns false. The test closes both pages
    // when it is done.
    bool send(std::string message_json) override
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_entries.push_back({ Clock::now(), std::move(message_json) });
        return true;
    }
    // Records the event name only and drops the payload. Unlike send, it records even after close.
    void emit(std::string_view event, std::string) override
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({ Clock::now(), std::string(event) });
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }

    // The times of the entries containing `text`.
    std::vector<Clock::time_point> times_of(std::string_view text) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Clock::time_point> times;
        // Matching is by substring, so a heartbeat is found inside whatever JSON message carries
        // it.
        for (const auto& [time, entry] : m_entries) {
            if (entry.find(text) != std::string::npos)
                times.push_back(time);
        }
        return times;
    }

private:
    // Mutable so that the const times_of can lock it, since runtime workers append while the test
    // thread reads.
    mutable std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, std::string>> m_entries;
    bool m_closed { false };
};

struct Window {
    std::size_t count { 0 };
    Clock::duration longest_gap {};
};

// How many of `times` fall in [from, to], and the longest wait between them (from `from` on).
Window within(const std::vector<Clock::time_point>& times, Clock::time_point from, Clock::time_point to)
{
    // Example: from 0 s, to 10 s, with times at 2 s and 5 s, gives count 2 and gaps of 2 s and 3
    // s. The tail of 10 − 5 = 5 s then makes longest_gap 5 s. With no times in range, the gap is
    // the whole window.
    Window window;
    auto last = from;
    for (auto time : times) {
        if (time < from || time > to)
            continue;
        ++window.count;
        window.longest_gap = std::max(window.longest_gap, time - last);
        last = time;
    }
    // Counting the tail means a stall after the last entry still shows.
    window.longest_gap = std::max(window.longest_gap, to - last);
    return window;
}

// Never answers: each query takes its `pace`, so a sweep of many addresses runs for seconds.
velto_finder_lib::mdns::unicast::QueryFn silent_queries(std::chrono::milliseconds pace)
{
    return [pace](platform::net::IpAddress, std::chrono::milliseconds)
               -> asio::awaitable<std::optional<velto_finder_lib::mdns::unicast::DiscoveredService>> {
        // The wait is a timer awaited on the coroutine's executor, so a slow query suspends rather
        // than blocking a worker.
        asio::steady_timer timer(co_await asio::this_coro::executor, pace);
        co_await timer.async_wait(asio::use_awaitable);
        co_return std::nullopt;
    };
}

// A page's watch that shows each tick: a heartbeat whenever a tick has nothing else to send.
asio::awaitable<void> watch_every_tick(std::shared_ptr<Timeline> page, std::shared_ptr<velto_finder_lib::commands::BrowseClient> client,
    velto_finder_lib::commands::ServiceRegistry registry, velto_finder_lib::commands::DiscoveryGeneration generation,
    std::shared_ptr<velto_finder_lib::commands::ScanRange> range)
{
    namespace watch = velto_finder_lib::commands::watch_devices;
    (void)co_await watch::watch_devices(page, *client, registry, generation, *range,
        { .tick = watch::WATCH_TICK, .heartbeat_idle_ticks = 1 });
}

template<typename Predicate>
bool eventually(Predicate holds)
{
    // Polls every 10 ms for up to 1000 tries, about 10 s, then checks once more.
    for (int i = 0; i < 1000 && !holds(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return holds();
}

}

// A reset waits out the daemon's full 2 s stop with the browse client's lock
// held; a second reset and a watch call wait behind it, each on a worker of
// its own. Even on the fewest workers the shell runs with, another page's
// watch keeps ticking and a running sweep keeps asking.
TEST(CommandTable, AResetWaitingOnTheDaemonStallsNoOtherTask)
{
    using namespace velto_finder_lib::commands;
    using namespace std::chrono_literals;
    platform::log::Capture capture;
    // SHELL_MIN_WORKERS is 4, as the start-up test checks.
    FakeApp app(platform::shell::SHELL_MIN_WORKERS);
    Managed managed(app);
    auto client = app.try_state<BrowseClient>();
    auto range = app.try_state<ScanRange>();

    auto page = std::make_shared<Timeline>();
    app.runtime().spawn(watch_every_tick(page, client, managed.registry, managed.generation, range), "watch");
    auto sweep_events = std::make_shared<Timeline>();
    auto first = platform::net::parse_ipv4("198.18.0.0");
    ASSERT_TRUE(first);
    // Sweeps 1024 addresses from `first` on, each query taking 250 ms and finding nothing.
    app.runtime().spawn(refresh_devices::sweep(sweep_events, { { *first, *first + 1023 } }, managed.registry,
                            managed.generation, managed.generation.current(), silent_queries(250ms)),
        "sweep");
    // The stall starts only after two heartbeats and exactly one daemon exist, so the browse that
    // the resets stop is already running.
    ASSERT_TRUE(eventually([&] { return page->times_of("heartbeat").size() >= 2 && managed.hub->created() == 1; }));

    // The daemon never answers shutdown, so each reset waits out its full 2 s.
    managed.hub->set_behaviour({ .shutdown_reply = platform::mdnsd::FakeDaemonHub::ShutdownReply::none });
    auto first_reset = make_call("reset_discovery");
    ASSERT_TRUE(handle(app, first_reset.invoke));
    // The first reset must already be waiting before the second reset and the watch arrive.
    ASSERT_TRUE(eventually([&] { return managed.hub->shutdown_requests() == 1; }));
    auto stalled_from = Clock::now();
    auto second_reset = make_call("reset_discovery");
    ASSERT_TRUE(handle(app, second_reset.invoke));
    auto waiting_page = std::make_shared<Timeline>();
    // The channel-shaped argument makes the shell call open_channel, which here hands back
    // waiting_page.
    auto waiting_watch = make_call("watch_devices", R"({"onEvent":{"__channel__":2}})");
    waiting_watch.invoke.open_channel = [waiting_page](std::uint64_t) { return waiting_page; };
    ASSERT_TRUE(handle(app, waiting_watch.invoke));

    // Well inside the first reset's 2 s wait.
    std::this_thread::sleep_for(1800ms);
    auto stalled_to = Clock::now();
    auto ticks = within(page->times_of("heartbeat"), stalled_from, stalled_to);
    auto queries = within(sweep_events->times_of("scan-progress"), stalled_from, stalled_to);
    // At a 250 ms pace: about 7 ticks and 7 rounds of queries; stalled, none.
    EXPECT_GE(ticks.count, 4u);
    EXPECT_LT(ticks.longest_gap, 1s);
    EXPECT_GE(queries.count, 128u);
    EXPECT_LT(queries.longest_gap, 1s);

    // Each reset takes one generation, so together they answer 1 and 2 in either order.
    ASSERT_TRUE(first_reset.reply->wait());
    ASSERT_TRUE(second_reset.reply->wait());
    std::vector<std::string> generations { first_reset.reply->payload, second_reset.reply->payload };
    std::sort(generations.begin(), generations.end());
    EXPECT_EQ(generations, (std::vector<std::string> { "1", "2" }));
    // Expects one timeout warning per reset.
    EXPECT_EQ(capture.lines_of("velto_finder_lib::mdns::client"),
        (std::vector<std::string>(2, " WARN Timed out waiting for mDNS daemon shutdown: no reply within 2 s")));

    // The waiting watch got the lock, found the browse running, and streams what its event task finds.
    platform::mdnsd::ServiceResolved lab { "_kiv._tcp.local.", "Lab 7._kiv._tcp.local.", "lab7",
        { { platform::net::IpAddress::v4(*first + 5) } }, { { "api_port", std::vector<std::uint8_t> { '8', '0' } } }, 80 };
    // Pushes a resolved service at the sixth address of the swept block through the current
    // daemon.
    ASSERT_TRUE(managed.hub->send(lab));
    EXPECT_TRUE(eventually([&] { return !waiting_page->times_of("Lab 7._kiv._tcp.local.").empty(); }));
    // One daemon at the start plus one for each reset.
    EXPECT_EQ(managed.hub->created(), 3);
    managed.hub->set_behaviour({});
    // Closing the pages makes their sends fail.
    page->close();
    waiting_page->close();
}
