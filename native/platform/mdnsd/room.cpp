/*
 * Keeps each instance's standing and the indexes that decide which instance gives way when the
 * instance cache is full. Every change to a place goes through set or removed, which take the
 * sender out of its rank indexes before touching its entries and put it back afterwards, because a
 * Rank is keyed on how many the sender holds and on its least-worth entry. Standings move on by
 * time through m_due in advance. victim and first_from read the indexes to pick who leaves, while
 * wait, next_waiting and challenge run the bounded line of newcomers and ask held instances again
 * to free room for it.
 */
#include "platform/mdnsd/room.hpp"

#include <algorithm>

namespace platform::mdnsd::room {

bool is_dead_weight(Standing standing)
{
    return standing == Standing::stray || standing == Standing::silent;
}

// Example: a holder of 3 against a newcomer's sender holding 2 gives way only as dead weight (3 >
// 2). A resolved instance needs a holder of 4, so the move leaves 3 and 3 rather than swapping 2
// and 3 back and forth.
bool gives_way(Standing standing, std::size_t holder_held, std::size_t newcomer_held)
{
    if (is_dead_weight(standing))
        return holder_held > newcomer_held;
    return holder_held > newcomer_held + 1;
}

void Room::admitted(const std::string& key, const Sender& sender, TimePoint now)
{
    // Clearing any earlier place and any place in line first makes a repeated admission a fresh
    // start rather than a second entry.
    removed(key);
    // The sender's rank must leave the indexes before its entries change, or the later erase would
    // look for a key that no longer matches.
    unindex(sender);
    auto& place = m_places[key];
    // A new instance is resolving until RESOLVE_GRACE runs out; advance then makes it a stray
    // unless it resolved first.
    place = { sender, Standing::resolving, now, now + RESOLVE_GRACE, false };
    m_senders[sender].insert({ place.standing, place.since, key });
    m_due.insert({ *place.due, key });
    reindex(sender);
}

void Room::resolved(const std::string& key, TimePoint now)
{
    auto found = m_places.find(key);
    if (found == m_places.end())
        return;
    auto standing = found->second.standing;
    // Only an open chance or a stray moves on; asked, confirmed and silent places keep their
    // standing.
    if (standing == Standing::resolving || standing == Standing::stray)
        set(key, found->second, Standing::resolved, now, std::nullopt);
}

void Room::asked(const std::string& key, bool last_step, TimePoint now)
{
    auto found = m_places.find(key);
    if (found == m_places.end())
        return;
    auto& place = found->second;
    // A device that misses one step and answers the next is no less real:
    // only the last step's silence counts.
    auto due = place.due;
    // An earlier deadline is kept, so a later step never pushes back an answer that is already
    // due.
    if (last_step)
        due = std::min(due.value_or(TimePoint::max()), now + ANSWER_WINDOW);
    // A resolved place starts its since anew as asked. Asked and confirmed places keep their
    // standing and since and only take the deadline, so a confirmed place that then misses it
    // turns silent in advance.
    switch (place.standing) {
    case Standing::resolved:
        set(key, place, Standing::asked, now, due);
        return;
    case Standing::asked:
    case Standing::confirmed:
        set(key, place, place.standing, place.since, due);
        return;
    default:
        return;
    }
}

void Room::answered(const std::string& key, TimePoint now)
{
    auto found = m_places.find(key);
    if (found == m_places.end())
        return;
    auto standing = found->second.standing;
    // A confirmed place without a deadline was not asked, so an unasked answer leaves its since,
    // and with it RECONFIRM_AFTER, where it was.
    if (standing == Standing::asked || standing == Standing::silent
        || (standing == Standing::confirmed && found->second.due))
        set(key, found->second, Standing::confirmed, now, std::nullopt);
}

void Room::removed(const std::string& key)
{
    stop_waiting(key);
    auto found = m_places.find(key);
    if (found == m_places.end())
        return;
    // A copy is taken because the map entry is erased before its fields are used below.
    auto place = found->second;
    m_places.erase(found);
    if (place.due)
        m_due.erase({ *place.due, key });
    if (place.challenged)
        --m_challenged;
    unindex(place.sender);
    auto entries = m_senders.find(place.sender);
    entries->second.erase({ place.standing, place.since, key });
    // A sender holding nothing drops out entirely, so held and the indexes treat it as new.
    if (entries->second.empty()) {
        m_senders.erase(entries);
        return;
    }
    reindex(place.sender);
}

void Room::set(const std::string& key, Place& place, Standing standing, TimePoint since, std::optional<TimePoint> due)
{
    unindex(place.sender);
    auto& entries = m_senders[place.sender];
    entries.erase({ place.standing, place.since, key });
    if (place.due)
        m_due.erase({ *place.due, key });
    // A place challenged for the line counts in m_challenged only while its question stays open.
    if (place.challenged && standing != Standing::asked) {
        place.challenged = false;
        --m_challenged;
    }
    place.standing = standing;
    place.since = since;
    place.due = due;
    entries.insert({ standing, since, key });
    if (due)
        m_due.insert({ *due, key });
    reindex(place.sender);
}

void Room::advance(TimePoint now)
{
    while (!m_due.empty() && m_due.begin()->first <= now) {
        auto [due, key] = *m_due.begin();
        auto& place = m_places.at(key);
        // Resolving becomes stray; any other place with a deadline (asked or confirmed) becomes
        // silent, dated from the deadline rather than now. set clears the due, so the loop moves
        // on.
        auto next = place.standing == Standing::resolving ? Standing::stray : Standing::silent;
        set(key, place, next, due, std::nullopt);
    }
}

std::optional<TimePoint> Room::next_change() const
{
    if (m_due.empty())
        return std::nullopt;
    return m_due.begin()->first;
}

std::optional<std::string> Room::wait(const std::string& key, const Sender& sender, TimePoint now)
{
    // Linear scans stay short because the line never holds more than MAX_WAITING.
    auto same = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const Waiting& w) { return w.key == key; });
    if (same != m_waiting.end()) {
        same->sender = sender;
        return std::nullopt;
    }
    if (m_waiting.size() < MAX_WAITING) {
        m_waiting.push_back({ key, sender, now });
        return std::nullopt;
    }
    // A full line keeps the best claims: who has fewest places in line, then
    // whose sender holds least, then the newer, so that neither one sender's
    // refused names nor a line of them that never gets room keeps a device out.
    std::map<Sender, std::size_t> places;
    for (const auto& w : m_waiting)
        ++places[w.sender];
    auto claim = [&](const Sender& from, std::size_t in_line) { return std::pair(in_line, held(from)); };
    // Ties in claim make the oldest the worst. Example: with the line full of 64 entries from one
    // sender, a newcomer from another claims (1, …) against (64, …) and pushes out that sender's
    // oldest entry.
    auto worst = std::max_element(m_waiting.begin(), m_waiting.end(), [&](const Waiting& a, const Waiting& b) {
        auto a_claim = claim(a.sender, places[a.sender]), b_claim = claim(b.sender, places[b.sender]);
        if (a_claim != b_claim)
            return a_claim < b_claim;
        return a.since > b.since;
    });
    // The newcomer counts itself in line; with the worse claim it is turned away and its own key
    // is returned.
    if (claim(sender, places[sender] + 1) > claim(worst->sender, places[worst->sender]))
        return key;
    auto pushed_out = std::move(worst->key);
    m_waiting.erase(worst);
    m_waiting.push_back({ key, sender, now });
    return pushed_out;
}

