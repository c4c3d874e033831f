/*
 * Drives a Querier for one service type entirely by hand. Each test calls start, feeds responses
 * through receive and other hosts' queries through observe_query, and moves time forward by
 * passing explicit time points to poll, which returns the queries the querier wants sent. The
 * fixture collects events from the callback in order and summarises them with kinds, removed and
 * all. Helpers build records with or without the cache-flush class bit, whole device
 * announcements, and a Responder that answers the querier's own queries. Together these let
 * caching, retries, expiry, limits and flood handling be checked step by step.
 */
#include "platform/mdnsd/querier.hpp"

#include <gtest/gtest.h>

using namespace platform;
using namespace std::chrono_literals;
using mdnsd::Event;
using mdnsd::Querier;
using mdnsd::ScopedAddress;
using mdnsd::ServiceResolved;
using mdnsd::TxtProperty;
using net::IpAddress;

namespace {

// The interface index every record is learnt on; observe_query uses IF + 1 to stand for another
// link.
constexpr std::uint32_t IF = 2;
const IpAddress SOURCE = IpAddress::v4(0xC0000207);

// Dereferences without a check, so every name written in these tests must parse.
dns::Name name(std::string_view text)
{
    return *dns::Name::from_text(text);
}

dns::ResourceRecord ptr(std::string_view instance, std::uint32_t ttl = 4500)
{
    // Pointers carry no cache-flush bit, so pointers from several senders may sit side by side in
    // the cache.
    return { name("_kiv._tcp.local"), dns::CLASS_IN, ttl, dns::PtrData { name(instance) } };
}

dns::ResourceRecord srv(std::string_view instance, std::string_view host, std::uint16_t port = 80, std::uint32_t ttl = 120)
{
    // SRV records always carry CLASS_TOP_BIT, which the tests treat as cache-flush. A newer SRV
    // for the same name therefore replaces the older one instead of being added beside it.
    return { name(instance), dns::CLASS_IN | dns::CLASS_TOP_BIT, ttl, dns::SrvData { 0, 0, port, name(host) } };
}

dns::ResourceRecord txt(std::string_view instance, std::vector<std::string> strings, std::uint32_t ttl = 4500,
    bool flush = true)
{
    // The cast is needed because the bitwise or promotes to int. Inside braces, a non-constant int
    // would be a narrowing conversion to the 16-bit class.
    return { name(instance), static_cast<std::uint16_t>(dns::CLASS_IN | (flush ? dns::CLASS_TOP_BIT : 0)), ttl,
        dns::TxtData { std::move(strings) } };
}

// A and AAAA records are flushing too, as the test of changed data shows: after the flush only the
// newest address remains.
dns::ResourceRecord a(std::string_view host, std::array<std::uint8_t, 4> address, std::uint32_t ttl = 120)
{
    return { name(host), dns::CLASS_IN | dns::CLASS_TOP_BIT, ttl, dns::AData { address } };
}

dns::ResourceRecord aaaa(std::string_view host, std::array<std::uint8_t, 16> address, std::uint32_t ttl = 120)
{
    return { name(host), dns::CLASS_IN | dns::CLASS_TOP_BIT, ttl, dns::AaaaData { address } };
}

// Answers and additionals are kept apart so tests can check that a resolve also draws on records
// in the additional section.
dns::Message response(std::vector<dns::ResourceRecord> answers, std::vector<dns::ResourceRecord> additionals = {})
{
    dns::Message message;
    message.flags = dns::FLAG_RESPONSE | dns::FLAG_AUTHORITATIVE;
    message.answers = std::move(answers);
    message.additionals = std::move(additionals);
    return message;
}

// A missing value stands for a TXT string with no '=' ("flag"). A present but empty value stands
// for "empty=". The two must compare unequal.
TxtProperty prop(std::string key, std::optional<std::string> value)
{
    if (!value)
        return { std::move(key), std::nullopt };
    return { std::move(key), std::vector<std::uint8_t>(value->begin(), value->end()) };
}

const std::array<std::uint8_t, 16> LINK_LOCAL { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7 };

// t0 is taken once per test. Every call passes t0 plus an offset, so the querier's timers depend
// only on the offsets the test chooses.
struct QuerierFixture : ::testing::Test {
    std::vector<Event> events;
    Querier::TimePoint t0 = Querier::Clock::now();

    Querier make(mdnsd::Limits limits = {})
    {
        return Querier(name("_kiv._tcp.local"), [this](Event event) { events.push_back(std::move(event)); }, limits);
    }

    std::vector<std::string> kinds() const
    {
        // Indexed by Event::index(), so this list must follow the declaration order of the Event
        // variant. Reordering the variant would silently mislabel the kinds.
        static const char* names[] = { "started", "found", "resolved", "removed", "stopped" };
        std::vector<std::string> out;
        for (const auto& event : events)
            out.push_back(names[event.index()]);
        return out;
    }

    std::vector<std::string> removed() const
    {
        std::vector<std::string> out;
        for (const auto& event : all<mdnsd::ServiceRemoved>())
            out.push_back(event.fullname);
        return out;
    }

