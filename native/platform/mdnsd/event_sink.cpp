/*
 * Forwards events to a browse's channel. A full queue drops the event and warns once; after that,
 * a RepeatLimit with burst 1 turns further drops into a count per window.
 */
#include "platform/mdnsd/event_sink.hpp"

#include "platform/log/log.hpp"

namespace platform::mdnsd {

namespace {

constexpr const char* TARGET = "platform::mdnsd";

}

EventSink::EventSink(EventSender sender, std::string service_type)
    : m_sender(std::move(sender))
    , m_service_type(std::move(service_type))
    , m_drops({ .burst = 1 })
{
}

EventSink::~EventSink()
{
    close();
}

void EventSink::send(Event event, Clock::time_point now)
{
    // A closed channel or a gone receiver drops the event without a warning.
    if (m_sender.try_send(std::move(event)) != EventSender::Outcome::full)
        return;
    if (m_drops.allow(m_service_type, now)) {
        platform::log::warn(TARGET, "The event queue of the browse for '{}' is full; events are dropped until it drains",
            platform::log::escape_control(m_service_type));
    }
}

void EventSink::report(Clock::time_point now)
{
    for (const auto& summary : m_drops.summaries(now)) {
        platform::log::warn(TARGET, "{} more events of the browse for '{}' dropped in the last minute: its queue was full",
            summary.held, platform::log::escape_control(summary.subject));
    }
}

void EventSink::close()
{
    // Ending every window first reports the drops still counted.
    report(Clock::time_point::max());
    m_sender.close();
}

}
