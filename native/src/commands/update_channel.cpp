#include "commands/update_channel.hpp"

#include "config/build_settings.hpp"
#include "platform/url/url.hpp"

#include <nlohmann/json.hpp>

namespace velto_finder_lib::commands::update_channel {

std::string first_endpoint(const nlohmann::json& plugin_settings)
{
    if (!plugin_settings.is_object())
        return "";
    auto updater = plugin_settings.find("updater");
    if (updater == plugin_settings.end() || !updater->is_object())
        return "";
    auto endpoints = updater->find("endpoints");
    if (endpoints == updater->end() || !endpoints->is_array() || endpoints->empty() || !endpoints->front().is_string())
        return "";
    return endpoints->front().get<std::string>();
}

std::string url_host(std::string_view text)
{
    // Leading and trailing C0 controls and spaces are not part of a URL.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);

    auto url = platform::url::parse(text);
    if (!url)
        return "";
    if (url->scheme == "http" || url->scheme == "https")
        return url->host;
    // Other schemes keep the host as written: it follows "scheme://" and the
    // user info, both kept at their written length by the parser.
    auto start = url->scheme.size() + 3 + (url->userinfo ? url->userinfo->size() + 1 : 0);
    return std::string(text.substr(start, url->host.size()));
}

std::string channel_for(const nlohmann::json& plugin_settings, const ChannelHosts& hosts)
{
    auto host = url_host(first_endpoint(plugin_settings));
    if (host.empty())
        return "";
    if (host == hosts.unstable)
        return "unstable";
    if (host == hosts.testing)
        return "testing";
    if (host == hosts.stable)
        return "stable";
    return host;
}

std::string channel_for_settings(std::string_view plugins_json)
{
    // Unparsable settings give a discarded value, which has no endpoint.
    auto settings = nlohmann::json::parse(plugins_json, nullptr, false);
    return channel_for(settings,
        { config::DOWNLOAD_HOST_UNSTABLE, config::DOWNLOAD_HOST_TESTING, config::DOWNLOAD_HOST_STABLE });
}

std::string get_update_channel(platform::shell::App& app)
{
    return channel_for_settings(app.context().plugins_json);
}

}
