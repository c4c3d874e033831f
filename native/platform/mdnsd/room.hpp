#pragma once

// Who gives way when the cache of instances is full. A sender (one source
// address) that holds more than another gives way to it, so that a host with
// many addresses cannot lock out the next device; among what a sender holds,
// dead weight goes first and what answered our own queries goes last. A
// sender never gains room from one that holds as little as it does.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

namespace platform::mdnsd::room {

// An address family byte and the address, as the querier keys its senders.
using Sender = std::array<std::uint8_t, 17>;
using TimePoint = std::chrono::steady_clock::time_point;

// How much an instance is worth keeping, least first.
enum class Standing {
    // Never resolved, past its chance.
    stray,
    // Resolved, then silent when asked again.
    silent,
    // New, still in its chance to resolve: never pushed out.
    resolving,
    // Resolved, not asked again yet.
    resolved,
    // Resolved, and answered when asked again.
    confirmed,
};

bool is_dead_weight(Standing);

// Whether an instance of `standing`, whose sender holds `holder_held`
// instances, gives way to a newcomer whose sender holds `newcomer_held`. Dead
// weight gives way to anyone who holds less; live instances only where the
// move leaves the newcomer's sender holding no more than the holder (no
// back and forth between equals).
bool gives_way(Standing, std::size_t holder_held, std::size_t newcomer_held);

class Room {
public:
    void add(const std::string& key, const Sender& sender, Standing, TimePoint since);
    // Nothing for a key it does not hold.
    void set_standing(const std::string& key, Standing, TimePoint since);
    void remove(const std::string& key);

    std::optional<Standing> standing(const std::string& key) const;
    std::size_t held(const Sender& sender) const;
    std::size_t size() const { return m_places.size(); }

    // The instance to push out for a newcomer from `newcomer`, never `keep`:
    // dead weight of the largest holders first, then the least worth of the
    // largest holder; oldest first within a standing.
    std::optional<std::string> victim(const Sender& newcomer, const std::string& keep) const;

private:
    using Entry = std::tuple<Standing, TimePoint, std::string>;

    // A sender's place in line: who holds most first; of equal holders, who
    // holds the least worth, the oldest.
    struct Rank {
        std::size_t held { 0 };
        Standing least {};
        TimePoint since {};
        Sender sender {};
        bool operator<(const Rank& other) const
        {
            if (held != other.held)
                return held > other.held;
            return std::tie(least, since, sender) < std::tie(other.least, other.since, other.sender);
        }
    };

    struct Place {
        Sender sender {};
        Standing standing { Standing::resolving };
        TimePoint since {};
    };

    std::optional<Rank> rank(const Sender&) const;
    void unindex(const Sender&);
    void reindex(const Sender&);
    std::optional<std::string> first_giving_way(const Sender& holder, std::size_t newcomer_held,
        const std::string& keep) const;

    std::map<std::string, Place> m_places;
    // Each sender's instances, least worth first.
    std::map<Sender, std::set<Entry>> m_senders;
    // Senders by how many instances they hold, most first; and those among
    // them that hold dead weight.
    std::set<Rank> m_by_held;
    std::set<Rank> m_with_dead_weight;
};

}
