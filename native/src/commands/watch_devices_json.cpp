/*
 * Serialises watch events into compact JSON with fixed format strings, nesting the service's own
 * JSON as it comes and escaping the removed id through nlohmann::json.
 */
#include "commands/watch_devices.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velto_finder_lib::commands::watch_devices {

namespace {

std::string quoted(const std::string& text)
{
    // Invalid UTF-8 in the id becomes replacement characters instead of throwing, and non-ASCII
    // text is kept as is.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}

std::string to_json(const WatchEvent& event)
{
    if (auto* upsert = std::get_if<Upsert>(&event))
        return fmt::format("{{\"type\":\"upsert\",\"generation\":{},\"service\":{}}}", upsert->generation, upsert->service.to_json());
    if (auto* removed = std::get_if<Removed>(&event))
        return fmt::format("{{\"type\":\"removed\",\"generation\":{},\"id\":{}}}", removed->generation, quoted(removed->id));
    return fmt::format("{{\"type\":\"heartbeat\",\"generation\":{}}}", std::get<Heartbeat>(event).generation);
}

}