    template<typename T>
    std::vector<T> all() const
    {
        std::vector<T> out;
        for (const auto& event : events) {
            if (auto* item = std::get_if<T>(&event))
                out.push_back(*item);
        }
        return out;
    }
};

// What a device sends when it announces itself: its whole service, its pointer
// long-lived, its service and address records short-lived as responders make them.
dns::Message device(std::string_view label, std::uint8_t host, std::uint32_t srv_ttl = 120, std::uint32_t a_ttl = 120)
{
    auto instance = std::string(label) + "._kiv._tcp.local";
    auto target = std::string(label) + ".local";
    return response({ ptr(instance) },
        { srv(instance, target, 80, srv_ttl), txt(instance, { "api_port=80" }), a(target, { 192, 0, 2, host }, a_ttl) });
}

dns::Message query(std::vector<dns::Question> questions, std::vector<dns::ResourceRecord> known = {})
{
    dns::Message message;
    message.questions = std::move(questions);
    message.answers = std::move(known);
    return message;
}

IpAddress source(std::uint8_t host)
{
    // Puts host in the low byte, e.g. source(7) = 0xC0000200 | 7 = 0xC0000207, which is SOURCE
    // itself. Each host number is a distinct sender for the per-source limits.
    return IpAddress::v4(0xC0000200u | host);
}

// Flattens every question into a (name, type) pair. It also flags any question whose class is not
// plain CLASS_IN, so a unicast-response bit set by the querier fails the test.
std::vector<std::pair<std::string, std::uint16_t>> asked(const std::vector<dns::Message>& messages)
{
    std::vector<std::pair<std::string, std::uint16_t>> out;
    for (const auto& message : messages) {
        for (const auto& question : message.questions) {
            EXPECT_EQ(question.qclass, dns::CLASS_IN) << "queries ask for multicast answers";
            out.emplace_back(question.name.to_text(), question.type);
        }
    }
    return out;
}

}

// The first browse query waits a delay of 20 to 120 ms. Polling at t0 sends nothing, and polling
// at 120 ms sends exactly the PTR question.
TEST_F(QuerierFixture, OneResponseResolvesAWholeService)
{
    auto querier = make();
    querier.start(t0);
    EXPECT_TRUE(querier.poll(t0).empty());
    EXPECT_GE(querier.next_wakeup(), t0 + 20ms);
    EXPECT_LE(querier.next_wakeup(), t0 + 120ms);
    EXPECT_EQ(asked(querier.poll(t0 + 120ms)), (decltype(asked({})) { { "_kiv._tcp.local", dns::TYPE_PTR } }));

    // One response holds everything needed, so found and resolved come from this single receive.
    // Of the four TXT strings, the empty one yields no property, which leaves three.
    querier.receive(response({ ptr("Lab 7._kiv._tcp.local") },
                        { srv("Lab 7._kiv._tcp.local", "kiv-7.local", 1234),
                            txt("Lab 7._kiv._tcp.local", { "api_port=8080", "flag", "", "empty=" }),
                            a("kiv-7.local", { 192, 0, 2, 7 }), aaaa("kiv-7.local", LINK_LOCAL) }),
        SOURCE, IF, t0 + 50ms);
    EXPECT_EQ(kinds(), (std::vector<std::string> { "started", "found", "resolved" }));
    auto resolved = all<ServiceResolved>().at(0);
    EXPECT_EQ(resolved.service_type, "_kiv._tcp.local.");
    EXPECT_EQ(resolved.fullname, "Lab 7._kiv._tcp.local.");
    EXPECT_EQ(resolved.hostname, "kiv-7.local");
    EXPECT_EQ(resolved.port, 1234);
    // Addresses keep the order they were received in, v4 before v6 here. Each is paired with the
    // interface index the records came in on.
    EXPECT_EQ(resolved.addresses,
        (std::vector<ScopedAddress> { { IpAddress::v4(0xC0000207), IF }, { IpAddress::v6(LINK_LOCAL), IF } }));
    EXPECT_EQ(resolved.txt, (std::vector<TxtProperty> { prop("api_port", "8080"), prop("flag", std::nullopt), prop("empty", "") }));

    // Nothing changed: nothing more to say, nothing to ask.
    EXPECT_TRUE(asked(querier.poll(t0 + 100ms)).empty());
    // Stopping reports a last "stopped" event, after whatever the querier had already reported.
    querier.stop();
    EXPECT_EQ(kinds().back(), "stopped");
}

// A pointer on its own starts follow-up questions for the instance's SRV and TXT. They are sorted
// because their order is not fixed: TXT (16) comes before SRV (33).
TEST_F(QuerierFixture, FollowUpQueriesUntilResolved)
{
    auto querier = make();
    querier.start(t0);
    (void)querier.poll(t0 + 120ms);
    querier.receive(response({ ptr("A._kiv._tcp.local") }), SOURCE, IF, t0 + 120ms);
    auto follow_ups = asked(querier.poll(t0 + 120ms));
    std::sort(follow_ups.begin(), follow_ups.end());
    EXPECT_EQ(follow_ups,
        (decltype(asked({})) { { "A._kiv._tcp.local", dns::TYPE_TXT }, { "A._kiv._tcp.local", dns::TYPE_SRV } }));
    // Unanswered follow-ups are asked again after 1 s, then 2 s.
    EXPECT_TRUE(asked(querier.poll(t0 + 600ms)).empty());
    // At 1130 ms, the SRV and TXT questions first sent at 120 ms are due again one second later,
    // and the browse's second PTR query is due too. That makes three questions.
    EXPECT_EQ(asked(querier.poll(t0 + 1130ms)).size(), 3u); // with the browse's second query

    // Once the SRV names a target host, A and AAAA questions follow for that host.
    querier.receive(response({ srv("A._kiv._tcp.local", "a.local") }), SOURCE, IF, t0 + 1100ms);
    auto addresses = asked(querier.poll(t0 + 1100ms));
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (decltype(asked({})) { { "a.local", dns::TYPE_A }, { "a.local", dns::TYPE_AAAA } }));
    // One address and the TXT record are enough to resolve, even though the AAAA question is never
    // answered.
    querier.receive(response({ a("a.local", { 192, 0, 2, 1 }), txt("A._kiv._tcp.local", { "x=1" }) }), SOURCE, IF, t0 + 1200ms);
    EXPECT_EQ(kinds(), (std::vector<std::string> { "started", "found", "resolved" }));
}

