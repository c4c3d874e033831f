#pragma once

// The daemon's end of one browse's event channel. A receiver that falls
// behind fills the queue, and events are then dropped: the first drop is
// logged, the rest are summed up once a minute, so a flood of answers on the
// network cannot flood the log.

#include "platform/log/repeat_limit.hpp"
#include "platform/mdnsd/daemon.hpp"

#include <string>

namespace platform::mdnsd {

class EventSink {
public:
    using Clock = platform::log::RepeatLimit::Clock;

    EventSink(EventSender sender, std::string service_type);
    EventSink(EventSink&&) = default;
    // Sums up what is still held back, then closes the channel.
    ~EventSink();

    void send(Event, Clock::time_point now = Clock::now());
    // Logs the drops of every minute that has ended by `now`.
    void report(Clock::time_point now);
    void close();

private:
    EventSender m_sender;
    std::string m_service_type;
    platform::log::RepeatLimit m_drops;
};

}
