#include "platform/mdnsd/room.hpp"

namespace platform::mdnsd::room {

bool is_dead_weight(Standing standing)
{
    return standing == Standing::stray || standing == Standing::silent;
}

bool gives_way(Standing standing, std::size_t holder_held, std::size_t newcomer_held)
{
    if (is_dead_weight(standing))
        return holder_held > newcomer_held;
    if (standing == Standing::resolving)
        return false;
    return holder_held > newcomer_held + 1;
}

void Room::add(const std::string& key, const Sender& sender, Standing standing, TimePoint since)
{
    remove(key);
    unindex(sender);
    m_places[key] = { sender, standing, since };
    m_senders[sender].insert({ standing, since, key });
    reindex(sender);
}

void Room::set_standing(const std::string& key, Standing standing, TimePoint since)
{
    auto found = m_places.find(key);
    if (found == m_places.end())
        return;
    auto& place = found->second;
    unindex(place.sender);
    auto& entries = m_senders[place.sender];
    entries.erase({ place.standing, place.since, key });
    place.standing = standing;
    place.since = since;
    entries.insert({ standing, since, key });
    reindex(place.sender);
}

void Room::remove(const std::string& key)
{
    auto found = m_places.find(key);
    if (found == m_places.end())
        return;
    auto place = found->second;
    m_places.erase(found);
    unindex(place.sender);
    auto entries = m_senders.find(place.sender);
    entries->second.erase({ place.standing, place.since, key });
    if (entries->second.empty()) {
        m_senders.erase(entries);
        return;
    }
    reindex(place.sender);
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

std::optional<Room::Rank> Room::rank(const Sender& sender) const
{
    auto found = m_senders.find(sender);
    if (found == m_senders.end())
        return std::nullopt;
    // Least worth first: the first entry is what the sender gives first.
    const auto& [least, since, key] = *found->second.begin();
    return Rank { found->second.size(), least, since, sender };
}

void Room::unindex(const Sender& sender)
{
    if (auto old = rank(sender)) {
        m_by_held.erase(*old);
        m_with_dead_weight.erase(*old);
    }
}

void Room::reindex(const Sender& sender)
{
    auto now = rank(sender);
    if (!now)
        return;
    m_by_held.insert(*now);
    if (is_dead_weight(now->least))
        m_with_dead_weight.insert(*now);
}

std::optional<std::string> Room::first_giving_way(const Sender& holder, std::size_t newcomer_held,
    const std::string& keep) const
{
    const auto& entries = m_senders.at(holder);
    for (const auto& [standing, since, key] : entries) {
        if (key != keep && gives_way(standing, entries.size(), newcomer_held))
            return key;
    }
    return std::nullopt;
}

std::optional<std::string> Room::victim(const Sender& newcomer, const std::string& keep) const
{
    auto newcomer_held = held(newcomer);
    for (const auto& holder : m_with_dead_weight) {
        if (holder.held <= newcomer_held)
            break;
        for (const auto& [standing, since, key] : m_senders.at(holder.sender)) {
            if (!is_dead_weight(standing))
                break;
            if (key != keep)
                return key;
        }
    }
    for (const auto& holder : m_by_held) {
        if (!gives_way(Standing::confirmed, holder.held, newcomer_held))
            break;
        if (auto key = first_giving_way(holder.sender, newcomer_held, keep))
            return key;
    }
    return std::nullopt;
}

}
