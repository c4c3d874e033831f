#pragma once

#include "platform/net/ip_address.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_finder_lib::models::service {

using platform::net::IpAddress;
using TxtMap = std::map<std::string, std::string>;

// One found device service, keyed by its full instance name.
struct DiscoveredService {
    std::string id;
    std::string name;
    std::string service_type;
    std::string hostname;
    std::vector<IpAddress> addresses;
    std::uint16_t port { 0 };
    TxtMap txt_records;

    DiscoveredService() = default;
    DiscoveredService(std::string id, std::string name, std::string service_type);

    bool operator==(const DiscoveredService&) const = default;

    // Compact JSON with the keys in declaration order.
    std::string to_json() const;
};

// Takes out of `service.addresses` those that no device can have, keeping the
// order of the rest. If any went: the log line that names them and the device.
std::optional<std::string> drop_non_device_addresses(DiscoveredService& service);

// The instance label: the text of `id` before its first ".".
std::string instance_label(std::string_view id);

// The device's API port from TXT `api_port`: an optional "+" and decimal
// digits up to 65535; anything else, or no value, gives DEFAULT_API_PORT.
std::uint16_t api_port_from_txt(const TxtMap& txt);

}
