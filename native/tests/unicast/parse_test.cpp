/*
 * Tests that parse_response turns a reply datagram into one DiscoveredService, or into nothing,
 * for a fixed queried address, and that build_query produces the expected query bytes. Replies are
 * built from record helpers and encoded, except for one hand-written datagram. Table-driven cases
 * cover which records are read, which later record wins, how the instance name, host and port are
 * derived, and how TXT strings become the attribute map.
 */
#include "constants.hpp"
#include "mdns/unicast.hpp"
#include "unicast/reply.hpp"

#include <gtest/gtest.h>

using namespace velto_finder_lib;
using mdns::unicast::build_query;
using mdns::unicast::DiscoveredService;
using mdns::unicast::parse_response;
using platform::net::IpAddress;
using namespace reply;

namespace {

// Every parsed service reports this address; the tests check it comes from here and never from
// address records in the reply.
const IpAddress target = IpAddress::v4({ 10, 1, 2, 3 });

std::optional<mdns::unicast::DiscoveredService> parse(const std::vector<std::uint8_t>& bytes)
{
    return parse_response(bytes, target);
}

models::service::TxtMap txt_of(std::vector<dns::ResourceRecord> records)
{
    // A PTR for the service type goes first, so parsing yields a service and only the TXT records
    // under test decide the map.
    records.insert(records.begin(), ptr("_kiv._tcp.local", "Lab-7._kiv._tcp.local"));
    auto service = parse(encode({ .answers = std::move(records) }));
    EXPECT_TRUE(service);
    // On a failed parse, the EXPECT above records the failure and the empty map keeps the
    // comparison going.
    return service ? service->txt_records : models::service::TxtMap {};
}

}

TEST(UnicastQuery, ExactBytes)
{
    const std::vector<std::uint8_t> expected = {
        0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
        4, '_', 'k', 'i', 'v', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0,
        0, 12, 0x80, 1,
    };
    EXPECT_EQ(build_query(0x1234).value(), expected);
    // Id 0 still gives a full 33-byte query whose first two bytes, the id, are both zero.
    auto zero = build_query(0).value();
    EXPECT_EQ(zero.size(), 33u);
    EXPECT_EQ(zero[0], 0);
    EXPECT_EQ(zero[1], 0);
}

TEST(UnicastParse, ExampleReplyInAnswerOrAdditional)
{
    DiscoveredService expected("Lab-7._kiv._tcp.local.", "Lab-7", SERVICE_TYPE);
    expected.hostname = "lab-7.local";
    expected.addresses = { target };
    expected.port = 8080;
    expected.txt_records = { { "api_port", "8080" }, { "model", "K1" } };

    // The same records give the same service in the answer section, in the additional section,
    // split between them, or under a nonzero id.
    EXPECT_EQ(parse(encode({ .answers = lab7() })), expected);
    EXPECT_EQ(parse(encode({ .additionals = lab7() })), expected);
    EXPECT_EQ(parse(encode({ .answers = lab7(), .id = 0x9999 })), expected);
    EXPECT_EQ(parse(encode({ .answers = { lab7()[0] }, .additionals = { lab7()[1], lab7()[2] } })), expected);
    // Address records of the reply are never used.
    auto with_address = lab7();
    with_address.push_back(a("lab-7.local", { 192, 0, 2, 9 }));
    EXPECT_EQ(parse(encode({ .answers = with_address })), expected);
    // Cache-flush class on every record, compressed names, and a question section.
    auto flushed = lab7();
    for (auto& record : flushed)
        record.rclass = dns::CLASS_IN | dns::CLASS_TOP_BIT;
    dns::Message message;
    message.questions.push_back({ name("_kiv._tcp.local"), dns::TYPE_PTR, dns::CLASS_IN });
    message.answers = flushed;
    // Encoded directly so that a question section comes before the answers.
    EXPECT_EQ(parse(dns::encode(message).value()), expected);
}

