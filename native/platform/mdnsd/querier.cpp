/*
 * Keeps one browse's view of a service type and turns it into events. The cache holds PTR, SRV,
 * TXT and address records keyed by owner, type, interface and data, and service found, resolved
 * and removed events go from it to the sink. receive stores a response's records in dependency
 * order, and update then resolves every instance marked dirty. poll, which the caller runs at
 * next_wakeup, expires and refreshes entries, sends the browse question at doubling intervals,
 * asks follow-up questions for whatever instances still lack, and admits waiting pointers.
 * Capacity is bounded in total and per source; when the cache is full, m_room names an instance to
 * drop, or the new pointer waits. receive, poll and observe_query do nothing until start has run.
 */
#include "platform/mdnsd/querier.hpp"

#include "platform/runtime/overloaded.hpp"

#include <algorithm>

namespace platform::mdnsd {

namespace {

using namespace std::chrono_literals;

// A goodbye (TTL 0) does not remove a record at once: the record gets one more second, and a
// flushed set's older records get the same.
constexpr auto GOODBYE_GRACE = 1s;
constexpr auto FLUSH_GRACE = 1s;
// How long a service with an SRV and addresses but no TXT waits before it is reported without TXT
// data.
constexpr auto TXT_GRACE = 2s;
// A responder does not send a record again within a second (RFC 6762 6), so
// a query right after an answer proves nothing.
constexpr auto REPEAT_GRACE = 1s;
// Asked for this many times and not answered within the window: flushed (RFC 6762 10.5).
constexpr int UNANSWERED_QUERIES = 2;
constexpr auto UNANSWERED_WINDOW = 10s;
// The browse interval doubles up to one hour, and each follow-up question's interval doubles up to
// one minute.
constexpr auto MAX_BROWSE_INTERVAL = std::chrono::milliseconds(3600s);
constexpr auto MAX_FOLLOW_UP_INTERVAL = std::chrono::milliseconds(60s);
// A message carries at most 20 questions, and known answers are limited to an estimated 1200
// bytes.
constexpr std::size_t QUESTIONS_PER_MESSAGE = 20;
constexpr std::size_t KNOWN_ANSWER_BUDGET = 1200;
// Distinct records of one name, type and link: honest ones replace theirs
// with the cache-flush bit; a sender that does not cannot pile them up.
constexpr std::size_t MAX_RECORDS_PER_SET = 16;
// Refresh queries go out at 80, 85, 90 and 95 percent of the TTL, each plus the entry's jitter;
// after the fourth step only expiry remains.
constexpr int REFRESH_STEPS = 4;
constexpr std::uint16_t CLASS_ANY = 255;

using runtime::Overloaded;

// Builds the data part of the cache key, so records with the same owner and type differ by
// content. TXT strings are length-prefixed, so the strings "a" and "bc" give "1:a2:bc" while "ab"
// and "c" give "2:ab1:c", and the two splits stay distinct.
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

// Splits each string at its first '='. "path=/x=y" gives key "path" with value "/x=y"; "flag"
// gives a key with no value; "flag=" gives an empty value, which is kept distinct from no value.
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

// Reads the key as receive lays it out: byte 0 is 4 or 6, followed by the address bytes. For IPv4
// only bytes 1 to 4 are read.
IpAddress sender_address(const room::Sender& key)
{
    if (key[0] == 4)
        return IpAddress::v4(std::array<std::uint8_t, 4> { key[1], key[2], key[3], key[4] });
    std::array<std::uint8_t, 16> bytes;
    std::copy(key.begin() + 1, key.end(), bytes.begin());
    return IpAddress::v6(bytes);
}

bool is_address(std::uint16_t type)
{
    return type == dns::TYPE_A || type == dns::TYPE_AAAA;
}

// Tests only the owner and type; scans that must stay on one interface also compare the third
// field. A lower_bound with interface 0 and empty data starts every scan at the first key of a
// set.
bool in_set(const std::tuple<std::string, std::uint16_t, std::uint32_t, std::string>& key, const std::string& owner,
    std::uint16_t type)
{
    return std::get<0>(key) == owner && std::get<1>(key) == type;
}

}

// The event text adds a trailing dot to the type's text form.
Querier::Querier(dns::Name service_type, EventSink sink, Limits limits)
    : m_type(std::move(service_type))
    , m_type_key(m_type.key())
    , m_type_text(m_type.to_text() + ".")
    , m_sink(std::move(sink))
    , m_limits(limits)
    , m_random(std::random_device {}())
{
}

// The first browse goes out 20 to 120 ms after start, for example at now + 73 ms.
void Querier::start(TimePoint now)
{
    m_started = true;
    // Hosts that start together (after a power cut) should not ask in step (RFC 6762 5.2).
    std::uniform_int_distribution<int> delay(20, 120);
    m_next_browse = now + std::chrono::milliseconds(delay(m_random));
    m_sink(SearchStarted { m_type_text });
}

// Sends SearchStopped only once per start. The cache, instances and pending questions are left as
// they are.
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

// A PTR is relevant only when owned by the browsed type, SRV and TXT only for admitted instances,
// and A or AAAA only for hosts that some cached SRV targets. Every other type is refused.
bool Querier::relevant(const std::string& owner, std::uint16_t type) const
{
    if (type == dns::TYPE_PTR)
        return owner == m_type_key;
    if (type == dns::TYPE_SRV || type == dns::TYPE_TXT)
        return m_instances.contains(owner);
    if (is_address(type))
        return m_hosts.contains(owner);
    return false;
}

void Querier::receive(const dns::Message& response, const IpAddress& source, std::uint32_t interface_index,
    TimePoint now)
{
    if (!m_started)
        return;
    // Who is past its chance to resolve must be known before room is made.
    m_room.advance(now);
    // The key is the family tag followed by the address bytes. An IPv4 source leaves the remaining
    // bytes zero, so equal addresses always give equal keys.
    SourceKey key {};
    key[0] = source.is_v4() ? 4 : 6;
    std::copy(source.bytes().begin(), source.bytes().end(), key.begin() + 1);
    // Pointers first, then what they name, then the hosts' addresses, so that
    // one response can carry a whole service.
    auto pass = [&](auto wanted) {
        for (const auto* section : { &response.answers, &response.additionals }) {
            for (const auto& record : *section) {
                if (wanted(record.type()))
                    store(record, key, interface_index, now);
            }
        }
    };
    pass([](std::uint16_t type) { return type == dns::TYPE_PTR; });
    pass([](std::uint16_t type) { return type == dns::TYPE_SRV || type == dns::TYPE_TXT; });
    pass(is_address);
    // Events are produced only after all three passes, so an instance is resolved against the
    // whole response at once.
    update(now);
}

void Querier::store(const dns::ResourceRecord& record, const SourceKey& source, std::uint32_t interface_index,
    TimePoint now)
{
    auto type = record.type();
    auto owner = record.name.key();
    // Records of another class, or for names nothing links to yet, are dropped without a trace.
    if (record.class_code() != dns::CLASS_IN || !relevant(owner, type))
        return;
    CacheKey key { owner, type, interface_index, data_key(record) };
    auto existing = m_cache.find(key);

    // On a goodbye, the matching entry expires within GOODBYE_GRACE, and setting refresh_step to
    // REFRESH_STEPS stops further refresh queries for it. A PTR goodbye also takes its instance
    // out of the waiting line. A goodbye for a record that is not cached changes nothing else.
    if (record.ttl == 0) {
        if (type == dns::TYPE_PTR)
            forget_waiting(std::get<3>(key));
        if (existing != m_cache.end()) {
            existing->second.expires = std::min(existing->second.expires, now + GOODBYE_GRACE);
            existing->second.refresh_step = REFRESH_STEPS;
            schedule(existing);
        }
        return;
    }

    // Cache-flush: other records of this owner, type and interface get one second left, unless
    // they arrived within the last second or expire within a second anyway. The record being
    // renewed is skipped.
    if (record.cache_flush()) {
        for (auto it = m_cache.lower_bound({ owner, type, interface_index, "" });
             it != m_cache.end() && in_set(it->first, owner, type) && std::get<2>(it->first) == interface_index; ++it) {
            auto& entry = it->second;
            if (it == existing || entry.received + FLUSH_GRACE > now || entry.expires <= now + FLUSH_GRACE)
                continue;
            entry.expires = now + FLUSH_GRACE;
            entry.refresh_step = REFRESH_STEPS;
            schedule(it);
        }
    }

    // Runs for every relevant SRV with a non-zero TTL, including one refused below for lack of
    // room.
    if (type == dns::TYPE_SRV)
        m_room.answered(owner, now);

    std::uniform_real_distribution<double> jitter(0.0, 0.02);
    // A repeat of a cached record renews it in place: new TTL and expiry, refresh steps and the
    // unanswered count back to zero, and fresh jitter. If a different source sent it, the record
    // is counted against the new source, and an old source left with no records and no instances
    // is erased.
    if (existing != m_cache.end()) {
        auto& entry = existing->second;
        entry.record = record;
        entry.received = now;
        entry.ttl = record.ttl;
        entry.expires = now + std::chrono::seconds(record.ttl);
        entry.refresh_step = 0;
        entry.jitter = jitter(m_random);
        entry.unanswered = 0;
        if (entry.source != source) {
            ++m_sources[source].records;
            auto& previous = m_sources[entry.source];
            if (--previous.records == 0 && previous.instances == 0)
                m_sources.erase(entry.source);
            entry.source = source;
        }
        schedule(existing);
        return;
    }

    // A pointer to an instance not yet admitted goes through take_in. Only a no_room refusal makes
    // it wait; a pointer refused as over share is dropped.
    if (type == dns::TYPE_PTR && !m_instances.contains(std::get<3>(key))) {
        if (take_in(record, source, interface_index, now) == Intake::no_room)
            wait(record, source, interface_index, now);
        return;
    }
    // For records other than new pointers, only the source's record count is checked, not its
    // instance count.
    if (over_share(source, false))
        return;

    if (type != dns::TYPE_PTR) {
        std::vector<Cache::iterator> set;
        for (auto it = m_cache.lower_bound({ owner, type, interface_index, "" });
             it != m_cache.end() && in_set(it->first, owner, type) && std::get<2>(it->first) == interface_index; ++it)
            set.push_back(it);
        // With 16 records already in one owner, type and interface set, the one with the lowest
        // sequence, meaning the earliest added, is removed before the 17th is added.
        if (set.size() >= MAX_RECORDS_PER_SET) {
            auto oldest = std::min_element(set.begin(), set.end(),
                [](auto a, auto b) { return a->second.sequence < b->second.sequence; });
            remove_entry(*oldest, false);
        }
    }
    // Address records belong to no single instance, so they pass no key to make_room. SRV and TXT
    // pass their own owner as the key to keep.
    auto beneficiary = is_address(type) ? std::string() : owner;
    if (m_cache.size() >= m_limits.max_records && !make_room(beneficiary, source, false))
        return;
    // Making room may have taken what made this record wanted.
    if (!relevant(owner, type))
        return;
    add_entry(std::move(key), record, source, interface_index, now);
}

bool Querier::over_share(const SourceKey& source, bool for_instance) const
{
    auto usage = m_sources.find(source);
    // A source with no usage entry is never over its share. The record limit always applies; the
    // instance limit applies only when a new instance is asked for.
    return usage != m_sources.end()
        && (usage->second.records >= m_limits.max_records_per_source
            || (for_instance && usage->second.instances >= m_limits.max_instances_per_source));
}

Querier::Intake Querier::take_in(const dns::ResourceRecord& pointer, const SourceKey& source,
    std::uint32_t interface_index, TimePoint now)
{
    const auto& target = pointer.get<dns::PtrData>()->target;
    auto key = target.key();
    if (over_share(source, true))
        return Intake::over_share;
    // Full means total records or instances have reached their limit; make_room then has to bring
    // both below their limits.
    bool full = m_cache.size() >= m_limits.max_records || m_instances.size() >= m_limits.max_instances;
    if (full && !make_room(key, source, true))
        return Intake::no_room;
    admit(target, source, now);
    // The pointer's cache key uses the browsed type as owner and the target's key as data, the
    // same key store built for it.
    add_entry({ m_type_key, dns::TYPE_PTR, interface_index, key }, pointer, source, interface_index, now);
    return Intake::admitted;
}

// Kept, with its pointer, until room appears.
void Querier::wait(const dns::ResourceRecord& pointer, const SourceKey& source, std::uint32_t interface_index,
    TimePoint now)
{
    auto key = pointer.get<dns::PtrData>()->target.key();
    // A later pointer for the same instance replaces the waiting one. If m_room pushes another key
    // out of the line, that key's waiting pointer is dropped too.
    m_waiting[key] = { pointer, source, interface_index, now };
    if (auto pushed_out = m_room.wait(key, source, now))
        m_waiting.erase(*pushed_out);
}

void Querier::forget_waiting(const std::string& key)
{
    m_room.stop_waiting(key);
    m_waiting.erase(key);
}

void Querier::admit_waiting(TimePoint now)
{
    // Keys m_room gives up on are dropped first; at() below relies on every key next_waiting
    // offers still having a waiting pointer.
    for (const auto& key : m_room.give_up_waiting(now))
        m_waiting.erase(key);
    while (auto next = m_room.next_waiting()) {
        const auto& key = next->first;
        auto waiting = m_waiting.at(key);
        // Waiting time is taken off the TTL in whole seconds. A pointer with TTL 120 that waited
        // 30 s is taken in with TTL 90; one that waited 120 s or more is forgotten.
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - waiting.received).count();
        if (age >= waiting.pointer.ttl) {
            forget_waiting(key);
            continue;
        }
        waiting.pointer.ttl -= static_cast<std::uint32_t>(age);
        auto intake = take_in(waiting.pointer, waiting.source, waiting.interface_index, now);
        // Stops at the first pointer that still finds no room, leaving it and those after it
        // waiting. A pointer refused as over share is forgotten.
        if (intake == Intake::no_room)
            return;
        forget_waiting(key);
    }
}

