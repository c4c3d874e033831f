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

constexpr std::uint32_t IF = 2;
const IpAddress SOURCE = IpAddress::v4(0xC0000207);

dns::Name name(std::string_view text)
{
    return *dns::Name::from_text(text);
}

dns::ResourceRecord ptr(std::string_view instance, std::uint32_t ttl = 4500)
{
    return { name("_kiv._tcp.local"), dns::CLASS_IN, ttl, dns::PtrData { name(instance) } };
}

dns::ResourceRecord srv(std::string_view instance, std::string_view host, std::uint16_t port = 80, std::uint32_t ttl = 120)
{
    return { name(instance), dns::CLASS_IN | dns::CLASS_TOP_BIT, ttl, dns::SrvData { 0, 0, port, name(host) } };
}

dns::ResourceRecord txt(std::string_view instance, std::vector<std::string> strings, std::uint32_t ttl = 4500,
    bool flush = true)
{
    return { name(instance), static_cast<std::uint16_t>(dns::CLASS_IN | (flush ? dns::CLASS_TOP_BIT : 0)), ttl,
        dns::TxtData { std::move(strings) } };
}

dns::ResourceRecord a(std::string_view host, std::array<std::uint8_t, 4> address, std::uint32_t ttl = 120)
{
    return { name(host), dns::CLASS_IN | dns::CLASS_TOP_BIT, ttl, dns::AData { address } };
}

dns::ResourceRecord aaaa(std::string_view host, std::array<std::uint8_t, 16> address, std::uint32_t ttl = 120)
{
    return { name(host), dns::CLASS_IN | dns::CLASS_TOP_BIT, ttl, dns::AaaaData { address } };
}

dns::Message response(std::vector<dns::ResourceRecord> answers, std::vector<dns::ResourceRecord> additionals = {})
{
    dns::Message message;
    message.flags = dns::FLAG_RESPONSE | dns::FLAG_AUTHORITATIVE;
    message.answers = std::move(answers);
    message.additionals = std::move(additionals);
    return message;
}

TxtProperty prop(std::string key, std::optional<std::string> value)
{
    if (!value)
        return { std::move(key), std::nullopt };
    return { std::move(key), std::vector<std::uint8_t>(value->begin(), value->end()) };
}

const std::array<std::uint8_t, 16> LINK_LOCAL { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7 };

struct QuerierFixture : ::testing::Test {
    std::vector<Event> events;
    Querier::TimePoint t0 = Querier::Clock::now();

    Querier make(mdnsd::Limits limits = {})
    {
        return Querier(name("_kiv._tcp.local"), [this](Event event) { events.push_back(std::move(event)); }, limits);
    }

    std::vector<std::string> kinds() const
    {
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
    return IpAddress::v4(0xC0000200u | host);
}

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

TEST_F(QuerierFixture, OneResponseResolvesAWholeService)
{
    auto querier = make();
    querier.start(t0);
    EXPECT_TRUE(querier.poll(t0).empty());
    EXPECT_GE(querier.next_wakeup(), t0 + 20ms);
    EXPECT_LE(querier.next_wakeup(), t0 + 120ms);
    EXPECT_EQ(asked(querier.poll(t0 + 120ms)), (decltype(asked({})) { { "_kiv._tcp.local", dns::TYPE_PTR } }));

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
    EXPECT_EQ(resolved.addresses,
        (std::vector<ScopedAddress> { { IpAddress::v4(0xC0000207), IF }, { IpAddress::v6(LINK_LOCAL), IF } }));
    EXPECT_EQ(resolved.txt, (std::vector<TxtProperty> { prop("api_port", "8080"), prop("flag", std::nullopt), prop("empty", "") }));

    // Nothing changed: nothing more to say, nothing to ask.
    EXPECT_TRUE(asked(querier.poll(t0 + 100ms)).empty());
    querier.stop();
    EXPECT_EQ(kinds().back(), "stopped");
}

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
    EXPECT_EQ(asked(querier.poll(t0 + 1130ms)).size(), 3u); // with the browse's second query