TEST(UnicastParse, HandWrittenCompressedReply)
{
    // PTR target, TXT and SRV owners all compressed against earlier names.
    const std::vector<std::uint8_t> bytes = {
        0xAB, 0xCD, 0x84, 0, 0, 0, 0, 3, 0, 0, 0, 0,
        4, '_', 'k', 'i', 'v', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, // 12
        0, 12, 0, 1, 0, 0, 0x11, 0x94, 0, 8,
        5, 'L', 'a', 'b', '-', '7', 0xC0, 12, // 39
        0xC0, 39, 0, 16, 0x80, 1, 0, 0, 0x11, 0x94, 0, 6, 4, 'x', '=', 'y', 'z', 0,
        0xC0, 39, 0, 33, 0x80, 1, 0, 0, 0, 120, 0, 14, 0, 0, 0, 0, 0x04, 0xD2,
        5, 'l', 'a', 'b', '-', '7', 0xC0, 22,
    };
    auto service = parse(bytes);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->id, "Lab-7._kiv._tcp.local.");
    EXPECT_EQ(service->hostname, "lab-7.local");
    EXPECT_EQ(service->txt_records, (models::service::TxtMap { { "x", "yz" }, { "", "" } }));
    // The TXT holds no api_port, so the port is the default; the SRV's port is not consulted.
    EXPECT_EQ(service->port, DEFAULT_API_PORT);
}

TEST(UnicastParse, RepliesThatGiveNothing)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    auto authority_only = lab7();
    const Case cases[] = {
        { "five arbitrary bytes", { 0x01, 0x02, 0x03, 0x04, 0x05 } },
        { "empty datagram", {} },
        { "PTR only in the authority section",
            encode({ .answers = { lab7()[1], lab7()[2] }, .authorities = { lab7()[0] } }) },
        { "TXT and SRV without PTR", encode({ .answers = { lab7()[1], lab7()[2] } }) },
        { "service type in other case", encode({ .answers = { ptr("_KIV._tcp.local", "Lab-7._kiv._tcp.local") } }) },
        { "another service type", encode({ .answers = { ptr("_http._tcp.local", "Lab-7._http._tcp.local") } }) },
        { "a malformed record after a good PTR",
            [] {
                auto bytes = encode({ .answers = lab7() });
                // Cutting the last three bytes breaks the final record, and the whole reply is
                // refused even though its PTR came first and is intact.
                bytes.resize(bytes.size() - 3);
                return bytes;
            }() },
    };
    // Each case must give nullopt: no PTR for exactly the service type in answers or additionals
    // (the type is compared case-sensitively), or any decoding failure.
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.bytes), std::nullopt) << c.what;
}

TEST(UnicastParse, InstanceHostAndPortRules)
{
    struct Case {
        const char* what;
        std::vector<dns::ResourceRecord> answers;
        std::string id;
        std::string name;
        std::string hostname;
        std::uint16_t port;
    };
    // A single label that itself contains a dot, which plain text parsing could not produce.
    auto label_with_dot = dns::Name::from_labels({ "Lab.7", "_kiv", "_tcp", "local" }).value();
    // Rules traced here: the id is the PTR target's text with a trailing dot; the name is that
    // text up to its first dot, so "Lab.7" gives "Lab"; the hostname is the last SRV target
    // without its trailing dot; the port is the TXT api_port or DEFAULT_API_PORT, and 0 is kept as
    // 0.
    const Case cases[] = {
        { "later PTR wins",
            { ptr("_kiv._tcp.local", "A._kiv._tcp.local"), ptr("_kiv._tcp.local", "B._kiv._tcp.local") },
            "B._kiv._tcp.local.", "B", "", DEFAULT_API_PORT },
        { "other PTRs are skipped",
            { ptr("_kiv._tcp.local", "A._kiv._tcp.local"), ptr("_http._tcp.local", "B._http._tcp.local") },
            "A._kiv._tcp.local.", "A", "", DEFAULT_API_PORT },
        { "root target", { ptr("_kiv._tcp.local", "") }, ".", "", "", DEFAULT_API_PORT },
        { "dot inside a label is a plain dot",
            { { name("_kiv._tcp.local"), dns::CLASS_IN, 0, dns::PtrData { label_with_dot } } },
            "Lab.7._kiv._tcp.local.", "Lab", "", DEFAULT_API_PORT },
        { "last SRV wins, whatever its owner",
            { ptr("_kiv._tcp.local", "A._kiv._tcp.local"), srv("one.local", 1, "A._kiv._tcp.local"),
                srv("two.local", 2, "other._x._tcp.local") },
            "A._kiv._tcp.local.", "A", "two.local", DEFAULT_API_PORT },
        { "SRV port is never used", { ptr("_kiv._tcp.local", "A._kiv._tcp.local"), srv("h.local", 8080) },
            "A._kiv._tcp.local.", "A", "h.local", DEFAULT_API_PORT },
        { "api_port 0 stays 0", { ptr("_kiv._tcp.local", "A._kiv._tcp.local"), txt({ "api_port=0" }) },
            "A._kiv._tcp.local.", "A", "", 0 },
        { "TXT of any owner counts", { ptr("_kiv._tcp.local", "A._kiv._tcp.local"), txt({ "api_port=99" }, "zz.local") },
            "A._kiv._tcp.local.", "A", "", 99 },
    };
    for (const auto& c : cases) {
        auto service = parse(encode({ .answers = c.answers }));
        ASSERT_TRUE(service) << c.what;
        EXPECT_EQ(service->id, c.id) << c.what;
        EXPECT_EQ(service->name, c.name) << c.what;
        EXPECT_EQ(service->service_type, SERVICE_TYPE) << c.what;
        EXPECT_EQ(service->hostname, c.hostname) << c.what;
        EXPECT_EQ(service->port, c.port) << c.what;
        // The addresses always hold just the queried address.
        EXPECT_EQ(service->addresses, std::vector<IpAddress> { target }) << c.what;
    }
}

