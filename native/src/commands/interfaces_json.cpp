/*
 * Serializes interface records to a compact JSON array, using ordered_json so each object's keys
 * come out in insertion order.
 */
#include "commands/interfaces.hpp"

#include <nlohmann/json.hpp>

namespace velto_finder_lib::commands::interfaces {

std::string to_json(const std::vector<NetworkInterface>& interfaces)
{
    auto list = nlohmann::ordered_json::array();
    for (const auto& entry : interfaces) {
        nlohmann::ordered_json object;
        object["name"] = entry.name;
        object["address"] = entry.address;
        object["netmask"] = entry.netmask;
        object["range_start"] = entry.range_start;
        object["range_end"] = entry.range_end;
        list.push_back(std::move(object));
    }
    // No indentation gives one line, and invalid UTF-8 in a name becomes U+FFFD instead of
    // throwing.
    return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}