// SRV and an address arrive at t0, but no TXT. The service is found at once and resolved, with an
// empty txt, no later than two seconds afterwards.
TEST_F(QuerierFixture, ServiceWithoutTxtResolvesAfterAGrace)
{
    auto querier = make();
    querier.start(t0);
    querier.receive(response({ ptr("A._kiv._tcp.local"), srv("A._kiv._tcp.local", "a.local") },
                        { a("a.local", { 192, 0, 2, 1 }) }),
        SOURCE, IF, t0);
    EXPECT_EQ(kinds(), (std::vector<std::string> { "started", "found" }));
    EXPECT_LE(querier.next_wakeup(), t0 + 2s);
    (void)querier.poll(t0 + 2s);
    ASSERT_EQ(all<ServiceResolved>().size(), 1u);
    EXPECT_TRUE(all<ServiceResolved>()[0].txt.empty());
}

// A and its SRV live 10 s. B's pointer has the default long lifetime until B says goodbye.
TEST_F(QuerierFixture, GoodbyeAndExpiryRemoveTheService)
{
    auto querier = make();
    querier.start(t0);
    querier.receive(response({ ptr("A._kiv._tcp.local", 10), srv("A._kiv._tcp.local", "a.local", 80, 10),
                        ptr("B._kiv._tcp.local") }),
        SOURCE, IF, t0);

    // Goodbye: gone one second later.
    querier.receive(response({ ptr("B._kiv._tcp.local", 0) }), SOURCE, IF, t0 + 1s);
    (void)querier.poll(t0 + 1500ms);
    EXPECT_TRUE(all<mdnsd::ServiceRemoved>().empty());
    (void)querier.poll(t0 + 2s);
    ASSERT_EQ(all<mdnsd::ServiceRemoved>().size(), 1u);
    EXPECT_EQ(all<mdnsd::ServiceRemoved>()[0].fullname, "B._kiv._tcp.local.");
    EXPECT_EQ(all<mdnsd::ServiceRemoved>()[0].service_type, "_kiv._tcp.local.");

    // A's records live 10 s: asked again from 80 % of it, removed at its end.
    const std::pair<std::string, std::uint16_t> srv_question("A._kiv._tcp.local", dns::TYPE_SRV);
    // 80 % of A's 10 s is 8 s. No SRV question goes out at 7.9 s, and exactly one goes out by 8.3
    // s.
    auto before = asked(querier.poll(t0 + 7900ms));
    EXPECT_EQ(std::count(before.begin(), before.end(), srv_question), 0);
    auto refresh = asked(querier.poll(t0 + 8300ms));
    EXPECT_EQ(std::count(refresh.begin(), refresh.end(), srv_question), 1);
    (void)querier.poll(t0 + 10s);
    EXPECT_EQ(all<mdnsd::ServiceRemoved>().size(), 2u);
    // Both A and B are gone, so nothing is left to track.
    EXPECT_EQ(querier.instances(), 0u);
}

TEST_F(QuerierFixture, ChangedDataResolvesAgainAndCacheFlushDropsTheOld)
{
    auto querier = make();
    querier.start(t0);
    auto whole = [](std::string version, std::array<std::uint8_t, 4> address) {
        return response({ ptr("A._kiv._tcp.local") },
            { srv("A._kiv._tcp.local", "a.local"), txt("A._kiv._tcp.local", { "v=" + version }), a("a.local", address) });
    };
    // The repeat at 1 s carries the same data, so it is not reported again.
    querier.receive(whole("1", { 192, 0, 2, 1 }), SOURCE, IF, t0);
    querier.receive(whole("1", { 192, 0, 2, 1 }), SOURCE, IF, t0 + 1s);
    EXPECT_EQ(all<ServiceResolved>().size(), 1u);

    // The new TXT and address arrive at 5 s. A second resolve is reported at once, while the old
    // address is still cached beside the new one.
    querier.receive(whole("2", { 192, 0, 2, 9 }), SOURCE, IF, t0 + 5s);
    ASSERT_EQ(all<ServiceResolved>().size(), 2u);
    auto second = all<ServiceResolved>()[1];
    EXPECT_EQ(second.txt, std::vector<TxtProperty> { prop("v", "2") });
    // Until the flush takes effect the old address is still cached; after it, only the new one.
    (void)querier.poll(t0 + 6s);
    auto third = all<ServiceResolved>().back();
    EXPECT_EQ(third.addresses, (std::vector<ScopedAddress> { { IpAddress::v4(0xC0000209), IF } }));
    EXPECT_EQ(third.txt, std::vector<TxtProperty> { prop("v", "2") });

    // Records without the cache-flush bit live side by side: the newest counts.
    querier.receive(response({ txt("A._kiv._tcp.local", { "v=3" }, 4500, false) }), SOURCE, IF, t0 + 7s);
    EXPECT_EQ(all<ServiceResolved>().back().txt, std::vector<TxtProperty> { prop("v", "3") });
}