void Room::stop_waiting(const std::string& key)
{
    std::erase_if(m_waiting, [&](const Waiting& w) { return w.key == key; });
}

std::vector<std::string> Room::give_up_waiting(TimePoint now)
{
    std::vector<std::string> keys;
    std::erase_if(m_waiting, [&](Waiting& w) {
        // An entry leaves once MAX_WAIT has passed, with that exact moment included.
        if (w.since + MAX_WAIT > now)
            return false;
        keys.push_back(std::move(w.key));
        return true;
    });
    return keys;
}

bool Room::is_waiting(const std::string& key) const
{
    return std::any_of(m_waiting.begin(), m_waiting.end(), [&](const Waiting& w) { return w.key == key; });
}

std::optional<std::pair<std::string, Sender>> Room::next_waiting() const
{
    auto first = std::min_element(m_waiting.begin(), m_waiting.end(), [&](const Waiting& a, const Waiting& b) {
        return std::pair(held(a.sender), a.since) < std::pair(held(b.sender), b.since);
    });
    if (first == m_waiting.end())
        return std::nullopt;
    return std::pair(first->key, first->sender);
}

std::vector<std::string> Room::challenge(TimePoint now)
{
    auto first = next_waiting();
    if (!first)
        return {};
    // Only a holder whose silent ones would give way to the newcomer.
    auto newcomer_held = held(first->second);
    // Places already challenged and still awaiting an answer count against the line, so a second
    // call does not ask again on behalf of the same newcomers.
    auto wanted = m_waiting.size() > m_challenged ? m_waiting.size() - m_challenged : 0;
    std::set<std::string> chosen;
    // One from each of the largest holders in turn, oldest first; what
    // answered us only when it last did a while ago.
    auto pick = [&](const std::set<Rank>& holders, Standing most) {
        for (const auto& holder : holders) {
            // Holders are sorted most first, so once one holds too little to give way, none after
            // it will.
            if (!gives_way(Standing::silent, holder.held, newcomer_held) || chosen.size() >= wanted)
                return;
            const auto& entries = m_senders.at(holder.sender);
            // Starting at resolved skips strays, silent and resolving places, which are either
            // dead weight or still in their chance.
            for (auto it = entries.lower_bound({ Standing::resolved, TimePoint::min(), std::string() });
                 it != entries.end() && std::get<0>(*it) <= most; ++it) {
                const auto& [standing, since, key] = *it;
                // Those already waited for need no second question.
                if (m_places.at(key).due || chosen.contains(key))
                    continue;
                // Entries are ordered by standing and then since, so if the first confirmed one
                // answered recently, all later ones did too.
                if (standing == Standing::confirmed && since + RECONFIRM_AFTER > now)
                    break;
                chosen.insert(key);
                // At most one place per holder per pass, which spreads the questions over holders.
                break;
            }
        }
    };
    // The first pass reaches only resolved and asked places; the second may take a confirmed one,
    // or a second place of a holder already picked.
    pick(m_with_unproven, Standing::asked);
    pick(m_by_held, Standing::confirmed);
    std::vector<std::string> keys(chosen.begin(), chosen.end());
    for (const auto& key : keys) {
        auto& place = m_places.at(key);
        set(key, place, Standing::asked, now, now + ANSWER_WINDOW);
        // This is set after set(), because set clears the flag for any standing other than asked.
        place.challenged = true;
        ++m_challenged;
    }
    return keys;
}