bool Querier::make_room(const std::string& keep, const SourceKey& source, bool for_instance)
{
    // Drops whole instances, each announced as removed, until the limits are met. Returns false
    // when m_room names no victim, even if some instances were already dropped by then.
    while (m_cache.size() >= m_limits.max_records || (for_instance && m_instances.size() >= m_limits.max_instances)) {
        auto key = m_room.victim(source, keep);
        if (!key)
            return false;
        drop_instance(*key, true);
    }
    return true;
}

void Querier::admit(const dns::Name& name, const SourceKey& source, TimePoint now)
{
    auto key = name.key();
    // Creates or overwrites the instance and counts it against its source. ServiceFound is sent
    // here, before any SRV or TXT of the instance is stored.
    auto& instance = m_instances[key];
    instance.name = name;
    instance.source = source;
    instance.first_seen = now;
    ++m_sources[source].instances;
    m_waiting.erase(key);
    m_room.admitted(key, source, now);
    m_sink(ServiceFound { m_type_text, fullname_text(name) });
}

void Querier::add_entry(CacheKey key, const dns::ResourceRecord& record, const SourceKey& source,
    std::uint32_t interface_index, TimePoint now)
{
    std::uniform_real_distribution<double> jitter(0.0, 0.02);
    CacheEntry entry;
    entry.record = record;
    entry.interface_index = interface_index;
    entry.source = source;
    entry.received = now;
    entry.ttl = record.ttl;
    entry.expires = now + std::chrono::seconds(record.ttl);
    entry.jitter = jitter(m_random);
    // Each entry gets a new sequence number, which later picks the oldest record of a set and
    // orders addresses.
    entry.sequence = ++m_sequence;
    auto it = m_cache.emplace(std::move(key), std::move(entry)).first;
    ++m_sources[source].records;

    const auto& owner = std::get<0>(it->first);
    auto type = std::get<1>(it->first);
    // A PTR records its interface on the instance, which must already exist because at() is used.
    // An SRV adds a reference from its target host to this owner, which makes that host's
    // addresses relevant.
    if (type == dns::TYPE_PTR) {
        const auto& target = std::get<3>(it->first);
        m_instances.at(target).pointers.insert(interface_index);
        m_dirty.insert(target);
    } else {
        if (type == dns::TYPE_SRV)
            ++m_hosts[record.get<dns::SrvData>()->target.key()][owner];
        touch_owner(owner, type, false);
    }
    schedule(it);
}

