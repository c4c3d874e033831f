/*
 * Builds the unicast mDNS query for the service type and reads a reply back into a
 * DiscoveredService. build_query encodes one PTR question. parse_response decodes the datagram and
 * walks the answer section, then the additional section. It builds the record from the PTR target,
 * TXT strings and SRV target it finds, with the queried address as its only address.
 */
#include "mdns/unicast.hpp"

#include "constants.hpp"
#include "platform/dns/message.hpp"
#include "platform/dns/utf8.hpp"

#include <string_view>

namespace velto_finder_lib::mdns::unicast {

namespace dns = platform::dns;
using models::service::TxtMap;

namespace {

std::string_view service_type_without_dot()
{
    // Drops the last character of SERVICE_TYPE. parse_response compares this text with record
    // owners stripped of final dots, so neither side may keep a trailing dot.
    std::string_view type = SERVICE_TYPE;
    type.remove_suffix(1);
    return type;
}

// One record's attributes: the first occurrence of a key counts; a string
// whose key is not UTF-8 is dropped; a value that is not UTF-8 reads as "".
TxtMap txt_attributes(const dns::TxtData& txt)
{
    TxtMap attributes;
    for (std::string_view text : txt.strings) {
        // Splits at the first '=': "a=b=c" gives key "a" and value "b=c", and "flag" with no '='
        // gives key "flag" and an empty value.
        auto equals = text.find('=');
        auto key = text.substr(0, equals);
        if (!dns::is_valid_utf8(key))
            continue;
        std::string_view value;
        if (equals != std::string_view::npos)
            value = text.substr(equals + 1);
        if (!dns::is_valid_utf8(value))
            value = {};
        attributes.try_emplace(std::string(key), value);
    }
    return attributes;
}

std::string without_final_dots(std::string text)
{
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

}

Result<std::vector<std::uint8_t>> build_query(std::uint16_t id)
{
    auto name = dns::Name::from_text(service_type_without_dot());
    if (!name)
        return fail("invalid service type", name.error().message());
    dns::Message query;
    query.id = id;
    // In mDNS the top bit of a question's class asks the responder to reply by unicast.
    query.questions.push_back({ std::move(*name), dns::TYPE_PTR, dns::CLASS_IN | dns::CLASS_TOP_BIT });
    auto encoded = dns::encode(query);
    if (!encoded)
        return fail("failed to encode query", encoded.error().message());
    return std::move(*encoded);
}

std::optional<DiscoveredService> parse_response(std::span<const std::uint8_t> bytes, const IpAddress& address)
{
    auto message = dns::decode(bytes);
    if (!message)
        return std::nullopt;

    std::optional<std::string> instance;
    std::string hostname;
    TxtMap txt;
    // Later records overwrite earlier ones: with several matching PTRs or SRVs the last one seen
    // wins, and a TXT key seen again replaces its value. The hostname stays empty when no SRV is
    // present.
    for (const auto* section : { &message->answers, &message->additionals }) {
        for (const auto& record : *section) {
            if (auto ptr = record.get<dns::PtrData>()) {
                if (without_final_dots(record.name.to_text()) == service_type_without_dot())
                    instance = ptr->target.to_text();
            } else if (auto attributes = record.get<dns::TxtData>()) {
                for (auto& [key, value] : txt_attributes(*attributes))
                    txt.insert_or_assign(key, std::move(value));
            } else if (auto srv = record.get<dns::SrvData>()) {
                hostname = srv->target.to_text();
            }
        }
    }
    if (!instance)
        return std::nullopt;

    // The id gets a final dot when it lacks one: instance "abc.x" gives id "abc.x." and name
    // "abc".
    std::string id = *instance;
    if (id.empty() || id.back() != '.')
        id += '.';
    DiscoveredService service(std::move(id), models::service::instance_label(*instance), SERVICE_TYPE);
    service.hostname = std::move(hostname);
    service.addresses = { address };
    service.port = models::service::api_port_from_txt(txt);
    service.txt_records = std::move(txt);
    return service;
}

}
