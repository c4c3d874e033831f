/*
 * Reads the release manifest from JSON text into a Manifest and decides from it whether this
 * installation is offered an update; fetch also uses is_https_url on every address. Parsing only
 * checks types and required fields, while offered_update checks the versions and the chosen
 * package's URL, so a manifest can parse and still yield an error there.
 */
#include "platform/updater/manifest.hpp"

#include "platform/updater/version.hpp"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace platform::updater {

using json = nlohmann::json;
using runtime::Error;
using runtime::Failure;

namespace {

Failure<Error> malformed(std::string_view why)
{
    return Failure { Error("the update manifest is malformed: " + std::string(why)) };
}

// The string at `key`: absent gives nothing, any other type is an error.
runtime::Result<std::optional<std::string>> text_at(const json& object, const char* key)
{
    // A JSON null counts as absent, so "pub_date": null gives no date rather than an error.
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<std::string>();
    if (!it->is_string())
        return malformed(std::string("\"") + key + "\" is not a string");
    return std::optional<std::string>(it->get<std::string>());
}

}

bool is_https_url(std::string_view url)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    // Blanks, tabs, line breaks and NUL are refused before parsing; the explicit length of 5 is
    // what puts NUL in the set, as the literal would otherwise end at it.
    if (!parsed || url.find_first_of(std::string_view(" \t\r\n\0", 5)) != std::string_view::npos)
        return false;
    if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
        return false;
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(parsed.get(), which, &value, 0) != CURLUE_OK || !value)
            return std::nullopt;
        std::string text(value);
        curl_free(value);
        return text;
    };
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    return scheme == "https" && host && !host->empty() && !part(CURLUPART_USER);
}

runtime::Result<Manifest> parse_manifest(std::string_view json_text)
{
    // With exceptions off, invalid JSON comes back as a discarded value instead of throwing.
    auto parsed = json::parse(json_text, nullptr, false);
    if (parsed.is_discarded())
        return malformed("it is not JSON");
    if (!parsed.is_object())
        return malformed("it is not a JSON object");
    Manifest manifest;
    auto version = text_at(parsed, "version");
    if (!version)
        return Failure { version.error() };
    if (!*version)
        return malformed("it has no \"version\"");
    manifest.version = **version;
    auto notes = text_at(parsed, "notes");
    if (!notes)
        return Failure { notes.error() };
    // Absent notes become an empty text, while pub_date stays optional.
    manifest.notes = notes->value_or("");
    auto date = text_at(parsed, "pub_date");
    if (!date)
        return Failure { date.error() };
    manifest.pub_date = *date;
    auto platforms = parsed.find("platforms");
    if (platforms == parsed.end() || !platforms->is_object())
        return malformed("\"platforms\" is not an object");
    // Every platform entry must be complete, not only the one this installation uses; one bad
    // entry rejects the whole manifest.
    for (const auto& [name, entry] : platforms->items()) {
        if (!entry.is_object())
            return malformed("the package of " + name + " is not an object");
        auto url = text_at(entry, "url");
        auto signature = text_at(entry, "signature");
        if (!url || !signature || !*url || !*signature)
            return malformed("the package of " + name + " needs a \"url\" and a \"signature\" string");
        manifest.platforms.emplace(name, Package { **url, **signature });
    }
    return manifest;
}

runtime::Result<std::optional<Update>> offered_update(const Manifest& manifest, std::string_view current_version,
    std::string_view platform)
{
    auto offered = parse_version(manifest.version);
    if (!offered)
        return malformed(offered.error().message());
    auto running = parse_version(current_version);
    if (!running)
        return Failure { Error("the running version is malformed: " + running.error().message()) };
    // A missing package or a non-https URL is checked before the versions are compared, so it is
    // reported even when nothing newer is offered.
    auto package = manifest.platforms.find(platform);
    if (package == manifest.platforms.end())
        return Failure { Error("the update manifest has no package for " + std::string(platform)) };
    if (!is_https_url(package->second.url))
        return Failure { Error("the update manifest's package address is not an https URL: " + package->second.url) };
    // Only a positive comparison offers an update; zero or below gives an empty optional, not an
    // error.
    if (compare(*offered, *running) <= 0)
        return std::optional<Update>();
    return std::optional<Update>(Update { manifest.version, std::string(current_version), manifest.notes,
        manifest.pub_date, package->second.url, package->second.signature });
}

}
