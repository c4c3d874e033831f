/*
 * Header-only builders for the DNS records and reply datagrams used by the unicast tests. Each
 * record helper picks the owner, class, TTL and data; lab7 bundles the standard PTR, TXT and SRV
 * trio; encode puts Sections into a response message and returns its bytes.
 */
#pragma once

// Builds reply datagrams for the unicast query tests.

#include "platform/dns/message.hpp"

#include <string>
#include <vector>

namespace reply {

namespace dns = platform::dns;

inline dns::Name name(std::string_view text)
{
    // Expects valid text; value() is taken without a check.
    return dns::Name::from_text(text).value();
}

inline dns::ResourceRecord ptr(std::string_view owner, std::string_view target)
{
    // The PTR keeps the plain class, while TXT, SRV and A set the top class bit.
    return { name(owner), dns::CLASS_IN, 4500, dns::PtrData { name(target) } };
}

inline dns::ResourceRecord txt(std::vector<std::string> strings, std::string_view owner = "Lab-7._kiv._tcp.local")
{
    return { name(owner), dns::CLASS_IN | dns::CLASS_TOP_BIT, 4500, dns::TxtData { std::move(strings) } };
}

inline dns::ResourceRecord srv(std::string_view target, std::uint16_t port = 1234,
    std::string_view owner = "Lab-7._kiv._tcp.local")
{
    // Priority and weight are 0, and the port defaults to 1234.
    return { name(owner), dns::CLASS_IN | dns::CLASS_TOP_BIT, 120, dns::SrvData { 0, 0, port, name(target) } };
}

inline dns::ResourceRecord a(std::string_view owner, std::array<std::uint8_t, 4> address)
{
    return { name(owner), dns::CLASS_IN | dns::CLASS_TOP_BIT, 120, dns::AData { address } };
}

// The example reply: PTR, TXT and SRV of Lab-7.
inline std::vector<dns::ResourceRecord> lab7()
{
    return { ptr("_kiv._tcp.local", "Lab-7._kiv._tcp.local"), txt({ "api_port=8080", "model=K1" }), srv("lab-7.local") };
}

struct Sections {
    std::vector<dns::ResourceRecord> answers;
    std::vector<dns::ResourceRecord> authorities;
    std::vector<dns::ResourceRecord> additionals;
    std::uint16_t id = 0;
};

inline std::vector<std::uint8_t> encode(Sections sections)
{
    dns::Message message;
    message.id = sections.id;
    // Every reply is marked as an authoritative response, with the id from Sections, which
    // defaults to 0.
    message.flags = dns::FLAG_RESPONSE | dns::FLAG_AUTHORITATIVE;
    message.answers = std::move(sections.answers);
    message.authorities = std::move(sections.authorities);
    message.additionals = std::move(sections.additionals);
    return dns::encode(message).value();
}

}
