/*
 * Checks the building blocks of a scan range: strict parsing of dotted quads, subtraction of local
 * subnets from a range, reading usable IPv4 subnets and a sorted list off an interface listing,
 * and setting the stored range with its checks, log line and event. Interface listing is passed in
 * as an InterfaceLister, so machine stands for one host's addresses and failing_lister for a
 * listing that fails. The range lives in a lock-guarded ScanRange that set_scan_range writes and
 * get_scan_range reads.
 */
#include "commands/interfaces.hpp"
#include "commands/refresh_devices.hpp"
#include "platform/log/log.hpp"
#include "support/discovery_fakes.hpp"
#include "support/poison.hpp"

#include <gtest/gtest.h>

using namespace velto_finder_lib::commands;
using platform::net::InterfaceAddress;
using platform::net::IpAddress;
using platform::net::Ipv4Range;

namespace {

using fakes::ip;

InterfaceAddress v4(const char* name, const char* address, const char* netmask, bool running = true)
{
    return { name, IpAddress::v4(ip(address)), IpAddress::v4(ip(netmask)), running };
}

interfaces::InterfaceLister lister(std::vector<InterfaceAddress> list)
{
    // The list is captured by value, so the lister keeps its own copy after the argument is gone.
    return [list] { return platform::runtime::Result<std::vector<InterfaceAddress>>(list); };
}

interfaces::InterfaceLister failing_lister()
{
    return [] {
        return platform::runtime::Result<std::vector<InterfaceAddress>>(
            platform::runtime::Failure { platform::runtime::Error("Operation not permitted") });
    };
}

const std::vector<InterfaceAddress> machine = {
    v4("wlan0", "192.168.1.40", "255.255.255.0"),
    { "wlan0", IpAddress::v6({ 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 }), IpAddress::v6({ 0xff, 0xff }), true },
    v4("lo", "127.0.0.1", "255.0.0.0"),
    v4("eth1", "169.254.3.3", "255.255.0.0"),
    v4("eth0", "10.1.0.5", "255.255.255.252"),
    v4("down0", "172.16.0.1", "255.255.0.0", false),
    v4("p2p", "203.0.113.1", "255.255.255.254"),
    v4("host", "203.0.113.9", "255.255.255.255"),
    v4("eth0", "198.51.100.7", "255.255.255.0"),
    v4("eth", "192.0.2.1", "255.255.255.128"),
};

}

TEST(DottedQuad, ParsesStrictlyAfterTrimming)
{
    struct Case {
        std::string text;
        std::optional<std::uint32_t> expected;
    };
    // Surrounding white space, including the non-ASCII spaces of the third case, is trimmed;
    // inside, each of exactly four parts must be decimal digits with no leading zero and a value
    // of at most 255.
    const std::vector<Case> cases = {
        { "192.168.1.10", ip("192.168.1.10") },
        { " \t192.168.1.10\n ", ip("192.168.1.10") },
        { "\u3000\u00a0192.168.1.10\u2029", ip("192.168.1.10") },
        { "0.0.0.0", 0u },
        { "255.255.255.255", 0xffffffffu },
        { "192.168.1.010", std::nullopt },
        { "01.2.3.4", std::nullopt },
        { "1.2.3.00", std::nullopt },
        { "256.1.1.1", std::nullopt },
        { "1.2.3", std::nullopt },
        { "1.2.3.4.5", std::nullopt },
        { "1..3.4", std::nullopt },
        { "+1.2.3.4", std::nullopt },
        { "1.2. 3.4", std::nullopt },
        { "1.2.3.4x", std::nullopt },
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "\xd9\xa1.2.3.4", std::nullopt }, // Arabic-Indic digit one
        { "0000001.2.3.4", std::nullopt },
        { "1.2.3.4\xe2\x80", std::nullopt }, // cut-off sequence is not white space
        { "\xc0\xa0" "1.2.3.4", std::nullopt }, // nor is an overlong space
    };
    for (const auto& c : cases)
        EXPECT_EQ(refresh_devices::parse_dotted_quad(c.text), c.expected) << c.text;
}