TEST(UnicastParse, PtrOwnerWithFinalDotsInsideItsLastLabel)
{
    // "local." as a label reads "_kiv._tcp.local." whose final dot is removed.
    auto owner = dns::Name::from_labels({ "_kiv", "_tcp", "local." }).value();
    auto service = parse(encode({ .answers = { { owner, dns::CLASS_IN, 0, dns::PtrData { name("A.b") } } } }));
    ASSERT_TRUE(service);
    // The id is still the target text plus a dot, so "A.b" becomes "A.b.".
    EXPECT_EQ(service->id, "A.b.");
}

TEST(UnicastParse, TxtAttributes)
{
    using Map = models::service::TxtMap;
    struct Case {
        const char* what;
        std::vector<dns::ResourceRecord> records;
        Map expected;
    };
    // Within one record the first occurrence of a key wins, and a later record overrides an
    // earlier one. A string splits at its first "=", and a string without "=" is a key with an
    // empty value; spacing and case are kept. Strings with a key the cases call invalid are
    // dropped and do not count as an occurrence. An invalid value reads as empty but still claims
    // its key.
    const Case cases[] = {
        { "first wins within a record", { txt({ "a=1", "a=2" }) }, { { "a", "1" } } },
        { "later record wins", { txt({ "a=1" }), txt({ "a=2" }) }, { { "a", "2" } } },
        { "flag and empty value", { txt({ "flag", "x=" }) }, { { "flag", "" }, { "x", "" } } },
        { "empty key", { txt({ "=v" }) }, { { "", "v" } } },
        { "spaces and case kept", { txt({ " Key = V " }) }, { { " Key ", " V " } } },
        { "split at the first =", { txt({ "a=b=c" }) }, { { "a", "b=c" } } },
        { "invalid key dropped, not an occurrence", { txt({ "k\xFF=1", "a\xC3=2", "a\xC3=3", "ok=1" }) },
            { { "ok", "1" } } },
        { "dropped string does not hide a later one", { txt({ "\xFF", "a=1" }) }, { { "a", "1" } } },
        { "invalid value reads empty", { txt({ "a=\xC3(" }) }, { { "a", "" } } },
        { "invalid value still takes the key", { txt({ "a=\xFF", "a=2" }) }, { { "a", "" } } },
        { "UTF-8 kept as is", { txt({ "n\xC3\xA4me=K\xC3\xBC" }) }, { { "n\xC3\xA4me", "K\xC3\xBC" } } },
        { "zero-length string gives the empty key", { txt({ "" }) }, { { "", "" } } },
        { "empty record data", { txt({}) }, {} },
        { "no TXT record", {}, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(txt_of(c.records), c.expected) << c.what;
}