// Marks the instances a change affects: the owner itself for SRV and TXT, or every instance whose
// SRV targets the host for A and AAAA. lost is set only when records ran out by time, and lets
// resolve drop the instance.
void Querier::touch_owner(const std::string& owner, std::uint16_t type, bool lost)
{
    auto touch = [&](const std::string& instance) {
        m_dirty.insert(instance);
        if (lost)
            m_lost.insert(instance);
    };
    if (!is_address(type)) {
        touch(owner);
        return;
    }
    if (auto host = m_hosts.find(owner); host != m_hosts.end()) {
        for (const auto& [instance, count] : host->second)
            touch(instance);
    }
}

// Undoes add_entry's bookkeeping: the schedule slot, the source's record count, the PTR's
// interface on the instance, and the SRV's host reference. by_time is true only for expiry in
// poll.
void Querier::remove_entry(Cache::iterator it, bool by_time)
{
    auto& entry = it->second;
    auto owner = std::get<0>(it->first);
    auto type = std::get<1>(it->first);
    m_schedule.erase(entry.due);
    if (auto usage = m_sources.find(entry.source); usage != m_sources.end()) {
        if (--usage->second.records == 0 && usage->second.instances == 0)
            m_sources.erase(usage);
    }

    if (type == dns::TYPE_PTR) {
        const auto& target = std::get<3>(it->first);
        if (auto instance = m_instances.find(target); instance != m_instances.end()) {
            instance->second.pointers.erase(entry.interface_index);
            m_dirty.insert(target);
        }
    } else {
        touch_owner(owner, type, by_time);
    }
    std::string orphan;
    if (type == dns::TYPE_SRV) {
        auto host_key = entry.record.get<dns::SrvData>()->target.key();
        auto host = m_hosts.find(host_key);
        if (host != m_hosts.end() && --host->second[owner] == 0) {
            host->second.erase(owner);
            if (host->second.empty()) {
                m_hosts.erase(host);
                orphan = std::move(host_key);
            }
        }
    }
    m_cache.erase(it);

    // Addresses of a host that no service targets any more are nobody's business.
    if (orphan.empty())
        return;
    // When the last SRV targeting a host goes away, that host's A and AAAA records go on every
    // interface.
    for (auto address_type : { dns::TYPE_A, dns::TYPE_AAAA })
        remove_set(orphan, address_type);
}

