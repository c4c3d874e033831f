#pragma once

// The application's own updater: reads the release manifest at the endpoint,
// downloads the offered package (the executable itself), verifies its minisign
// signature against the built-in key and installs it over the executable.

#include "platform/runtime/result.hpp"
#include "platform/updater/fetch.hpp"
#include "platform/updater/manifest.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform::updater {

inline constexpr std::uint64_t MAX_MANIFEST_BYTES = 64 * 1024;
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 512ull * 1024 * 1024;

struct Settings {
    std::string endpoint;
    // The Base64 text of a minisign public-key file.
    std::string pubkey;
    std::string current_version;
    // "linux-x86_64" or "linux-aarch64".
    std::string platform;
    // The installed executable, as resolved when the application started.
    std::filesystem::path target;
    Network network;
    std::uint64_t max_manifest_bytes { MAX_MANIFEST_BYTES };
    std::uint64_t max_package_bytes { MAX_PACKAGE_BYTES };
};

// The platform key of this build.
std::string this_platform();

// None when no newer version is offered.
runtime::Result<std::optional<Update>> check(const Settings&);

struct DownloadEvent {
    enum class Kind {
        Started,
        Progress,
        Finished,
    };
    Kind kind;
    std::optional<std::uint64_t> content_length;
    std::uint64_t chunk_length { 0 };
};

// Succeeds only once the package is verified and installed; a failure names
// the step and leaves the installed file as it was.
runtime::Result<void> download_and_install(const Settings&, const Update&,
    const std::function<void(const DownloadEvent&)>& progress);

}
