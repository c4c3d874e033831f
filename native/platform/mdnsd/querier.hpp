#pragma once

// One browse of one service type (RFC 6762/6763 querier), without sockets or
// clocks of its own: the daemon feeds it checked responses and the time, and
// sends what it asks for on every interface. Runs on the daemon's thread only.

#include "platform/dns/message.hpp"
#include "platform/mdnsd/daemon.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace platform::mdnsd {

struct Limits {
    std::size_t max_instances { 1024 };
    std::size_t max_records { 8192 };
};

class Querier {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using EventSink = std::function<void(Event)>;

    Querier(dns::Name service_type, EventSink sink, Limits limits = {});

    // Announces the search; the first query goes out at the next poll.
    void start(TimePoint now);
    // A response that came in on `interface_index` from an accepted source.
    void receive(const dns::Message& response, std::uint32_t interface_index, TimePoint now);
    // Expires records, resolves instances, and returns the queries due now.
    std::vector<dns::Message> poll(TimePoint now);
    TimePoint next_wakeup() const;
    void stop();

    std::size_t cached_records() const { return m_cache.size(); }
    std::size_t instances() const { return m_instances.size(); }

private:
    // owner key, type, interface, data key
    using CacheKey = std::tuple<std::string, std::uint16_t, std::uint32_t, std::string>;
    struct CacheEntry {
        dns::ResourceRecord record;
        std::uint32_t interface_index { 0 };
        TimePoint received;
        TimePoint expires;
        std::uint32_t ttl { 0 };
        int refresh_step { 0 };
        double jitter { 0 };
        std::uint64_t sequence { 0 };
    };
    struct Instance {
        dns::Name name;
        TimePoint first_seen;
        std::optional<ServiceResolved> emitted;
    };
    struct Pending {
        dns::Question question;
        TimePoint next;
        std::chrono::milliseconds interval { 1000 };
        bool needed { true };
    };

    void store(const dns::ResourceRecord& record, std::uint32_t interface_index, TimePoint now);
    bool relevant(const dns::ResourceRecord& record) const;
    void update_instances(TimePoint now);
    void need(const dns::Name& name, std::uint16_t type, TimePoint now);
    const CacheEntry* newest(const std::string& owner_key, std::uint16_t type) const;
    std::vector<ScopedAddress> addresses_of(const std::string& host_key) const;
    std::optional<ServiceResolved> compose(const Instance& instance, TimePoint now);
    TimePoint refresh_time(const CacheEntry& entry) const;
    std::vector<dns::Message> build_queries(std::vector<dns::Question> questions, bool with_known_answers,
        TimePoint now) const;
    std::string fullname_text(const dns::Name& name) const;

    dns::Name m_type;
    std::string m_type_key;
    std::string m_type_text;
    EventSink m_sink;
    Limits m_limits;
    bool m_started { false };
    TimePoint m_next_browse {};
    std::chrono::milliseconds m_browse_interval { 1000 };
    std::map<CacheKey, CacheEntry> m_cache;
    std::map<std::string, Instance> m_instances;
    std::map<std::pair<std::string, std::uint16_t>, Pending> m_pending;
    std::uint64_t m_sequence { 0 };
    std::minstd_rand m_random;
};

}