std::optional<Standing> Room::standing(const std::string& key) const
{
    auto found = m_places.find(key);
    if (found == m_places.end())
        return std::nullopt;
    return found->second.standing;
}

std::size_t Room::held(const Sender& sender) const
{
    auto found = m_senders.find(sender);
    return found == m_senders.end() ? 0 : found->second.size();
}

std::optional<Room::Rank> Room::rank(const Sender& sender, Standing least, Standing most) const
{
    auto found = m_senders.find(sender);
    if (found == m_senders.end())
        return std::nullopt;
    const auto& entries = found->second;
    // Least worth first: the first entry is what the sender gives first.
    auto first = entries.lower_bound({ least, TimePoint::min(), std::string() });
    // Example: a sender holding only confirmed places has no rank between resolved and asked, so
    // it stays out of m_with_unproven.
    if (first == entries.end() || std::get<0>(*first) > most)
        return std::nullopt;
    return Rank { entries.size(), std::get<0>(*first), std::get<1>(*first), sender };
}

void Room::unindex(const Sender& sender)
{
    if (auto old = rank(sender)) {
        m_by_held.erase(*old);
        m_with_dead_weight.erase(*old);
        m_with_unconfirmed.erase(*old);
    }
    // This index uses its own range, so its key is computed apart from the others.
    if (auto old = rank(sender, Standing::resolved, Standing::asked))
        m_with_unproven.erase(*old);
}

void Room::reindex(const Sender& sender)
{
    auto now = rank(sender);
    if (!now)
        return;
    m_by_held.insert(*now);
    if (is_dead_weight(now->least))
        m_with_dead_weight.insert(*now);
    if (now->least != Standing::confirmed)
        m_with_unconfirmed.insert(*now);
    if (auto unproven = rank(sender, Standing::resolved, Standing::asked))
        m_with_unproven.insert(*unproven);
}

std::optional<std::string> Room::first_from(const std::set<Rank>& holders, std::size_t newcomer_held,
    Standing least, Standing most, const std::string& keep) const
{
    for (const auto& holder : holders) {
        // The loop stops at the first holder that does not give way, since later holders hold no
        // more.
        if (!gives_way(most, holder.held, newcomer_held))
            break;
        const auto& entries = m_senders.at(holder.sender);
        for (auto it = entries.lower_bound({ least, TimePoint::min(), std::string() });
             it != entries.end() && std::get<0>(*it) <= most; ++it) {
            // Only keep is skipped; a holder whose sole match is keep passes to the next holder.
            if (std::get<2>(*it) != keep)
                return std::get<2>(*it);
        }
    }
    return std::nullopt;
}

std::optional<std::string> Room::victim(const Sender& newcomer, const std::string& keep) const
{
    auto newcomer_held = held(newcomer);
    // The passes widen in worth: dead weight, then anything not confirmed, then anything, each
    // starting from the largest holders.
    if (auto key = first_from(m_with_dead_weight, newcomer_held, Standing::stray, Standing::silent, keep))
        return key;
    if (auto key = first_from(m_with_unconfirmed, newcomer_held, Standing::stray, Standing::asked, keep))
        return key;
    return first_from(m_by_held, newcomer_held, Standing::stray, Standing::confirmed, keep);
}

}