// Looked up afresh each time: a removal can take other records with it.
void Querier::remove_set(const std::string& owner, std::uint16_t type)
{
    // Starting at interface 0 covers every interface. The scan restarts after each removal because
    // removing one entry can erase others through an orphaned host.
    for (auto it = m_cache.lower_bound({ owner, type, 0, "" }); it != m_cache.end() && in_set(it->first, owner, type);
         it = m_cache.lower_bound({ owner, type, 0, "" }))
        remove_entry(it, false);
}

void Querier::drop_instance(const std::string& key, bool announce)
{
    auto found = m_instances.find(key);
    if (found == m_instances.end())
        return;
    auto& instance = found->second;
    // announce is false only where the instance goes without an event.
    if (announce)
        m_sink(ServiceRemoved { m_type_text, fullname_text(instance.name), sender_address(instance.source) });
    // Iterates over a copy, because remove_entry erases from pointers.
    for (auto interface_index : std::set<std::uint32_t>(instance.pointers)) {
        if (auto it = m_cache.find({ m_type_key, dns::TYPE_PTR, interface_index, key }); it != m_cache.end())
            remove_entry(it, false);
    }
    for (auto type : { dns::TYPE_SRV, dns::TYPE_TXT })
        remove_set(key, type);
    // Passing no questions withdraws this instance from every pending question.
    set_needs(key, instance, {}, TimePoint {});
    m_room.removed(key);
    if (auto usage = m_sources.find(instance.source); usage != m_sources.end()) {
        if (--usage->second.instances == 0 && usage->second.records == 0)
            m_sources.erase(usage);
    }
    m_instances.erase(found);
    // Clearing the dirty and lost marks keeps update from resolving an instance that no longer
    // exists.
    m_dirty.erase(key);
    m_lost.erase(key);
}

