#pragma once

// Who gives way when the cache of instances is full, and each instance's
// standing, which decides it. The querier tells the room what happened (an
// instance came, resolved, was asked again, answered, went); the room moves
// the standing on, also as time passes.
//
// A sender (one source address) that holds more than another gives way to it,
// so that a host with many addresses cannot lock out the next device; among
// what a sender holds, dead weight goes first and what answered our own
// queries goes last. A sender never gains room from one that holds as little
// as it does. When nothing gives way, the newcomer waits in line, and
// instances of senders that hold more than its own and have not shown they are
// real are asked again: the silent ones become dead weight and make its room.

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
#include <vector>

namespace platform::mdnsd::room {

// An address family byte and the address, as the querier keys its senders.
using Sender = std::array<std::uint8_t, 17>;
using TimePoint = std::chrono::steady_clock::time_point;

// Time an instance has to resolve before it counts as a stray.
constexpr auto RESOLVE_GRACE = std::chrono::seconds(5);
// Time a device has to answer when we ask it again. Responders answer within
// 20-120 ms, up to 500 ms when the query carries known answers, and never
// repeat a record within a second of its last multicast (RFC 6762 6, 7.2):
// two seconds hold all of that with room for a busy link.
constexpr auto ANSWER_WINDOW = std::chrono::seconds(2);
// A device that answered us is asked again for a newcomer in line only when
// it last answered this long ago: one that keeps answering stays, names that
// only seemed to answer (their flood went on for a while) go.
constexpr auto RECONFIRM_AFTER = std::chrono::seconds(10);
// Newcomers kept waiting for room: as many as one sender may hold, each for a
// while; after that it comes back with its next announcement or answer.
constexpr std::size_t MAX_WAITING = 64;
constexpr auto MAX_WAIT = std::chrono::seconds(30);

// How much an instance is worth keeping, least first.
enum class Standing {
    // Never resolved, past its chance.
    stray,
    // Asked again and not answered in time.
    silent,
    // New, in its chance to resolve.
    resolving,
    // Resolved, has not answered a query of ours yet.
    resolved,
    // Resolved and asked again, its answer not yet overdue.
    asked,
    // Answered when asked again.
    confirmed,
};

bool is_dead_weight(Standing);

// Whether an instance of `standing`, whose sender holds `holder_held`
// instances, gives way to a newcomer whose sender holds `newcomer_held`. Dead
// weight gives way to anyone who holds less; everything else only where the
// move leaves the newcomer's sender holding no more than the holder (no
// back and forth between equals).
bool gives_way(Standing, std::size_t holder_held, std::size_t newcomer_held);

class Room {
public:
    // What happened to an instance.
    void admitted(const std::string& key, const Sender& sender, TimePoint now);
    void resolved(const std::string& key, TimePoint now);
    // A refresh step asked for its service record; after the last one the
    // answer is due within the window.
    void asked(const std::string& key, bool last_step, TimePoint now);
    // Its service record came in.
    void answered(const std::string& key, TimePoint now);
    void removed(const std::string& key);

    // Chances that ran out and answers that are overdue.
    void advance(TimePoint now);
    std::optional<TimePoint> next_change() const;

    // A newcomer found no room: it waits in line (keeping its place when it
    // comes again). Returns the one it pushed out of a full line.
    std::optional<std::string> wait(const std::string& key, const Sender& sender, TimePoint now);
    void stop_waiting(const std::string& key);
    // Those that waited too long, out of the line.
    std::vector<std::string> give_up_waiting(TimePoint now);
    bool is_waiting(const std::string& key) const;
    // Who gets the next room: whose sender holds least, then who came first.
    std::optional<std::pair<std::string, Sender>> next_waiting() const;
    // Instances to ask again now so that the line gets room: one per newcomer
    // waiting that no earlier question already works for; what never answered
    // us first, then what has not answered its refresh yet, then what answered
    // long ago. Looks through the senders, once per call, only while the line
    // waits for more than is asked already.
    std::vector<std::string> challenge(TimePoint now);

    std::optional<Standing> standing(const std::string& key) const;
    std::size_t held(const Sender& sender) const;
    std::size_t size() const { return m_places.size(); }

    // The instance to push out for a newcomer from `newcomer`, never `keep`:
    // dead weight of the largest holders first, then the least worth of the
    // largest holder, what answered us only when nothing else gives way;
    // oldest first within a standing.
    std::optional<std::string> victim(const Sender& newcomer, const std::string& keep) const;

private:
    using Entry = std::tuple<Standing, TimePoint, std::string>;

    // A sender's place in an index: who holds most first; of equal holders,
    // who holds the least worth, the oldest.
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
        // When the standing moves on by itself, if it does.
        std::optional<TimePoint> due;
        // Asked to make room for the line.
        bool challenged { false };
    };

    struct Waiting {
        std::string key;
        Sender sender {};
        TimePoint since {};
    };

    void set(const std::string& key, Place& place, Standing, TimePoint since, std::optional<TimePoint> due);
    // The sender's place by its least worth, or by its least worth between
    // `least` and `most` (none when it holds nothing there).
    std::optional<Rank> rank(const Sender&, Standing least = Standing::stray, Standing most = Standing::confirmed) const;
    void unindex(const Sender&);
    void reindex(const Sender&);
    // The least worth, between `least` and `most`, of the first sender in
    // `holders` whose `most` gives way to a newcomer's sender holding
    // `newcomer_held` and that has one (never `keep`).
    std::optional<std::string> first_from(const std::set<Rank>& holders, std::size_t newcomer_held, Standing least,
        Standing most, const std::string& keep) const;

    std::map<std::string, Place> m_places;
    // Each sender's instances, least worth first.
    std::map<Sender, std::set<Entry>> m_senders;
    // Senders by how many instances they hold, most first; those among them
    // that hold dead weight, something not confirmed, something resolved but
    // not confirmed.
    std::set<Rank> m_by_held;
    std::set<Rank> m_with_dead_weight;
    std::set<Rank> m_with_unconfirmed;
    std::set<Rank> m_with_unproven;
    // When standings move on by themselves.
    std::set<std::pair<TimePoint, std::string>> m_due;
    std::vector<Waiting> m_waiting;
    std::size_t m_challenged { 0 };
};

}
