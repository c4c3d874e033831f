/*
 * Builds and serialises discovered-service records and provides the helpers applied to them. These
 * drop addresses no device can have, cut the instance label from an id, and read the API port from
 * TXT.
 */
#include "models/service.hpp"

#include "constants.hpp"
#include "platform/log/log.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace velto_finder_lib::models::service {

DiscoveredService::DiscoveredService(std::string id, std::string name, std::string service_type)
    : id(std::move(id))
    , name(std::move(name))
    , service_type(std::move(service_type))
{
}

std::string DiscoveredService::to_json() const
{
    nlohmann::ordered_json json;
    json["id"] = id;
    json["name"] = name;
    json["service_type"] = service_type;
    json["hostname"] = hostname;
    auto& list = json["addresses"] = nlohmann::ordered_json::array();
    for (const auto& address : addresses)
        list.push_back(address.to_string());
    json["port"] = port;
    auto& txt = json["txt_records"] = nlohmann::ordered_json::object();
    for (const auto& [key, value] : txt_records)
        txt[key] = value;
    // Invalid UTF-8 in any string is replaced rather than making dump throw.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> drop_non_device_addresses(DiscoveredService& service)
{
    std::vector<std::string> dropped;
    std::erase_if(service.addresses, [&](const IpAddress& address) {
        if (platform::net::is_device_address(address))
            return false;
        dropped.push_back(address.to_string());
        return true;
    });
    if (dropped.empty())
        return std::nullopt;
    return fmt::format("Addresses of '{}' that no device can have dropped: {}", platform::log::escape_control(service.id),
        fmt::join(dropped, ", "));
}

std::string instance_label(std::string_view id)
{
    // An id without a dot is returned whole, since find gives npos.
    return std::string(id.substr(0, id.find('.')));
}

std::uint16_t api_port_from_txt(const TxtMap& txt)
{
    auto it = txt.find("api_port");
    if (it == txt.end())
        return DEFAULT_API_PORT;
    std::string_view value = it->second;
    if (!value.empty() && value.front() == '+')
        value.remove_prefix(1);
    if (value.empty())
        return DEFAULT_API_PORT;
    std::uint32_t port = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return DEFAULT_API_PORT;
        // Checking after every digit keeps the value far from overflow. "+8080" gives 8080 and
        // "0080" gives 80. "70000" passes 65535 at its fifth digit and gives DEFAULT_API_PORT, as
        // does "-1".
        port = port * 10 + std::uint32_t(c - '0');
        if (port > 65535)
            return DEFAULT_API_PORT;
    }
    return static_cast<std::uint16_t>(port);
}

}