void Querier::schedule(Cache::iterator it)
{
    auto& entry = it->second;
    // Each entry has exactly one slot in m_schedule, keyed by due time and a fresh sequence
    // number, so entries due at the same moment stay distinct. The old slot is erased first.
    m_schedule.erase(entry.due);
    entry.due = { due_time(entry), ++m_sequence };
    m_schedule.emplace(entry.due, it);
}

Querier::TimePoint Querier::due_time(const CacheEntry& entry) const
{
    // The due time is the earliest of expiry, the next refresh while steps remain, and the end of
    // the unanswered window once two queries went unanswered. For example, TTL 100 s, step 0 and
    // jitter 0 give a due time 80 s after receipt.
    auto due = entry.expires;
    if (entry.refresh_step < REFRESH_STEPS)
        due = std::min(due, refresh_time(entry));
    if (entry.unanswered >= UNANSWERED_QUERIES)
        due = std::min(due, entry.first_unanswered + UNANSWERED_WINDOW);
    return due;
}

const Querier::CacheEntry* Querier::newest(const std::string& owner_key, std::uint16_t type) const
{
    // Across all interfaces, returns the most recently received record; on a tie the later-added
    // record wins. Returns null when the set is empty.
    const CacheEntry* best = nullptr;
    for (auto it = m_cache.lower_bound({ owner_key, type, 0, "" }); it != m_cache.end() && in_set(it->first, owner_key, type);
         ++it) {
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
        for (auto it = m_cache.lower_bound({ host_key, type, 0, "" }); it != m_cache.end() && in_set(it->first, host_key, type);
             ++it)
            entries.push_back(&it->second);
    }
    // Addresses keep the order in which they were first added, so refreshing a record does not
    // reorder them.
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
        // The same IPv4 address learnt on interfaces 2 and 3 is listed once, with the scope of the
        // first added. The same link-local IPv6 address on both interfaces is listed twice.
        bool seen = std::any_of(addresses.begin(), addresses.end(), [&](const ScopedAddress& other) {
            return other.address == scoped.address && (!link_local || other.scope_id == scoped.scope_id);
        });
        if (!seen)
            addresses.push_back(scoped);
    }
    return addresses;
}

