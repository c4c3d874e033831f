#include "commands/update_channel.hpp"

#include "config/build_settings.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace velto_finder_lib::commands::update_channel {

namespace {

bool is_special(std::string_view scheme)
{
    for (auto special : { "http", "https", "ws", "wss", "ftp", "file" }) {
        if (scheme == special)
            return true;
    }
    return false;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}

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

std::string url_host(std::string_view url)
{
    // Leading and trailing C0 controls and spaces are not part of a URL.
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20)
        url.remove_prefix(1);
    while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20)
        url.remove_suffix(1);

    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
        return "";
    for (char c : url.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return "";
    }
    auto scheme = lower(url.substr(0, colon));
    auto rest = url.substr(colon + 1);
    bool special = is_special(scheme);
    auto is_slash = [](char c) { return c == '/' || c == '\\'; };
    if (scheme == "file") {
        // Only "file://host/..." names a host; "file:///path" and "file:path" have none.
        if (rest.size() < 2 || !is_slash(rest[0]) || !is_slash(rest[1]))
            return "";
        rest.remove_prefix(2);
    } else if (special) {
        while (!rest.empty() && is_slash(rest.front()))
            rest.remove_prefix(1);
    } else {
        if (rest.substr(0, 2) != "//")
            return "";
        rest.remove_prefix(2);
    }

    auto authority = rest.substr(0, rest.find_first_of(special ? "/\\?#" : "/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return "";
        host = authority.substr(0, close + 1);
        auto after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return "";
        port = after.empty() ? after : after.substr(1);
    } else if (auto port_colon = authority.find(':'); port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
    }
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return "";
    if (!port.empty() && std::stoul(std::string(port)) > 65535)
        return "";
    if (host.empty())
        return "";
    if (scheme == "http" || scheme == "https")
        return lower(host);
    return std::string(host);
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