    querier.receive(response({ srv("A._kiv._tcp.local", "a.local") }), SOURCE, IF, t0 + 1100ms);
    auto addresses = asked(querier.poll(t0 + 1100ms));
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses, (decltype(asked({})) { { "a.local", dns::TYPE_A }, { "a.local", dns::TYPE_AAAA } }));
    querier.receive(response({ a("a.local", { 192, 0, 2, 1 }), txt("A._kiv._tcp.local", { "x=1" }) }), SOURCE, IF, t0 + 1200ms);
    EXPECT_EQ(kinds(), (std::vector<std::string> { "started", "found", "resolved" }));
}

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
    auto before = asked(querier.poll(t0 + 7900ms));
    EXPECT_EQ(std::count(before.begin(), before.end(), srv_question), 0);
    auto refresh = asked(querier.poll(t0 + 8300ms));
    EXPECT_EQ(std::count(refresh.begin(), refresh.end(), srv_question), 1);
    (void)querier.poll(t0 + 10s);
    EXPECT_EQ(all<mdnsd::ServiceRemoved>().size(), 2u);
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
    querier.receive(whole("1", { 192, 0, 2, 1 }), SOURCE, IF, t0);
    querier.receive(whole("1", { 192, 0, 2, 1 }), SOURCE, IF, t0 + 1s);
    EXPECT_EQ(all<ServiceResolved>().size(), 1u);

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
    auto querier = make({ .max_instances = 3, .max_records = 5 });
    querier.start(t0);
    dns::Message flood = response({});
    for (int i = 0; i < 10; ++i)
        flood.answers.push_back(ptr("I" + std::to_string(i) + "._kiv._tcp.local"));
    querier.receive(flood, SOURCE, IF, t0);
    EXPECT_EQ(querier.instances(), 3u);
    EXPECT_EQ(all<mdnsd::ServiceFound>().size(), 3u);

    dns::Message more = response({});
    for (int i = 0; i < 3; ++i) {
        more.answers.push_back(srv("I" + std::to_string(i) + "._kiv._tcp.local", "h.local"));
        more.answers.push_back(txt("I" + std::to_string(i) + "._kiv._tcp.local", { "a=b" }));
    }
    querier.receive(more, SOURCE, IF, t0);
    EXPECT_EQ(querier.cached_records(), 5u);
}

TEST_F(QuerierFixture, RecordsNobodyAskedAboutAreNotCached)
{
    auto querier = make();
    querier.start(t0);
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
    querier.receive(response({ { name("_kiv._tcp.local"), dns::CLASS_IN, 4500, dns::PtrData { dns::Name() } } }), SOURCE, IF, t0);
    ASSERT_EQ(all<mdnsd::ServiceFound>().size(), 1u);
    EXPECT_EQ(all<mdnsd::ServiceFound>()[0].fullname, ".");
    auto queries = querier.poll(t0 + 1s);
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries[0].answers.size(), 1u);
}

TEST_F(QuerierFixture, OneSenderHoldsOnlyItsShare)
{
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
    EXPECT_EQ(querier.cached_records(), 14u);

    // Another host is seen at once, with room to spare.
    querier.receive(device("real", 7), source(7), IF, t0 + 1s);
    ASSERT_FALSE(all<ServiceResolved>().empty());
    EXPECT_EQ(all<ServiceResolved>().back().fullname, "real._kiv._tcp.local.");
    EXPECT_EQ(querier.instances(), 4u);
}

TEST_F(QuerierFixture, FullCacheGivesWayToNewcomersButNeverPushesOutDevicesThatAnswer)
{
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

    // At 80 % of its lifetime "silent" is asked again, and does not answer.
    (void)querier.poll(t0 + 100s);
    // Strays that never resolved go first, then devices that stopped
    // answering; devices that answer are never pushed out.
    querier.receive(device("later", 10), source(10), IF, t0 + 101s);
    EXPECT_EQ(removed().back(), "stray-1._kiv._tcp.local.");
    querier.receive(device("latest", 11), source(11), IF, t0 + 102s);
    EXPECT_EQ(removed().back(), "silent._kiv._tcp.local.");
    querier.receive(device("last", 12), source(12), IF, t0 + 103s);
    EXPECT_EQ(removed().size(), 3u);
    EXPECT_EQ(all<ServiceResolved>().back().fullname, "latest._kiv._tcp.local.");
    EXPECT_EQ(querier.instances(), 4u);
}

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
    qu.qclass |= dns::CLASS_TOP_BIT;
    auto truncated = query({ srv_question });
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
    for (auto [addresses, per_address] : { Case { 20, 64 }, Case { 100, 10 }, Case { 120, 10 } }) {
        SCOPED_TRACE(std::to_string(addresses) + " x " + std::to_string(per_address));
        events.clear();
        auto querier = make();
        querier.start(t0);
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
        EXPECT_LE(removed().size() - removed_before, 1u);
        EXPECT_LE(querier.instances(), 1024u);
    }
}