// Questions already asked keep their back-off; those no instance needs any more go.
void Querier::set_needs(const std::string& key, Instance& instance, std::vector<dns::Question> questions, TimePoint now)
{
    // Pending questions are shared between instances. Each one records which instances ask it and
    // is removed only when none does. A new question is due at once; one that already exists keeps
    // its next time and interval.
    std::vector<QuestionKey> needs;
    for (auto& question : questions) {
        QuestionKey question_key { question.name.key(), question.type };
        auto [it, inserted] = m_pending.try_emplace(question_key);
        if (inserted) {
            it->second.question = std::move(question);
            it->second.next = now;
            m_pending_due.insert({ now, question_key });
        }
        it->second.askers.insert(key);
        needs.push_back(std::move(question_key));
    }
    for (const auto& old : instance.needs) {
        if (std::find(needs.begin(), needs.end(), old) != needs.end())
            continue;
        auto it = m_pending.find(old);
        if (it == m_pending.end())
            continue;
        it->second.askers.erase(key);
        if (it->second.askers.empty()) {
            m_pending_due.erase({ it->second.next, old });
            m_pending.erase(it);
        }
    }
    instance.needs = std::move(needs);
}

void Querier::resolve(const std::string& key, Instance& instance, bool lost, TimePoint now)
{
    const auto* srv = newest(key, dns::TYPE_SRV);
    const auto* txt = newest(key, dns::TYPE_TXT);
    const dns::Name* target = srv ? &srv->record.get<dns::SrvData>()->target : nullptr;
    auto addresses = target ? addresses_of(target->key()) : std::vector<ScopedAddress> {};
    // Its records ran out although they were asked for again: the device is
    // gone, however long its pointer would still live.
    if (lost && instance.emitted && (!srv || addresses.empty() || (instance.had_txt && !txt))) {
        drop_instance(key, true);
        return;
    }

    // Asks only for what is missing. A known SRV with no addresses asks for both A and AAAA of its
    // target.
    std::vector<dns::Question> questions;
    if (!srv)
        questions.push_back({ instance.name, dns::TYPE_SRV, dns::CLASS_IN });
    if (!txt)
        questions.push_back({ instance.name, dns::TYPE_TXT, dns::CLASS_IN });
    if (target && addresses.empty()) {
        questions.push_back({ *target, dns::TYPE_A, dns::CLASS_IN });
        questions.push_back({ *target, dns::TYPE_AAAA, dns::CLASS_IN });
    }
    set_needs(key, instance, std::move(questions), now);
    if (!target || addresses.empty())
        return;
    // A service without TXT data is still a service, once it had time to come.
    if (!txt && now < instance.first_seen + TXT_GRACE) {
        m_recheck.insert({ instance.first_seen + TXT_GRACE, key });
        return;
    }

    ServiceResolved resolved;
    resolved.service_type = m_type_text;
    resolved.fullname = fullname_text(instance.name);
    resolved.hostname = target->to_text();
    resolved.addresses = std::move(addresses);
    if (txt)
        resolved.txt = txt_properties(*txt->record.get<dns::TxtData>());
    resolved.port = srv->record.get<dns::SrvData>()->port;
    resolved.sender = sender_address(instance.source);
    // Nothing is sent when the result equals the last one emitted, so a refresh that changes
    // nothing stays silent.
    if (instance.emitted == resolved)
        return;
    // m_room is told only of the first resolution.
    if (!instance.emitted)
        m_room.resolved(key, now);
    instance.had_txt = txt != nullptr;
    instance.emitted = resolved;
    m_sink(std::move(resolved));
}