TEST_F(QuerierFixture, CapsBoundInstancesAndRecords)
{
    // Limits named by field. Those not given keep their defaults.
    auto querier = make({ .max_instances = 3, .max_records = 5 });
    querier.start(t0);
    dns::Message flood = response({});
    for (int i = 0; i < 10; ++i)
        flood.answers.push_back(ptr("I" + std::to_string(i) + "._kiv._tcp.local"));
    // Ten pointers in one packet: only the first three become instances, and each of those three
    // is reported as found.
    querier.receive(flood, SOURCE, IF, t0);
    EXPECT_EQ(querier.instances(), 3u);
    EXPECT_EQ(all<mdnsd::ServiceFound>().size(), 3u);

    dns::Message more = response({});
    for (int i = 0; i < 3; ++i) {
        more.answers.push_back(srv("I" + std::to_string(i) + "._kiv._tcp.local", "h.local"));
        more.answers.push_back(txt("I" + std::to_string(i) + "._kiv._tcp.local", { "a=b" }));
    }
    querier.receive(more, SOURCE, IF, t0);
    // Three pointers are already cached, so of the six SRV and TXT records offered only two fit
    // under max_records = 5.
    EXPECT_EQ(querier.cached_records(), 5u);
}

TEST_F(QuerierFixture, RecordsNobodyAskedAboutAreNotCached)
{
    auto querier = make();
    querier.start(t0);
    // The only record kept is the pointer owned by _kiv._tcp.local, even though its target looks
    // like a service type. The SRV and A records about Other, which no pointer names, and the
    // pointer owned by _http._tcp.local are not cached.
    querier.receive(response({ srv("Other._kiv._tcp.local", "o.local"), a("o.local", { 192, 0, 2, 3 }),
                        ptr("_other._tcp.local"),
                        { name("_http._tcp.local"), dns::CLASS_IN, 4500, dns::PtrData { name("W._http._tcp.local") } } }),
        SOURCE, IF, t0);
    EXPECT_EQ(querier.cached_records(), 1u); // only the pointer of our type
    EXPECT_EQ(all<mdnsd::ServiceFound>().size(), 1u);
}

TEST_F(QuerierFixture, BrowseBacksOffAndListsKnownAnswers)
{
    auto querier = make();
    querier.start(t0);
    std::vector<int> sent_at;
    // Polls every 250 ms for 16 s, so each send time is the first poll at or after the moment it
    // was due. The answer at 500 ms does not reset the browse back-off.
    for (int ms = 0; ms <= 16000; ms += 250) {
        auto messages = querier.poll(t0 + std::chrono::milliseconds(ms));
        for (const auto& message : messages) {
            if (!message.questions.empty() && message.questions[0].type == dns::TYPE_PTR)
                sent_at.push_back(ms);
        }
        if (ms == 500)
            querier.receive(response({ ptr("A._kiv._tcp.local") }, { srv("A._kiv._tcp.local", "a.local"),
                                          txt("A._kiv._tcp.local", {}), a("a.local", { 192, 0, 2, 1 }) }),
                SOURCE, IF, t0 + 500ms);
    }
    // The first after a short random delay, then 1 s, 2 s, 4 s, 8 s apart.
    EXPECT_EQ(sent_at, (std::vector<int> { 250, 1250, 3250, 7250, 15250 }));

    // The next browse lists A's pointer as a known answer. Its TTL is the remaining lifetime,
    // which after 32 s is below the 4500 it was received with.
    auto next = querier.poll(t0 + 32s);
    ASSERT_FALSE(next.empty());
    ASSERT_EQ(next[0].answers.size(), 1u);
    EXPECT_EQ(next[0].answers[0].get<dns::PtrData>()->target.to_text(), "A._kiv._tcp.local");
    EXPECT_LT(next[0].answers[0].ttl, 4500u);
}

TEST_F(QuerierFixture, PointerToTheRootIsAnInstanceLikeAnyOther)
{
    auto querier = make();
    querier.start(t0);
    // dns::Name() is the root name. A pointer to it is taken as an instance named ".".
    querier.receive(response({ { name("_kiv._tcp.local"), dns::CLASS_IN, 4500, dns::PtrData { dns::Name() } } }), SOURCE, IF, t0);
    ASSERT_EQ(all<mdnsd::ServiceFound>().size(), 1u);
    EXPECT_EQ(all<mdnsd::ServiceFound>()[0].fullname, ".");
    auto queries = querier.poll(t0 + 1s);
    ASSERT_FALSE(queries.empty());
    // The root instance is listed as a known answer in the next browse, like any other.
    EXPECT_EQ(queries[0].answers.size(), 1u);
}

