/*
 * Reads the update channel from plugin settings text using the built-in download hosts; text that
 * does not parse gives "".
 */
#include "commands/mod.hpp"

#include "commands/update_channel.hpp"
#include "config/build_settings.hpp"

#include <nlohmann/json.hpp>

namespace velto_finder_lib::commands {

std::string update_channel_of(const std::string& plugins_json)
{
    auto settings = nlohmann::json::parse(plugins_json, nullptr, false);
    if (settings.is_discarded())
        return "";
    return update_channel::channel_for(settings,
        { config::DOWNLOAD_HOST_UNSTABLE, config::DOWNLOAD_HOST_TESTING, config::DOWNLOAD_HOST_STABLE });
}

}