void Querier::update(TimePoint now)
{
    // Takes one key at a time, because resolve and drop_instance can add or remove keys while the
    // loop runs. An instance left with no pointer on any interface is removed with an
    // announcement.
    while (!m_dirty.empty()) {
        auto key = std::move(m_dirty.extract(m_dirty.begin()).value());
        bool lost = m_lost.erase(key) > 0;
        auto it = m_instances.find(key);
        if (it == m_instances.end())
            continue;
        if (it->second.pointers.empty()) {
            drop_instance(key, true);
            continue;
        }
        resolve(key, it->second, lost, now);
    }
    // Clearing m_lost at the end means a lost mark applies only to the update that follows it.
    m_lost.clear();
}

void Querier::take_rechecks(TimePoint now)
{
    while (!m_recheck.empty() && m_recheck.begin()->first <= now)
        m_dirty.insert(m_recheck.extract(m_recheck.begin()).value().second);
}

void Querier::observe_query(const dns::Message& query, std::uint32_t interface_index, TimePoint now)
{
    // The known answers of a truncated query go on in packets we cannot pair with it.
    if (!m_started || (query.flags & dns::FLAG_TRUNCATED))
        return;
    std::set<CacheKey> known;
    for (const auto& answer : query.answers)
        known.insert({ answer.name.key(), answer.type(), interface_index, data_key(answer) });
    for (const auto& question : query.questions) {
        // Unicast answers, and answers the asker already has, would pass us by.
        if (question.unicast_response()
            || (question.class_code() != dns::CLASS_IN && question.class_code() != CLASS_ANY))
            continue;
        auto owner = question.name.key();
        for (auto type : { dns::TYPE_SRV, dns::TYPE_TXT, dns::TYPE_A, dns::TYPE_AAAA }) {
            if (question.type != type && question.type != dns::TYPE_ANY)
                continue;
            for (auto it = m_cache.lower_bound({ owner, type, interface_index, "" });
                 it != m_cache.end() && in_set(it->first, owner, type) && std::get<2>(it->first) == interface_index;
                 ++it) {
                auto& entry = it->second;
                // Each matching question counts as unanswered, unless the record is under a second
                // old or the asker listed it. On the second count the entry is rescheduled so that
                // poll removes it 10 s after the first count, unless a renewal resets the count
                // before then.
                if (entry.received + REPEAT_GRACE > now || known.contains(it->first))
                    continue;
                if (entry.unanswered++ == 0)
                    entry.first_unanswered = now;
                if (entry.unanswered == UNANSWERED_QUERIES)
                    schedule(it);
            }
        }
    }
}

Querier::TimePoint Querier::refresh_time(const CacheEntry& entry) const
{
    // For example, TTL 120 s, step 1 and jitter 0.01 give fraction 0.86, so the refresh falls
    // 103.2 s after receipt.
    double fraction = 0.80 + 0.05 * entry.refresh_step + entry.jitter;
    auto offset = std::chrono::duration<double>(entry.ttl * fraction);
    return entry.received + std::chrono::duration_cast<Clock::duration>(offset);
}