TEST_F(QuerierFixture, OneSenderHoldsOnlyItsShare)
{
    // Per-source limits apply alongside the totals: one sender may hold at most 3 instances and 14
    // records.
    auto querier = make({ .max_instances = 8, .max_records = 64, .max_instances_per_source = 3, .max_records_per_source = 14 });
    querier.start(t0);
    for (int i = 0; i < 20; ++i)
        querier.receive(device("flood-" + std::to_string(i), 66), source(66), IF, t0);
    EXPECT_EQ(querier.instances(), 3u);
    EXPECT_EQ(querier.cached_records(), 12u);
    // Its records for what it already holds are held to its share as well.
    dns::Message addresses = response({});
    for (std::uint8_t i = 1; i < 10; ++i)
        addresses.answers.push_back(a("flood-0.local", { 192, 0, 2, i }, 120));
    querier.receive(addresses, source(66), IF, t0);
    // Nine more addresses for flood-0.local, an instance this sender already holds, still count
    // against its share: only 2 of them fit, 12 + 2 = 14.
    EXPECT_EQ(querier.cached_records(), 14u);

    // Another host is seen at once, with room to spare.
    querier.receive(device("real", 7), source(7), IF, t0 + 1s);
    ASSERT_FALSE(all<ServiceResolved>().empty());
    EXPECT_EQ(all<ServiceResolved>().back().fullname, "real._kiv._tcp.local.");
    // The sender at source(7) is not limited by the flooding sender's share, so it takes a fourth
    // instance of the eight allowed.
    EXPECT_EQ(querier.instances(), 4u);
}

namespace {

// A device that answers what it is asked about (its service, its host, the
// browse), 20 ms later, as responders do.
struct Responder {
    // The instance label; the service is label._kiv._tcp.local and its host is label.local.
    std::string label;
    // The last byte of the address its A record carries, as in device().
    std::uint8_t host { 0 };
    // The source address its answers are received from. Per-source limits are counted by this
    // address.
    IpAddress from = IpAddress::v4(0u);
    // Lifetime of its SRV record only; its address record keeps device()'s 120 s.
    std::uint32_t srv_ttl { 120 };
    // Queries for its service it lets pass, saying nothing until then.
    int deaf_steps { 0 };
};

// Its answer to `queries`: the records asked for, the whole service for a
// browse that does not list it as known; empty when they are not about it.
// `service` tells whether its service record was asked for.
dns::Message answer_of(const Responder& responder, const std::vector<dns::Message>& queries, bool& service)
{
    auto instance = responder.label + "._kiv._tcp.local";
    auto host = responder.label + ".local";
    auto whole = device(responder.label, responder.host, responder.srv_ttl);
    dns::Message answer = response({});
    service = false;
    for (const auto& query : queries) {
        // If the query's known answers already name this instance's pointer, a browse does not
        // trigger the whole announcement.
        bool known = std::any_of(query.answers.begin(), query.answers.end(), [&](const dns::ResourceRecord& record) {
            return record.get<dns::PtrData>() && record.get<dns::PtrData>()->target.to_text() == instance;
        });
        for (const auto& question : query.questions) {
            auto text = question.name.to_text();
            // Returns at once with the whole announcement, dropping any records already matched
            // from earlier questions.
            if (question.type == dns::TYPE_PTR && text == "_kiv._tcp.local" && !known)
                return whole;
            // Only the additionals are searched, so a PTR question is answered solely through the
            // whole announcement above.
            for (const auto& record : whole.additionals) {
                if (record.name.to_text() == text && record.type() == question.type)
                    answer.answers.push_back(record);
            }
            // Set even when nothing is answered, so a deaf responder counts each time its SRV
            // record was asked for.
            service = service || (text == instance && question.type == dns::TYPE_SRV);
        }
    }
    return answer;
}

// Addresses for newcomers. For the small n used here they differ from source() and from the flood
// senders' address ranges.
IpAddress fresh(std::uint32_t n)
{
    return IpAddress::v4(0xC6130000u + n);
}

}

TEST_F(QuerierFixture, FullCacheGivesWayToNewcomersButNeverPushesOutDevicesThatAnswer)
{
    // Room for only four instances. "answers" and "silent" take two, so only stray-0 and stray-1
    // fit, and stray-2 and stray-3 are refused.
    auto querier = make({ .max_instances = 4, .max_records = 64 });
    querier.start(t0);
    querier.receive(device("answers", 7, 4500), source(7), IF, t0);
    querier.receive(device("silent", 8), source(8), IF, t0);
    // Pointers that never lead anywhere, from hosts of their own, fill the rest.
    for (std::uint8_t i = 0; i < 4; ++i)
        querier.receive(response({ ptr("stray-" + std::to_string(i) + "._kiv._tcp.local") }), source(100 + i), IF, t0 + 1s);
    EXPECT_EQ(querier.instances(), 4u);

    // Strays get their chance to resolve before they have to give way.
    querier.receive(device("late", 9), source(9), IF, t0 + 2s);
    EXPECT_EQ(querier.instances(), 4u);
    EXPECT_TRUE(removed().empty());
    querier.receive(device("late", 9), source(9), IF, t0 + 7s);
    EXPECT_EQ(removed(), std::vector<std::string> { "stray-0._kiv._tcp.local." });
    EXPECT_EQ(all<ServiceResolved>().back().fullname, "late._kiv._tcp.local.");

    // From 80 % of its lifetime on "silent" is asked again and does not
    // answer; the others answer what they are asked.
    std::vector<Responder> responders { { "answers", 7, source(7), 4500, 0 }, { "late", 9, source(9), 120, 0 } };
    auto run = [&](std::chrono::milliseconds from, std::chrono::milliseconds to) {
        for (auto since = from; since < to; since += 100ms) {
            auto queries = querier.poll(t0 + since);
            for (const auto& responder : responders) {
                bool service = false;
                auto answer = answer_of(responder, queries, service);
                if (!answer.answers.empty())
                    querier.receive(answer, responder.from, IF, t0 + since + 20ms);
            }
        }
    };
    auto arrive = [&](std::string label, std::uint8_t host, std::chrono::milliseconds at) {
        responders.push_back({ label, host, source(host), 120, 0 });
        querier.receive(device(label, host), source(host), IF, t0 + at);
    };
    // From 96 s on (80 % of 120 s), the 120 s records of "silent" and "answers" are asked again.
    // Only "answers" replies.
    run(99000ms, 101000ms);
    // Strays that never resolved go first.
    arrive("later", 10, 101000ms);
    EXPECT_EQ(removed().back(), "stray-1._kiv._tcp.local.");
    // Then, when every sender holds as much, what is asked again and stays silent.
    arrive("latest", 11, 102000ms);
    EXPECT_EQ(removed().size(), 2u);
    run(102000ms, 105000ms);
    EXPECT_EQ(removed().back(), "silent._kiv._tcp.local.");
    EXPECT_EQ(all<ServiceResolved>().back().fullname, "latest._kiv._tcp.local.");
    // Devices that answer are never pushed out.
    arrive("last", 12, 105000ms);
    run(105000ms, 140000ms);
    EXPECT_EQ(removed().size(), 3u);
    EXPECT_EQ(querier.instances(), 4u);
}

