#pragma once

// One browse of one service type (RFC 6762/6763 querier), without sockets or
// clocks of its own: the daemon feeds it checked messages and the time, and
// sends what it asks for on every interface. Runs on the daemon's thread only.
//
// The work per message does not grow with the cache: records are found by
// name, instances by name, hosts by name, who gives way through the room's
// indexes of senders, and what is due comes off ordered schedules instead of
// scans. Newcomers waiting for room are few (a line of a fixed length).

#include "platform/dns/message.hpp"
#include "platform/mdnsd/daemon.hpp"
#include "platform/mdnsd/room.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace platform::mdnsd {

struct Limits {
    std::size_t max_instances { 1024 };
    std::size_t max_records { 8192 };
    // What one sender may hold, so that no single host decides who else is seen.
    std::size_t max_instances_per_source { 64 };
    std::size_t max_records_per_source { 512 };
};

class Querier {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using EventSink = std::function<void(Event)>;

    Querier(dns::Name service_type, EventSink sink, Limits limits = {});

    // Announces the search; the first query goes out at the next poll.
    void start(TimePoint now);
    // A response from `source` that came in on `interface_index`, already checked.
    void receive(const dns::Message& response, const IpAddress& source, std::uint32_t interface_index, TimePoint now);
    // A query seen on the link, ours looped back included: a cached record that
    // is asked for twice and not answered within 10 s is flushed (RFC 6762 10.5).
    void observe_query(const dns::Message& query, std::uint32_t interface_index, TimePoint now);
    // Expires records, resolves instances, and returns the queries due now.
    std::vector<dns::Message> poll(TimePoint now);
    TimePoint next_wakeup() const;
    void stop();

    std::size_t cached_records() const { return m_cache.size(); }
    std::size_t instances() const { return m_instances.size(); }

private:
    using SourceKey = room::Sender;
    // owner key, type, interface, data key
    using CacheKey = std::tuple<std::string, std::uint16_t, std::uint32_t, std::string>;
    // due time, then a number that makes it unique
    using DueKey = std::pair<TimePoint, std::uint64_t>;
    using QuestionKey = std::pair<std::string, std::uint16_t>;

    struct CacheEntry {
        dns::ResourceRecord record;
        std::uint32_t interface_index { 0 };
        SourceKey source {};
        TimePoint received;
        TimePoint expires;
        std::uint32_t ttl { 0 };
        int refresh_step { 0 };
        double jitter { 0 };
        std::uint64_t sequence { 0 };
        // Queries for it seen since it last came in, and when the first was.
        int unanswered { 0 };
        TimePoint first_unanswered {};
        DueKey due {};
    };
    using Cache = std::map<CacheKey, CacheEntry>;

    struct Instance {
        dns::Name name;
        SourceKey source {};
        TimePoint first_seen;
        std::optional<ServiceResolved> emitted;
        bool had_txt { false };
        // Interfaces whose pointer names it: it lives while there is one.
        std::set<std::uint32_t> pointers;
        std::vector<QuestionKey> needs;
    };

    struct Pending {
        dns::Question question;
        TimePoint next;
        std::chrono::milliseconds interval { 1000 };
        std::set<std::string> askers;
    };

    struct Usage {
        std::size_t instances { 0 };
        std::size_t records { 0 };
    };

    // A newcomer's pointer, kept while it waits for room.
    struct Waiting {
        dns::ResourceRecord pointer;
        SourceKey source {};
        std::uint32_t interface_index { 0 };
        TimePoint received;
    };

    enum class Intake { admitted, over_share, no_room };

    void store(const dns::ResourceRecord& record, const SourceKey& source, std::uint32_t interface_index, TimePoint now);
    bool relevant(const std::string& owner, std::uint16_t type) const;
    bool over_share(const SourceKey& source, bool for_instance) const;
    Intake take_in(const dns::ResourceRecord& pointer, const SourceKey& source, std::uint32_t interface_index,
        TimePoint now);
    void wait(const dns::ResourceRecord& pointer, const SourceKey& source, std::uint32_t interface_index, TimePoint now);
    void forget_waiting(const std::string& key);
    void admit_waiting(TimePoint now);
    void admit(const dns::Name& name, const SourceKey& source, TimePoint now);
    bool make_room(const std::string& keep, const SourceKey& source, bool for_instance);
    void add_entry(CacheKey key, const dns::ResourceRecord& record, const SourceKey& source,
        std::uint32_t interface_index, TimePoint now);
    void remove_entry(Cache::iterator it, bool by_time);
    void remove_set(const std::string& owner, std::uint16_t type);
    void drop_instance(const std::string& key, bool announce);
    void touch_owner(const std::string& owner, std::uint16_t type, bool lost);
    void schedule(Cache::iterator it);
    void take_rechecks(TimePoint now);
    void update(TimePoint now);
    void resolve(const std::string& key, Instance& instance, bool lost, TimePoint now);
    void set_needs(const std::string& key, Instance& instance, std::vector<dns::Question> questions, TimePoint now);
    const CacheEntry* newest(const std::string& owner_key, std::uint16_t type) const;
    std::vector<ScopedAddress> addresses_of(const std::string& host_key) const;
    TimePoint refresh_time(const CacheEntry& entry) const;
    TimePoint due_time(const CacheEntry& entry) const;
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

    Cache m_cache;
    // Expiry, refresh and early flush of every cached record, soonest first.
    std::map<DueKey, Cache::iterator> m_schedule;
    std::map<std::string, Instance> m_instances;
    // Host key -> the instances whose service records target it, with how many records each.
    std::map<std::string, std::map<std::string, int>> m_hosts;
    std::map<SourceKey, Usage> m_sources;
    // Each instance's standing, and who gives way to a newcomer when the cache is full.
    room::Room m_room;
    std::map<std::string, Waiting> m_waiting;
    std::map<QuestionKey, Pending> m_pending;
    std::set<std::pair<TimePoint, QuestionKey>> m_pending_due;
    // Services without TXT data, to resolve once their TXT grace is over.
    std::set<std::pair<TimePoint, std::string>> m_recheck;
    // Instances touched since the last update; those that lost records by time.
    std::set<std::string> m_dirty;
    std::set<std::string> m_lost;
    std::uint64_t m_sequence { 0 };
    std::minstd_rand m_random;
};

}
