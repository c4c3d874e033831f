/*
 * Checks the EventSink that sits in front of a bounded channel sender for one browse. When the
 * channel is full it logs one warning, counts every later drop, and writes a summary of those
 * drops from report once a minute has passed or from close. Send and report take explicit time
 * points, and a log Capture collects the lines, so minute boundaries are exact and the logged text
 * can be compared word for word.
 */
#include "platform/log/log.hpp"
#include "platform/mdnsd/event_sink.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace platform::mdnsd;

namespace {

constexpr const char* FULL = " WARN The event queue of the browse for '_kiv._tcp.local.' is full; events are dropped until it drains";

std::string summary(int held)
{
    return " WARN " + std::to_string(held)
        + " more events of the browse for '_kiv._tcp.local.' dropped in the last minute: its queue was full";
}

Event numbered(int i)
{
    return SearchStarted { std::to_string(i) };
}

}

TEST(EventSink, AFullQueueIsReportedOnceThenSummedUpEachMinute)
{
    platform::log::Capture capture;
    // Capacity 2. Of the six sends, events 0 and 1 are queued and 2 to 5 are dropped. The first
    // drop gives the FULL warning; the other three are only counted, which is why the later
    // summary says 3.
    auto [sender, receiver] = make_channel<Event>(2);
    EventSink sink(std::move(sender), "_kiv._tcp.local.");
    auto start = EventSink::Clock::now();
    for (int i = 0; i < 6; ++i)
        sink.send(numbered(i), start + 1s);
    EXPECT_EQ(capture.lines_of("platform::mdnsd"), std::vector<std::string> { FULL });

    // The queue keeps what it took; drops do not reorder it.
    EXPECT_EQ(receiver.receive_for(0s), Received<Event>(numbered(0)));
    EXPECT_EQ(receiver.receive_for(0s), Received<Event>(numbered(1)));

    // At 30 s no summary is due. At 62 s one is, because a minute has passed since the drops at
    // start+1s.
    sink.report(start + 30s);
    EXPECT_EQ(capture.lines_of("platform::mdnsd").size(), 1u);
    sink.report(start + 62s);
    EXPECT_EQ(capture.lines_of("platform::mdnsd"), (std::vector<std::string> { FULL, summary(3) }));

    // Still overflowing in the next minute: counted, not warned about again; closing sums it up.
    sink.send(numbered(6), start + 63s);
    sink.send(numbered(7), start + 63s);
    sink.send(numbered(8), start + 63s);
    sink.close();
    EXPECT_EQ(capture.lines_of("platform::mdnsd"), (std::vector<std::string> { FULL, summary(3), summary(1) }));
    EXPECT_EQ(receiver.receive_for(0s), Received<Event>(numbered(6)));
    EXPECT_EQ(receiver.receive_for(0s), Received<Event>(numbered(7)));
    EXPECT_EQ(receiver.receive_for(0s), Received<Event>(Closed {}));
}

// The receiver is destroyed when the inner block ends. Sends made after that are refused, but they
// must not count as overflow, so no warning or summary is logged.
TEST(EventSink, EventsRefusedByAGoneReceiverAreNoOverflow)
{
    platform::log::Capture capture;
    std::optional<EventSink> sink;
    {
        auto [sender, receiver] = make_channel<Event>(1);
        sink.emplace(std::move(sender), "_kiv._tcp.local.");
        sink->send(numbered(0));
    }
    for (int i = 1; i < 4; ++i)
        sink->send(numbered(i));
    sink.reset();
    EXPECT_TRUE(capture.lines_of("platform::mdnsd").empty());
}

// Exactly as many events as the capacity fill the queue without dropping any, so nothing is
// logged.
TEST(EventSink, AQuietQueueLogsNothing)
{
    platform::log::Capture capture;
    auto [sender, receiver] = make_channel<Event>(4);
    {
        EventSink sink(std::move(sender), "_kiv._tcp.local.");
        for (int i = 0; i < 4; ++i)
            sink.send(numbered(i));
    }
    EXPECT_TRUE(capture.lines_of("platform::mdnsd").empty());
    EXPECT_EQ(receiver.receive_for(0s), Received<Event>(numbered(0)));
}
