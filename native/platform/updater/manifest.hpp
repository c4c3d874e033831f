#pragma once

// The release manifest at the update endpoint and the rule that decides what
// it offers:
//
//   { "version": "1.0.5", "notes": "...", "pub_date": "2026-12-01T12:00:00Z",
//     "platforms": { "linux-x86_64": { "url": "https://...", "signature": "<minisig text>" } } }

#include "platform/runtime/result.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::updater {

struct Package {
    std::string url;
    std::string signature;
};

struct Manifest {
    std::string version;
    std::string notes;
    std::optional<std::string> pub_date;
    std::map<std::string, Package, std::less<>> platforms;
};

// An update as offered to this installation.
struct Update {
    std::string version;
    std::string current_version;
    std::string body;
    std::optional<std::string> date;
    std::string url;
    std::string signature;
};

runtime::Result<Manifest> parse_manifest(std::string_view json_text);

// The update `manifest` offers to `current_version` on `platform`: none unless
// its version is strictly newer. A manifest without a usable package for the
// platform is an error, whatever its version.
runtime::Result<std::optional<Update>> offered_update(const Manifest&, std::string_view current_version,
    std::string_view platform);

// True for an absolute https URL with a host and without user info.
bool is_https_url(std::string_view url);

}
