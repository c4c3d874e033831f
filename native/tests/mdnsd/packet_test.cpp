/*
 * Checks accept_message, which decides whether a received packet is taken from its bytes, source
 * address, source port and the interface it arrived on. It also checks that
 * list_multicast_interfaces leaves out loopback. lan() describes an interface with one IPv4 subnet
 * and one IPv6 prefix. bytes() encodes a one-answer message with the given header flags. The cases
 * then cut or corrupt those bytes, or send them from other addresses and ports.
 */
#include "platform/mdnsd/packet.hpp"

#include <gtest/gtest.h>

using namespace platform;
using mdnsd::accept_message;
using net::IpAddress;

namespace {

mdnsd::InterfaceInfo lan()
{
    mdnsd::InterfaceInfo info;
    info.index = 3;
    info.name = "eth0";
    // Each IPv4 entry is an address and a mask. Sources are accepted only when they fall inside
    // the subnet this pair describes.
    info.ipv4.push_back({ 0xC0000201, 0xFFFFFF00 }); // 192.0.2.1/24
    // The prefix bytes not listed are zero, and 64 is the prefix length. Only the first eight
    // bytes decide whether an IPv6 source is on the link.
    info.ipv6.push_back({ { 0x20, 0x01, 0x0d, 0xb8, 0, 1 }, 64 });
    return info;
}

// Only the header flags vary between calls. The answer is always one valid PTR record, so the
// outcome of each case depends on flags, source, port or the damage done to the bytes.
std::vector<std::uint8_t> bytes(std::uint16_t flags)
{
    dns::Message message;
    message.flags = flags;
    message.answers.push_back({ *dns::Name::from_text("_kiv._tcp.local"), dns::CLASS_IN, 120,
        dns::PtrData { *dns::Name::from_text("A._kiv._tcp.local") } });
    return *dns::encode(message);
}

IpAddress v6(std::array<std::uint8_t, 16> bytes)
{
    return IpAddress::v6(bytes);
}

}

TEST(AcceptMessage, OnlyWellFormedMessagesFromTheLinkPass)
{
    auto info = lan();
    auto good = bytes(dns::FLAG_RESPONSE | dns::FLAG_AUTHORITATIVE);
    auto truncated = good;
    // Removing the last three bytes cuts into the record data of the only answer, so the message
    // no longer decodes in full.
    truncated.resize(truncated.size() - 3);
    auto lying_count = good;
    // In the DNS header, byte 7 is the low byte of the answer count. Setting it to 9 claims nine
    // answers while only one is encoded.
    lying_count[7] = 9;

    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
        IpAddress source;
        std::uint16_t port;
        const mdnsd::InterfaceInfo* interface;
        bool accepted;
    };
    // Responses and queries alike must come from port 5353, so a query from another port
    // ("one-shot") is refused. IPv6 link-local sources pass without any prefix check. A null
    // interface is always refused. The flags place the response code in the low four bits (3 here)
    // and the opcode in bits 11 to 14 (5 here); a nonzero value in either field rejects the
    // packet.
    const Case cases[] = {
        { "on the subnet", good, IpAddress::v4(0xC00002FE), 5353, &info, true },
        { "off the subnet", good, IpAddress::v4(0xC6336401), 5353, &info, false },
        { "unknown interface", good, IpAddress::v4(0xC00002FE), 5353, nullptr, false },
        { "not from port 5353", good, IpAddress::v4(0xC00002FE), 40000, &info, false },
        { "IPv6 link-local", good, v6({ 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9 }), 5353, &info, true },
        { "IPv6 on the prefix", good, v6({ 0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9 }), 5353, &info, true },
        { "IPv6 elsewhere", good, v6({ 0x20, 0x01, 0x0d, 0xb8, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9 }), 5353, &info, false },
        { "a query", bytes(0), IpAddress::v4(0xC00002FE), 5353, &info, true },
        { "a one-shot query", bytes(0), IpAddress::v4(0xC00002FE), 40000, &info, false },
        { "a query from off the subnet", bytes(0), IpAddress::v4(0xC6336401), 5353, &info, false },
        { "a query with an error code", bytes(3), IpAddress::v4(0xC00002FE), 5353, &info, false },
        { "an error code", bytes(dns::FLAG_RESPONSE | 3), IpAddress::v4(0xC00002FE), 5353, &info, false },
        { "another opcode", bytes(dns::FLAG_RESPONSE | (5 << 11)), IpAddress::v4(0xC00002FE), 5353, &info, false },
        { "cut short", truncated, IpAddress::v4(0xC00002FE), 5353, &info, false },
        { "counts more than it holds", lying_count, IpAddress::v4(0xC00002FE), 5353, &info, false },
        { "five stray bytes", { 1, 2, 3, 4, 5 }, IpAddress::v4(0xC00002FE), 5353, &info, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(accept_message(c.packet, c.source, c.port, c.interface).has_value(), c.accepted) << c.what;
}

TEST(ListMulticastInterfaces, LeavesOutLoopback)
{
    // The interfaces are read from the machine running the test. If it has no multicast interface
    // other than loopback, the loop body never runs and the test passes.
    for (const auto& info : mdnsd::list_multicast_interfaces()) {
        EXPECT_NE(info.index, 0u);
        EXPECT_NE(info.name, "lo");
    }
}
