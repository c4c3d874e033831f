#include "platform/mdnsd/querier.hpp"

#include "platform/runtime/overloaded.hpp"

#include <algorithm>

namespace platform::mdnsd {

namespace {

using namespace std::chrono_literals;

constexpr auto GOODBYE_GRACE = 1s;
constexpr auto FLUSH_GRACE = 1s;
constexpr auto TXT_GRACE = 2s;
constexpr auto MAX_BROWSE_INTERVAL = std::chrono::milliseconds(3600s);
constexpr auto MAX_FOLLOW_UP_INTERVAL = std::chrono::milliseconds(60s);
constexpr std::size_t QUESTIONS_PER_MESSAGE = 20;
constexpr std::size_t KNOWN_ANSWER_BUDGET = 1200;
constexpr int REFRESH_STEPS = 4;

using runtime::Overloaded;

std::string data_key(const dns::ResourceRecord& record)
{
    auto bytes = [](const auto& container) { return std::string(container.begin(), container.end()); };
    return std::visit(Overloaded {
                          [](const dns::PtrData& ptr) { return ptr.target.key(); },
                          [](const dns::SrvData& srv) {
                              return std::to_string(srv.priority) + ' ' + std::to_string(srv.weight) + ' '
                                  + std::to_string(srv.port) + ' ' + srv.target.key();
                          },
                          [](const dns::TxtData& txt) {
                              std::string key;
                              for (const auto& string : txt.strings) {
                                  key += std::to_string(string.size()) + ':';
                                  key += string;
                              }
                              return key;
                          },
                          [&](const dns::AData& a) { return bytes(a.address); },
                          [&](const dns::AaaaData& aaaa) { return bytes(aaaa.address); },
                          [&](const dns::OpaqueData& opaque) { return bytes(opaque.bytes); },
                      },
        record.data);
}

std::vector<TxtProperty> txt_properties(const dns::TxtData& txt)
{
    std::vector<TxtProperty> properties;
    for (const auto& string : txt.strings) {
        // A zero-length string carries no data (RFC 6763 6.1).
        if (string.empty())
            continue;
        auto equals = string.find('=');
        if (equals == std::string::npos) {
            properties.push_back({ string, std::nullopt });
            continue;
        }
        properties.push_back({ string.substr(0, equals),
            std::vector<std::uint8_t>(string.begin() + static_cast<std::ptrdiff_t>(equals) + 1, string.end()) });
    }
    return properties;
}

bool is_address(std::uint16_t type)
{
    return type == dns::TYPE_A || type == dns::TYPE_AAAA;
}

}

Querier::Querier(dns::Name service_type, EventSink sink, Limits limits)
    : m_type(std::move(service_type))
    , m_type_key(m_type.key())
    , m_type_text(m_type.to_text() + ".")
    , m_sink(std::move(sink))
    , m_limits(limits)
    , m_random(std::random_device {}())
{
}

void Querier::start(TimePoint now)
{
    m_started = true;
    // Hosts that start together (after a power cut) should not ask in step (RFC 6762 5.2).
    std::uniform_int_distribution<int> delay(20, 120);
    m_next_browse = now + std::chrono::milliseconds(delay(m_random));
    m_sink(SearchStarted { m_type_text });
}

void Querier::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_sink(SearchStopped { m_type_text });
}

std::string Querier::fullname_text(const dns::Name& name) const
{
    return name.to_text() + ".";
}

bool Querier::relevant(const dns::ResourceRecord& record) const
{
    auto owner = record.name.key();
    auto type = record.type();
    if (type == dns::TYPE_PTR)
        return owner == m_type_key;
    if (type == dns::TYPE_SRV || type == dns::TYPE_TXT) {
        auto begin = m_cache.lower_bound({ m_type_key, dns::TYPE_PTR, 0, "" });
        for (auto it = begin; it != m_cache.end() && std::get<0>(it->first) == m_type_key && std::get<1>(it->first) == dns::TYPE_PTR; ++it) {
            if (it->second.record.get<dns::PtrData>()->target.key() == owner)
                return true;
        }
        return false;
    }
    if (is_address(type)) {
        for (const auto& [key, entry] : m_cache) {
            if (auto* srv = entry.record.get<dns::SrvData>(); srv && srv->target.key() == owner)
                return true;
        }
    }
    return false;
}