// A hundred different TXT strings without the cache-flush bit, all from one sender, add only 15
// records beyond the announcement. The newest one still drives the resolved data.
TEST_F(QuerierFixture, SenderWithoutCacheFlushCannotPileUpRecords)
{
    auto querier = make();
    querier.start(t0);
    querier.receive(device("A", 1), source(1), IF, t0);
    auto before = querier.cached_records();
    for (int i = 0; i < 100; ++i)
        querier.receive(response({ txt("A._kiv._tcp.local", { "v=" + std::to_string(i) }, 4500, false) }), source(1), IF,
            t0 + std::chrono::milliseconds(i));
    EXPECT_EQ(querier.cached_records(), before + 15);
    EXPECT_EQ(all<ServiceResolved>().back().txt, std::vector<TxtProperty> { prop("v", "99") });
}

TEST_F(QuerierFixture, DeviceThatStopsAnsweringGoesWhenItsServiceOrAddressRecordsRunOut)
{
    struct Case {
        const char* what;
        std::uint32_t srv_ttl;
        std::uint32_t a_ttl;
    };
    // Each case makes a different record run out at 120 s while the other lives 4500 s.
    const Case cases[] = {
        { "service record", 120, 4500 },
        { "address record", 4500, 120 },
    };
    for (const auto& c : cases) {
        events.clear();
        auto querier = make();
        querier.start(t0);
        querier.receive(device("gone", 7, c.srv_ttl, c.a_ttl), source(7), IF, t0);
        querier.receive(device("stays", 8, c.srv_ttl, c.a_ttl), source(8), IF, t0);
        // It is asked again from 80 % of the lifetime on; only "stays" answers.
        std::vector<std::pair<std::string, std::uint16_t>> questions;
        // Re-asking starts at 96 s, 80 % of 120 s. Between 90 s and 119 s the short-lived record
        // of "gone" is asked for four times. "stays" re-announces every second, so it is never in
        // question.
        for (auto at = 90s; at <= 119s; at += 1s) {
            auto more = asked(querier.poll(t0 + at));
            questions.insert(questions.end(), more.begin(), more.end());
            querier.receive(device("stays", 8, c.srv_ttl, c.a_ttl), source(8), IF, t0 + at);
        }
        EXPECT_EQ(std::count(questions.begin(), questions.end(),
                      std::pair<std::string, std::uint16_t>(c.srv_ttl == 120 ? "gone._kiv._tcp.local" : "gone.local",
                          c.srv_ttl == 120 ? dns::TYPE_SRV : dns::TYPE_A)),
            4)
            << c.what;
        EXPECT_TRUE(removed().empty()) << c.what;
        (void)querier.poll(t0 + 120s);
        EXPECT_EQ(removed(), std::vector<std::string> { "gone._kiv._tcp.local." }) << c.what;
        EXPECT_EQ(querier.instances(), 1u) << c.what;
        // Nothing of it stays behind, its long-lived pointer included.
        EXPECT_EQ(querier.cached_records(), 4u) << c.what;
        querier.receive(device("gone", 7, c.srv_ttl, c.a_ttl), source(7), IF, t0 + 130s);
        EXPECT_EQ(all<ServiceResolved>().back().fullname, "gone._kiv._tcp.local.") << "back when it announces again";
    }
}

