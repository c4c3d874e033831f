#pragma once

#include "platform/shell/app.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace velto_finder_lib::commands::update_channel {

inline constexpr const char* TARGET = "velto_finder_lib::commands::update_channel";

// The three download hosts, looked at in this order.
struct ChannelHosts {
    std::string unstable;
    std::string testing;
    std::string stable;
};

// The first of updater.endpoints when it is a string, else "".
std::string first_endpoint(const nlohmann::json& plugin_settings);

// The host of an absolute "scheme://host..." URL as the strict URL parser
// reads it: no user, no port, brackets kept around IPv6, lower case for http
// and https, as written otherwise. "" when the text does not parse.
std::string url_host(std::string_view url);

// "unstable", "testing" or "stable" for the download hosts, the host itself
// for any other, "" when there is no usable endpoint.
std::string channel_for(const nlohmann::json& plugin_settings, const ChannelHosts&);

// channel_for with the plugin settings as JSON text and the built-in download hosts.
std::string channel_for_settings(std::string_view plugins_json);

// The channel of the application's own update endpoint; never fails.
std::string get_update_channel(platform::shell::App&);

}