void Querier::store(const dns::ResourceRecord& record, std::uint32_t interface_index, TimePoint now)
{
    if (record.class_code() != dns::CLASS_IN || !relevant(record))
        return;
    auto owner = record.name.key();
    auto type = record.type();
    CacheKey key { owner, type, interface_index, data_key(record) };
    auto existing = m_cache.find(key);

    if (record.ttl == 0) {
        if (existing != m_cache.end()) {
            existing->second.expires = std::min(existing->second.expires, now + GOODBYE_GRACE);
            existing->second.refresh_step = REFRESH_STEPS;
        }
        return;
    }

    if (record.cache_flush()) {
        auto begin = m_cache.lower_bound({ owner, type, interface_index, "" });
        for (auto it = begin; it != m_cache.end() && std::get<0>(it->first) == owner && std::get<1>(it->first) == type
             && std::get<2>(it->first) == interface_index;
             ++it) {
            if (it == existing || it->second.received + FLUSH_GRACE > now)
                continue;
            it->second.expires = std::min(it->second.expires, now + FLUSH_GRACE);
            it->second.refresh_step = REFRESH_STEPS;
        }
    }

    std::uniform_real_distribution<double> jitter(0.0, 0.02);
    if (existing != m_cache.end()) {
        auto& entry = existing->second;
        entry.record = record;
        entry.received = now;
        entry.ttl = record.ttl;
        entry.expires = now + std::chrono::seconds(record.ttl);
        entry.refresh_step = 0;
        entry.jitter = jitter(m_random);
        return;
    }
    if (m_cache.size() >= m_limits.max_records)
        return;
    if (type == dns::TYPE_PTR) {
        auto target = record.get<dns::PtrData>()->target.key();
        std::set<std::string> targets { target };
        auto begin = m_cache.lower_bound({ m_type_key, dns::TYPE_PTR, 0, "" });
        for (auto it = begin; it != m_cache.end() && std::get<0>(it->first) == m_type_key && std::get<1>(it->first) == dns::TYPE_PTR; ++it)
            targets.insert(it->second.record.get<dns::PtrData>()->target.key());
        if (targets.size() > m_limits.max_instances)
            return;
    }
    CacheEntry entry;
    entry.record = record;
    entry.interface_index = interface_index;
    entry.received = now;
    entry.ttl = record.ttl;
    entry.expires = now + std::chrono::seconds(record.ttl);
    entry.jitter = jitter(m_random);
    entry.sequence = ++m_sequence;
    m_cache.emplace(std::move(key), std::move(entry));
}

void Querier::receive(const dns::Message& response, std::uint32_t interface_index, TimePoint now)
{
    if (!m_started)
        return;
    // Pointers first, then what they name, then the hosts' addresses, so that
    // one response can carry a whole service.
    auto pass = [&](auto wanted) {
        for (const auto* section : { &response.answers, &response.additionals }) {
            for (const auto& record : *section) {
                if (wanted(record.type()))
                    store(record, interface_index, now);
            }
        }
    };
    pass([](std::uint16_t type) { return type == dns::TYPE_PTR; });
    pass([](std::uint16_t type) { return type == dns::TYPE_SRV || type == dns::TYPE_TXT; });
    pass(is_address);
    update_instances(now);
}

const Querier::CacheEntry* Querier::newest(const std::string& owner_key, std::uint16_t type) const
{
    const CacheEntry* best = nullptr;
    for (auto it = m_cache.lower_bound({ owner_key, type, 0, "" });
         it != m_cache.end() && std::get<0>(it->first) == owner_key && std::get<1>(it->first) == type; ++it) {
        if (!best || it->second.received > best->received
            || (it->second.received == best->received && it->second.sequence > best->sequence))
            best = &it->second;
    }
    return best;
}