TEST_F(QuerierFixture, RecordAskedForTwiceAndNotAnsweredWithinTenSecondsIsFlushed)
{
    const dns::Name instance = name("A._kiv._tcp.local");
    // An SRV question with the plain class and no unicast-response bit. Cases below vary the type,
    // the class bit, known answers, the truncated flag and timing.
    const dns::Question srv_question { instance, dns::TYPE_SRV, dns::CLASS_IN };
    struct Step {
        std::chrono::seconds at;
        dns::Message query;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool answered_at_35s;
        bool flushed;
    };
    auto qu = srv_question;
    // The top bit of a question's class asks for a unicast reply. The querier cannot see that
    // reply, so these questions do not count.
    qu.qclass |= dns::CLASS_TOP_BIT;
    auto truncated = query({ srv_question });
    // A truncated query says more known answers follow in another packet, so an unanswered
    // question cannot yet be taken as a sign.
    truncated.flags = dns::FLAG_TRUNCATED;
    const Case cases[] = {
        { "asked twice", { { 30s, query({ srv_question }) }, { 31s, query({ srv_question }) } }, false, true },
        { "asked for anything", { { 30s, query({ { instance, dns::TYPE_ANY, dns::CLASS_IN } }) }, { 33s, query({ srv_question }) } },
            false, true },
        { "asked for the address", { { 30s, query({ { name("A.local"), dns::TYPE_A, dns::CLASS_IN } }) },
            { 31s, query({ { name("A.local"), dns::TYPE_A, dns::CLASS_IN } }) } }, false, true },
        { "answered in between", { { 30s, query({ srv_question }) }, { 31s, query({ srv_question }) } }, true, false },
        { "asked once", { { 30s, query({ srv_question }) } }, false, false },
        { "answers go by unicast", { { 30s, query({ qu }) }, { 31s, query({ qu }) } }, false, false },
        { "the asker knows the answer",
            { { 30s, query({ srv_question }, { srv("A._kiv._tcp.local", "A.local") }) },
                { 31s, query({ srv_question }, { srv("A._kiv._tcp.local", "A.local") }) } },
            false, false },
        { "known answers continue elsewhere", { { 30s, truncated }, { 31s, truncated } }, false, false },
        { "right after an answer", { { 0s, query({ srv_question }) }, { 0s, query({ srv_question }) } }, false, false },
    };
    for (const auto& c : cases) {
        events.clear();
        auto querier = make();
        querier.start(t0);
        querier.receive(device("A", 7), source(7), IF, t0);
        for (const auto& step : c.steps)
            querier.observe_query(step.query, IF, t0 + step.at);
        if (c.answered_at_35s)
            querier.receive(device("A", 7), source(7), IF, t0 + 35s);
        // A query on another link is about the records learnt there.
        querier.observe_query(query({ srv_question }), IF + 1, t0 + 30s);
        querier.observe_query(query({ srv_question }), IF + 1, t0 + 31s);
        (void)querier.poll(t0 + 39s);
        EXPECT_TRUE(removed().empty()) << c.what;
        (void)querier.poll(t0 + 41s);
        EXPECT_EQ(!removed().empty(), c.flushed) << c.what;
    }
}

TEST_F(QuerierFixture, FloodFromManyAddressesLeavesRoomForANewAddress)
{
    struct Case {
        int addresses;
        int per_address;
    };
    // 20 × 64, 100 × 10 and 120 × 10 announcements, each sender with its own address. The
    // instances stay within 1024 whatever the total.
    for (auto [addresses, per_address] : { Case { 20, 64 }, Case { 100, 10 }, Case { 120, 10 } }) {
        SCOPED_TRACE(std::to_string(addresses) + " x " + std::to_string(per_address));
        events.clear();
        auto querier = make();
        querier.start(t0);
        // "before" has a 4500 s SRV, so no record of it runs out during the test.
        querier.receive(device("before", 7, 4500), source(7), IF, t0);
        // Copies: clang 14 cannot capture a structured binding.
        auto flood = [&, addresses = addresses, per_address = per_address](Querier::TimePoint at) {
            for (int sender = 0; sender < addresses; ++sender) {
                for (int i = 0; i < per_address; ++i) {
                    auto label = "flood-" + std::to_string(sender) + "-" + std::to_string(i);
                    querier.receive(device(label, 66, 4500), IpAddress::v4(0xC6120000u + sender), IF, at);
                }
            }
        };
        flood(t0 + 1s);
        EXPECT_LE(querier.instances(), 1024u);
        // The newcomer comes from source(9), outside the flood's address range, and must be listed
        // right after the first flood.
        querier.receive(device("newcomer", 9), source(9), IF, t0 + 2s);
        ASSERT_EQ(all<ServiceResolved>().back().fullname, "newcomer._kiv._tcp.local.");

        // The flood goes on; neither device is pushed out, and the flood's
        // own names no longer push each other out either.
        auto removed_before = removed().size();
        flood(t0 + 3s);
        flood(t0 + 4s);
        for (const auto& gone : removed()) {
            EXPECT_NE(gone, "before._kiv._tcp.local.");
            EXPECT_NE(gone, "newcomer._kiv._tcp.local.");
        }
        // The repeated floods may cost at most one more removal between them, and never "before"
        // or "newcomer".
        EXPECT_LE(removed().size() - removed_before, 1u);
        EXPECT_LE(querier.instances(), 1024u);
    }
}