std::vector<dns::Message> Querier::poll(TimePoint now)
{
    if (!m_started)
        return {};
    m_room.advance(now);

    std::vector<dns::Question> questions;
    std::set<QuestionKey> asked;
    auto ask = [&](const dns::Name& name, std::uint16_t type) {
        if (asked.insert({ name.key(), type }).second)
            questions.push_back(dns::Question { name, type, dns::CLASS_IN });
    };
    bool browse = now >= m_next_browse;
    // Marking the browse question as asked keeps it out of the follow-up messages; it goes out
    // alone with known answers.
    if (browse)
        asked.insert({ m_type_key, dns::TYPE_PTR });

    // Takes due entries in time order. Each is either removed, which marks its instances lost, or
    // moved to its next due time. When several refresh steps have passed at once, for example
    // after a long sleep, all of them advance but the question is asked only once.
    while (!m_schedule.empty() && m_schedule.begin()->first.first <= now) {
        auto it = m_schedule.begin()->second;
        auto& entry = it->second;
        bool unanswered
            = entry.unanswered >= UNANSWERED_QUERIES && entry.first_unanswered + UNANSWERED_WINDOW <= now;
        if (entry.expires <= now || unanswered) {
            remove_entry(it, true);
            continue;
        }
        bool due = false;
        while (entry.refresh_step < REFRESH_STEPS && refresh_time(entry) <= now) {
            ++entry.refresh_step;
            due = true;
        }
        if (due) {
            ask(entry.record.name, entry.record.type());
            if (entry.record.type() == dns::TYPE_SRV)
                m_room.asked(std::get<0>(it->first), entry.refresh_step == REFRESH_STEPS, now);
        }
        schedule(it);
    }
    // Rechecks and updates run before admit_waiting, so instances dropped by expiry have already
    // freed room.
    take_rechecks(now);
    update(now);
    admit_waiting(now);
    // The line waits for room: what has not shown it is real is asked again.
    for (const auto& key : m_room.challenge(now))
        ask(m_instances.at(key).name, dns::TYPE_SRV);

    std::vector<dns::Message> messages;
    if (browse) {
        // Each browse doubles the wait before the next, up to one hour.
        m_next_browse = now + m_browse_interval;
        m_browse_interval = std::min(m_browse_interval * 2, MAX_BROWSE_INTERVAL);
        messages = build_queries({ dns::Question { m_type, dns::TYPE_PTR, dns::CLASS_IN } }, true, now);
    }
    // Each due follow-up question is asked, and its interval then doubles up to one minute. It
    // stays scheduled until set_needs removes it.
    while (!m_pending_due.empty() && m_pending_due.begin()->first <= now) {
        auto question_key = m_pending_due.extract(m_pending_due.begin()).value().second;
        auto& pending = m_pending.at(question_key);
        ask(pending.question.name, pending.question.type);
        pending.next = now + pending.interval;
        pending.interval = std::min(pending.interval * 2, MAX_FOLLOW_UP_INTERVAL);
        m_pending_due.insert({ pending.next, std::move(question_key) });
    }
    // Follow-up questions carry no known answers and come after the browse message.
    auto more = build_queries(std::move(questions), false, now);
    messages.insert(messages.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return messages;
}

std::vector<dns::Message> Querier::build_queries(std::vector<dns::Question> questions, bool with_known_answers,
    TimePoint now) const
{
    std::vector<dns::Message> messages;
    // At most 20 questions per message; for example, 45 questions give messages of 20, 20 and 5.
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
         it != m_cache.end() && in_set(it->first, m_type_key, dns::TYPE_PTR); ++it) {
        const auto& entry = it->second;
        auto left = std::chrono::duration_cast<std::chrono::seconds>(entry.expires - now);
        // Skips pointers that reached their last refresh step or had a goodbye, and those with
        // half their TTL or less left. With TTL 120, 61 s left is listed and 60 s is not.
        if (entry.refresh_step >= REFRESH_STEPS || left.count() * 2 <= entry.ttl)
            continue;
        const auto& target = entry.record.get<dns::PtrData>()->target;
        // A target cached on several interfaces is listed once.
        if (!listed.insert(target.key()).second)
            continue;
        // Size is estimated as 12 bytes plus the target's wire length. The loop stops at the first
        // pointer that does not fit, and every listed pointer goes into the first message only.
        auto size = 12 + target.wire_length();
        if (size > budget)
            break;
        budget -= size;
        dns::ResourceRecord known = entry.record;
        // Each known answer is sent with plain class IN and the seconds it has left.
        known.rclass = dns::CLASS_IN;
        known.ttl = static_cast<std::uint32_t>(left.count());
        messages.front().answers.push_back(std::move(known));
    }
    return messages;
}

Querier::TimePoint Querier::next_wakeup() const
{
    // Returns the earliest of the next browse, the cache schedule, pending questions, rechecks and
    // m_room's next change.
    auto next = m_next_browse;
    if (!m_schedule.empty())
        next = std::min(next, m_schedule.begin()->first.first);
    if (!m_pending_due.empty())
        next = std::min(next, m_pending_due.begin()->first);
    if (!m_recheck.empty())
        next = std::min(next, m_recheck.begin()->first);
    if (auto change = m_room.next_change())
        next = std::min(next, *change);
    return next;
}

}