std::vector<ScopedAddress> Querier::addresses_of(const std::string& host_key) const
{
    std::vector<const CacheEntry*> entries;
    for (auto type : { dns::TYPE_A, dns::TYPE_AAAA }) {
        for (auto it = m_cache.lower_bound({ host_key, type, 0, "" });
             it != m_cache.end() && std::get<0>(it->first) == host_key && std::get<1>(it->first) == type; ++it)
            entries.push_back(&it->second);
    }
    std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->sequence < b->sequence; });
    std::vector<ScopedAddress> addresses;
    for (const auto* entry : entries) {
        ScopedAddress scoped { IpAddress::v4(0u), entry->interface_index };
        if (auto* a = entry->record.get<dns::AData>())
            scoped.address = IpAddress::v4(a->address);
        else
            scoped.address = IpAddress::v6(entry->record.get<dns::AaaaData>()->address);
        // One address learnt on two links counts once; a link-local one is
        // only the same address on the same link.
        bool link_local = scoped.address.is_v6() && scoped.address.bytes()[0] == 0xfe
            && (scoped.address.bytes()[1] & 0xc0) == 0x80;
        bool seen = std::any_of(addresses.begin(), addresses.end(), [&](const ScopedAddress& other) {
            return other.address == scoped.address && (!link_local || other.scope_id == scoped.scope_id);
        });
        if (!seen)
            addresses.push_back(scoped);
    }
    return addresses;
}

void Querier::need(const dns::Name& name, std::uint16_t type, TimePoint now)
{
    auto [it, inserted] = m_pending.try_emplace({ name.key(), type });
    if (inserted) {
        it->second.question = dns::Question { name, type, dns::CLASS_IN };
        it->second.next = now;
    }
    it->second.needed = true;
}

std::optional<ServiceResolved> Querier::compose(const Instance& instance, TimePoint now)
{
    auto key = instance.name.key();
    const auto* srv = newest(key, dns::TYPE_SRV);
    const auto* txt = newest(key, dns::TYPE_TXT);
    if (!srv)
        need(instance.name, dns::TYPE_SRV, now);
    if (!txt)
        need(instance.name, dns::TYPE_TXT, now);
    if (!srv)
        return std::nullopt;
    const auto& target = srv->record.get<dns::SrvData>()->target;
    auto addresses = addresses_of(target.key());
    if (addresses.empty()) {
        need(target, dns::TYPE_A, now);
        need(target, dns::TYPE_AAAA, now);
        return std::nullopt;
    }
    // A service without TXT data is still a service, once it had time to come.
    if (!txt && now < instance.first_seen + TXT_GRACE)
        return std::nullopt;
    ServiceResolved resolved;
    resolved.service_type = m_type_text;
    resolved.fullname = fullname_text(instance.name);
    resolved.hostname = target.to_text();
    resolved.addresses = std::move(addresses);
    if (txt)
        resolved.txt = txt_properties(*txt->record.get<dns::TxtData>());
    resolved.port = srv->record.get<dns::SrvData>()->port;
    return resolved;
}

void Querier::update_instances(TimePoint now)
{
    for (auto& [key, pending] : m_pending)
        pending.needed = false;

    std::map<std::string, dns::Name> targets;
    for (auto it = m_cache.lower_bound({ m_type_key, dns::TYPE_PTR, 0, "" });
         it != m_cache.end() && std::get<0>(it->first) == m_type_key && std::get<1>(it->first) == dns::TYPE_PTR; ++it) {
        const auto& target = it->second.record.get<dns::PtrData>()->target;
        targets.try_emplace(target.key(), target);
    }
    for (auto it = m_instances.begin(); it != m_instances.end();) {
        if (targets.contains(it->first)) {
            ++it;
            continue;
        }
        m_sink(ServiceRemoved { m_type_text, fullname_text(it->second.name) });
        it = m_instances.erase(it);
    }
    for (const auto& [key, name] : targets) {
        auto [it, inserted] = m_instances.try_emplace(key, Instance { name, now, std::nullopt });
        if (inserted)
            m_sink(ServiceFound { m_type_text, fullname_text(name) });
    }
    for (auto& [key, instance] : m_instances) {
        auto resolved = compose(instance, now);
        if (!resolved || resolved == instance.emitted)
            continue;
        instance.emitted = resolved;
        m_sink(std::move(*resolved));
    }

    std::erase_if(m_pending, [](const auto& item) { return !item.second.needed; });
}

Querier::TimePoint Querier::refresh_time(const CacheEntry& entry) const
{
    double fraction = 0.80 + 0.05 * entry.refresh_step + entry.jitter;
    auto offset = std::chrono::duration<double>(entry.ttl * fraction);
    return entry.received + std::chrono::duration_cast<Clock::duration>(offset);
}