// Floods that must neither unlist a device that answers nor keep a newcomer
// out for longer than a few seconds. Every case runs the querier in steps of
// 100 ms: the flood's packets of the step, then a poll, then the answers of
// the devices that answer.
TEST_F(QuerierFixture, FloodsNeitherUnlistDevicesThatAnswerNorKeepNewcomersOut)
{
    using TimePoint = Querier::TimePoint;
    struct Case {
        const char* what;
        // What the flood sends at a step, and when the step is.
        std::function<void(Querier&, TimePoint, std::chrono::milliseconds)> flood;
        std::chrono::milliseconds end;
        // Newcomers: when each announces itself, from a fresh address.
        std::vector<std::chrono::milliseconds> newcomers;
        // How many times "before" ignores questions for its SRV record before it answers again.
        int deaf_steps;
    };
    // Includes the end: every(6000ms, 14000ms, 700ms) yields 6000, 6700, …, 13700 ms.
    auto every = [](std::chrono::milliseconds from, std::chrono::milliseconds to, std::chrono::milliseconds step) {
        std::vector<std::chrono::milliseconds> times;
        for (auto at = from; at <= to; at += step)
            times.push_back(at);
        return times;
    };
    auto many = [](int addresses, int per_address) {
        return [=](Querier& querier, TimePoint at, std::chrono::milliseconds since) {
            // Sends its whole flood once, at the 1000 ms step.
            if (since != 1000ms)
                return;
            for (int sender = 0; sender < addresses; ++sender) {
                for (int i = 0; i < per_address; ++i) {
                    auto label = "flood-" + std::to_string(sender) + "-" + std::to_string(i);
                    querier.receive(device(label, 66, 4500), IpAddress::v4(0xC6120000u + sender), IF, at);
                }
            }
        };
    };
    // Pointers to ever new names that never resolve, from 40 addresses.
    auto churn = [](int per_second) {
        return [=](Querier& querier, TimePoint at, std::chrono::milliseconds since) {
            if (since < 1000ms)
                return;
            // Each 100 ms step sends per_second / 10 new names, following on from the previous
            // step. With 2000 a second at since = 1500 ms: first = 500 × 2000 / 1000 = 1000, so
            // names 1000 to 1199, and the next step starts at 1200.
            auto first = static_cast<int>((since - 1000ms).count()) * per_second / 1000;
            for (int n = first; n < first + per_second / 10; ++n)
                querier.receive(response({ ptr("churn-" + std::to_string(n) + "._kiv._tcp.local") }),
                    IpAddress::v4(0xC6120100u + static_cast<std::uint32_t>(n % 40)), IF, at);
        };
    };
    const Case cases[] = {
        // Re-asked from 80 % of its 120 s on while fresh addresses come in
        // before its answer: answering the first step, or only the second.
        { "20 x 64, answers at once", many(20, 64), 106000ms, every(95500ms, 99500ms, 100ms), 0 },
        { "20 x 64, answers a later step", many(20, 64), 110000ms, every(95500ms, 106000ms, 500ms), 1 },
        { "1,100 senders of one instance each", many(1100, 1), 20000ms, { 5000ms, 12000ms }, 0 },
        { "churn from 40 addresses, 2,000 a second", churn(2000), 20000ms, every(6000ms, 14000ms, 700ms), 0 },
        { "churn from 40 addresses, 8,000 a second", churn(8000), 20000ms, every(6000ms, 14000ms, 700ms), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        auto querier = make();
        querier.start(t0);
        // "before" starts deaf in the case that makes it answer only on a later SRV question.
        std::vector<Responder> responders { { "before", 7, source(7), 120, c.deaf_steps } };
        querier.receive(device("before", 7), source(7), IF, t0);
        // When each newcomer announced itself and was listed.
        std::map<std::string, std::pair<std::chrono::milliseconds, std::optional<std::chrono::milliseconds>>> newcomers;
        std::size_t seen = 0;
        for (auto since = 100ms; since <= c.end; since += 100ms) {
            auto at = t0 + since;
            c.flood(querier, at, since);
            // Poll first, so a newcomer's announcement at +10 ms falls after these queries and
            // before the answers at +20 ms.
            auto queries = querier.poll(at);
            for (std::size_t i = 0; i < c.newcomers.size(); ++i) {
                if (c.newcomers[i] != since)
                    continue;
                auto label = "newcomer-" + std::to_string(i);
                auto from = fresh(static_cast<std::uint32_t>(i));
                responders.push_back({ label, 9, from, 120, 0 });
                newcomers[label].first = since;
                // After our queries, before the answers to them.
                querier.receive(device(label, 9), from, IF, at + 10ms);
            }
            for (auto& responder : responders) {
                bool service = false;
                auto answer = answer_of(responder, queries, service);
                if (answer.answers.empty())
                    continue;
                // A deaf responder swallows every answer it would give. Its count drops only for
                // steps in which its SRV record was asked for.
                if (responder.deaf_steps > 0) {
                    responder.deaf_steps -= service ? 1 : 0;
                    continue;
                }
                querier.receive(answer, responder.from, IF, at + 20ms);
            }
            // Every resolved event so far is checked each step. The label is the part before the
            // first dot, and only the first listing is recorded.
            for (const auto& resolved : all<ServiceResolved>()) {
                auto label = resolved.fullname.substr(0, resolved.fullname.find('.'));
                if (auto it = newcomers.find(label); it != newcomers.end() && !it->second.second)
                    it->second.second = since;
            }
            // seen marks the events already checked, so each removal of "before" is reported once,
            // with its step.
            for (; seen < events.size(); ++seen) {
                auto* gone = std::get_if<mdnsd::ServiceRemoved>(&events[seen]);
                if (gone && gone->fullname == "before._kiv._tcp.local.")
                    ADD_FAILURE() << "a device that answers was unlisted at " << since.count() << " ms";
            }
        }
        auto gone = removed();
        for (const auto& [label, times] : newcomers) {
            if (!times.second) {
                ADD_FAILURE() << label << " never listed";
                continue;
            }
            // Each newcomer must be listed within 5 s of announcing and must not be removed later
            // in the run.
            EXPECT_LE(*times.second - times.first, 5000ms) << label;
            EXPECT_EQ(std::count(gone.begin(), gone.end(), label + "._kiv._tcp.local."), 0) << label;
        }
        EXPECT_LE(querier.instances(), 1024u);
    }
}