TEST(RangesToSweep, LeavesExactlyTheAddressesOutsideEverySubnet)
{
    struct Case {
        const char* what;
        std::uint32_t start;
        std::uint32_t end;
        std::vector<Ipv4Range> subnets;
        std::vector<Ipv4Range> expected;
    };
    // The result is the part of start..end that no subnet covers, as disjoint ascending ranges.
    // For the overlapping case the subnets merge to 10..40 and 50..60, leaving 0..9, 41..49 and
    // 61..100. Past a subnet ending at 0xffffffff the next address would wrap to 0 in 32 bits, and
    // nothing further is returned.
    const std::vector<Case> cases = {
        { "no subnets", 10, 20, {}, { { 10, 20 } } },
        { "end before start", 20, 10, {}, {} },
        { "inside one", 12, 15, { { 10, 20 } }, {} },
        { "whole subnet leaves network and broadcast", 0, 255, { { 1, 254 } }, { { 0, 0 }, { 255, 255 } } },
        { "overlapping and nested in any order", 0, 100, { { 50, 60 }, { 10, 30 }, { 20, 40 }, { 12, 13 } },
            { { 0, 9 }, { 41, 49 }, { 61, 100 } } },
        { "duplicates cover once", 0, 10, { { 3, 4 }, { 3, 4 } }, { { 0, 2 }, { 5, 10 } } },
        { "subnets outside the range are ignored", 100, 110, { { 0, 50 }, { 200, 300 } }, { { 100, 110 } } },
        { "subnet ending at the top ends the walk", 0xfffffff0, 0xffffffff, { { 0xfffffff5, 0xffffffff } },
            { { 0xfffffff0, 0xfffffff4 } } },
        { "range starting at zero with a subnet at zero", 0, 5, { { 0, 2 } }, { { 3, 5 } } },
        { "whole space", 0, 0xffffffff, {}, { { 0, 0xffffffff } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(refresh_devices::ranges_to_sweep(c.start, c.end, c.subnets), c.expected) << c.what;
    // The whole space has 2^32 addresses, one more than a 32-bit count can hold.
    EXPECT_EQ(refresh_devices::count_addresses({ { 0, 0xffffffff } }), 4294967296u);
}

TEST(Interfaces, UsableAddressesGiveSubnetsAndSortedList)
{
    // Subnets keep the order of the listing; a failing listing gives no subnets rather than an
    // error.
    auto subnets = interfaces::local_subnets(lister(machine));
    const std::vector<Ipv4Range> expected_subnets = {
        { ip("192.168.1.1"), ip("192.168.1.254") },
        { ip("10.1.0.5"), ip("10.1.0.6") },
        { ip("198.51.100.1"), ip("198.51.100.254") },
        { ip("192.0.2.1"), ip("192.0.2.126") },
    };
    EXPECT_EQ(subnets, expected_subnets);
    EXPECT_TRUE(interfaces::local_subnets(failing_lister()).empty());

    // The list is ordered by name, the two eth0 entries keeping their order in machine, and a
    // failing listing gives an error with a prefix instead of an empty list.
    auto list = interfaces::list_interfaces(lister(machine));
    ASSERT_TRUE(list);
    // Fields are name, address, netmask, and the first and last host of the subnet.
    const std::vector<interfaces::NetworkInterface> expected = {
        { "eth", "192.0.2.1", "255.255.255.128", "192.0.2.1", "192.0.2.126" },
        { "eth0", "10.1.0.5", "255.255.255.252", "10.1.0.5", "10.1.0.6" },
        { "eth0", "198.51.100.7", "255.255.255.0", "198.51.100.1", "198.51.100.254" },
        { "wlan0", "192.168.1.40", "255.255.255.0", "192.168.1.1", "192.168.1.254" },
    };
    EXPECT_EQ(*list, expected);
    EXPECT_EQ(interfaces::to_json({ expected[0] }),
        R"([{"name":"eth","address":"192.0.2.1","netmask":"255.255.255.128","range_start":"192.0.2.1","range_end":"192.0.2.126"}])");
    EXPECT_EQ(interfaces::to_json({}), "[]");

    auto failed = interfaces::list_interfaces(failing_lister());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "failed to list interfaces: Operation not permitted");
}

TEST(Interfaces, SystemListerReadsThisMachine)
{
    auto list = platform::net::list_interface_addresses();
    ASSERT_TRUE(list);
    auto interfaces = interfaces::list_interfaces();
    ASSERT_TRUE(interfaces);
    // Reads the real interfaces; the only thing checked about them is that no 127.x address is
    // listed.
    for (const auto& entry : *interfaces)
        EXPECT_NE(entry.address.rfind("127.", 0), 0u) << entry.address;
}

namespace {

// One refused call: the two texts given to set_scan_range and the error it must return.
struct Refusal {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::string text;
};

}

// The start is checked before the end, and order before size. Sizes count only addresses outside
// local subnets: 203.0.113.0..203.0.117.0 is 4 × 256 + 1 = 1025 with none local, and the whole
// space less the 254 + 2 + 254 + 126 local hosts of machine is 4294966660.
TEST(SetScanRange, RefusalsKeepThePreviousRangeAndEmitNothing)
{
    // 198.51.100.1..254 is local: a /24 around it counts 2, a wider range more.
    const std::vector<Refusal> refusals = {
        { "192.168.1.10", std::nullopt, "a range needs both a start and an end address" },
        { std::nullopt, "x", "a range needs both a start and an end address" },
        { "", "", "invalid start address: " },
        { " 192.168.1.010", "nonsense", "invalid start address:  192.168.1.010" },
        { "10.0.0.010", "10.0.0.1", "invalid start address: 10.0.0.010" },
        { "10.0.0.1", "10.0.0.1 x", "invalid end address: 10.0.0.1 x" },
        { "10.0.0.9", "10.0.0.1", "start address must not be after the end address" },
        { "198.51.100.9", "198.51.100.8", "start address must not be after the end address" },
        { "203.0.113.0", "203.0.117.0", "range needs 1025 addresses swept, more than the 1024 one scan allows" },
        { "0.0.0.0", "255.255.255.255", "range needs 4294966660 addresses swept, more than the 1024 one scan allows" },
    };
    // One accepted range and one event first, so each refusal can be checked to leave that range
    // and add no event.
    fakes::Emitter emitter;
    refresh_devices::ScanRange range;
    ASSERT_TRUE(set_scan_range(emitter, range, "203.0.113.1", "203.0.113.2", lister(machine)));
    for (const auto& refusal : refusals) {
        auto result = set_scan_range(emitter, range, refusal.from, refusal.to, lister(machine));
        ASSERT_FALSE(result) << refusal.text;
        EXPECT_EQ(result.error().message(), refusal.text);
        EXPECT_EQ(*get_scan_range(range), (Ipv4Range { ip("203.0.113.1"), ip("203.0.113.2") }));
    }
    EXPECT_EQ(emitter.events().size(), 1u);

    // With the listing failing nothing is subtracted, so all 4294967296 addresses count; the
    // failure alone does not refuse the range.
    auto whole_space = set_scan_range(emitter, range, "0.0.0.0", "255.255.255.255", failing_lister());
    EXPECT_EQ(whole_space.error().message(), "range needs 4294967296 addresses swept, more than the 1024 one scan allows");
}

TEST(SetScanRange, StoresLogsAndAnnounces)
{
    struct Case {
        std::optional<std::string> from;
        std::optional<std::string> to;
        std::optional<Ipv4Range> stored;
        std::string line;
    };
    // 203.0.113.0..203.0.116.255 is exactly 1024 addresses, so the limit itself is accepted;
    // surrounding white space is trimmed before storing.
    const std::vector<Case> cases = {
        { std::nullopt, std::nullopt, std::nullopt, " INFO Discovery range cleared; local links only" },
        { " 192.168.1.10\t", "192.168.1.20", Ipv4Range { ip("192.168.1.10"), ip("192.168.1.20") },
            " INFO Discovery range set to 192.168.1.10..=192.168.1.20" },
        // A whole local /24 counts only its network and broadcast addresses.
        { "198.51.100.0", "198.51.100.255", Ipv4Range { ip("198.51.100.0"), ip("198.51.100.255") },
            " INFO Discovery range set to 198.51.100.0..=198.51.100.255" },
        { "203.0.113.0", "203.0.116.255", Ipv4Range { ip("203.0.113.0"), ip("203.0.116.255") },
            " INFO Discovery range set to 203.0.113.0..=203.0.116.255" },
        { "9.9.9.9", "9.9.9.9", Ipv4Range { ip("9.9.9.9"), ip("9.9.9.9") }, " INFO Discovery range set to 9.9.9.9..=9.9.9.9" },
        { std::nullopt, std::nullopt, std::nullopt, " INFO Discovery range cleared; local links only" },
    };
    fakes::Emitter emitter;
    refresh_devices::ScanRange range;
    for (const auto& c : cases) {
        platform::log::Capture capture;
        ASSERT_TRUE(set_scan_range(emitter, range, c.from, c.to, lister(machine))) << c.line;
        EXPECT_EQ(capture.lines_of(refresh_devices::LOG_TARGET), std::vector<std::string> { c.line });
        EXPECT_EQ(*get_scan_range(range), c.stored);
    }
    // Each accepted call, clearing included, emits one scan-range-changed event whose payload is
    // null whatever range was stored.
    EXPECT_EQ(emitter.payloads_of("scan-range-changed"), std::vector<std::string>(cases.size(), "null"));
    EXPECT_EQ(emitter.events().size(), cases.size());
}

TEST(SetScanRange, PoisonedLockFailsAfterTheLogLine)
{
    fakes::Emitter emitter;
    refresh_devices::ScanRange range;
    velto_tests::poison(range);
    platform::log::Capture capture;
    // The log line comes before the lock is taken, so it is written even though the store fails
    // and no event goes out.
    auto result = set_scan_range(emitter, range, "10.0.0.1", "10.0.0.2", lister({}));
    EXPECT_EQ(result.error().message(), "poisoned lock: another task failed inside");
    EXPECT_TRUE(capture.contains(" INFO velto_finder_lib::commands::refresh_devices: Discovery range set to 10.0.0.1..=10.0.0.2"));
    EXPECT_TRUE(emitter.events().empty());
    EXPECT_EQ(get_scan_range(range).error().message(), "poisoned lock: another task failed inside");
}

TEST(ScanRangeJson, NullOrPair)
{
    EXPECT_EQ(refresh_devices::scan_range_to_json(std::nullopt), "null");
    EXPECT_EQ(refresh_devices::scan_range_to_json(Ipv4Range { ip("10.0.0.1"), ip("10.0.0.9") }), R"(["10.0.0.1","10.0.0.9"])");
    EXPECT_EQ(refresh_devices::format_ranges({ { ip("10.1.2.1"), ip("10.1.2.254") }, { ip("10.1.3.0"), ip("10.1.3.0") } }),
        "[(10.1.2.1, 10.1.2.254), (10.1.3.0, 10.1.3.0)]");
    EXPECT_EQ((refresh_devices::ScanProgress { 3, 7 }.to_json()), R"({"done":3,"total":7})");
}