std::vector<dns::Message> Querier::poll(TimePoint now)
{
    if (!m_started)
        return {};
    std::erase_if(m_cache, [&](const auto& item) { return item.second.expires <= now; });
    update_instances(now);

    std::vector<dns::Question> questions;
    std::set<std::pair<std::string, std::uint16_t>> asked;
    auto ask = [&](const dns::Name& name, std::uint16_t type) {
        if (asked.insert({ name.key(), type }).second)
            questions.push_back(dns::Question { name, type, dns::CLASS_IN });
    };

    std::vector<dns::Message> messages;
    if (now >= m_next_browse) {
        m_next_browse = now + m_browse_interval;
        m_browse_interval = std::min(m_browse_interval * 2, MAX_BROWSE_INTERVAL);
        asked.insert({ m_type_key, dns::TYPE_PTR });
        messages = build_queries({ dns::Question { m_type, dns::TYPE_PTR, dns::CLASS_IN } }, true, now);
    }
    for (auto& [key, pending] : m_pending) {
        if (pending.next > now)
            continue;
        ask(pending.question.name, pending.question.type);
        pending.next = now + pending.interval;
        pending.interval = std::min(pending.interval * 2, MAX_FOLLOW_UP_INTERVAL);
    }
    for (auto& [key, entry] : m_cache) {
        bool due = false;
        while (entry.refresh_step < REFRESH_STEPS && refresh_time(entry) <= now) {
            ++entry.refresh_step;
            due = true;
        }
        if (due)
            ask(entry.record.name, entry.record.type());
    }
    auto more = build_queries(std::move(questions), false, now);
    messages.insert(messages.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return messages;
}

std::vector<dns::Message> Querier::build_queries(std::vector<dns::Question> questions, bool with_known_answers,
    TimePoint now) const
{
    std::vector<dns::Message> messages;
    for (std::size_t i = 0; i < questions.size(); i += QUESTIONS_PER_MESSAGE) {
        dns::Message message;
        auto end = std::min(questions.size(), i + QUESTIONS_PER_MESSAGE);
        message.questions.assign(questions.begin() + static_cast<std::ptrdiff_t>(i),
            questions.begin() + static_cast<std::ptrdiff_t>(end));
        messages.push_back(std::move(message));
    }
    if (!with_known_answers || messages.empty())
        return messages;
    // Known answers (RFC 6762 7.1): pointers with more than half their
    // lifetime left, as many as fit in one packet.
    std::size_t budget = KNOWN_ANSWER_BUDGET;
    std::set<std::string> listed;
    for (auto it = m_cache.lower_bound({ m_type_key, dns::TYPE_PTR, 0, "" });
         it != m_cache.end() && std::get<0>(it->first) == m_type_key && std::get<1>(it->first) == dns::TYPE_PTR; ++it) {
        const auto& entry = it->second;
        auto left = std::chrono::duration_cast<std::chrono::seconds>(entry.expires - now);
        if (entry.refresh_step >= REFRESH_STEPS || left.count() * 2 <= entry.ttl)
            continue;
        const auto& target = entry.record.get<dns::PtrData>()->target;
        if (!listed.insert(target.key()).second)
            continue;
        auto size = 12 + target.wire_length();
        if (size > budget)
            break;
        budget -= size;
        dns::ResourceRecord known = entry.record;
        known.rclass = dns::CLASS_IN;
        known.ttl = static_cast<std::uint32_t>(left.count());
        messages.front().answers.push_back(std::move(known));
    }
    return messages;
}

Querier::TimePoint Querier::next_wakeup() const
{
    auto next = m_next_browse;
    for (const auto& [key, pending] : m_pending)
        next = std::min(next, pending.next);
    for (const auto& [key, entry] : m_cache) {
        next = std::min(next, entry.expires);
        if (entry.refresh_step < REFRESH_STEPS)
            next = std::min(next, refresh_time(entry));
    }
    for (const auto& [key, instance] : m_instances) {
        if (!instance.emitted)
            next = std::min(next, instance.first_seen + TXT_GRACE);
    }
    return next;
}

}
