/*
 * Finds and installs new releases of the running executable. check reads the manifest into memory
 * under a byte cap, parses it, and asks offered_update whether it offers something newer for this
 * version and platform. download_and_install first parses the built-in key and the signature. It
 * then streams the package into a Staging area while batching progress events, verifies the staged
 * content, and installs only after that check passes. Every failure goes through step_failed, so
 * its message starts with the step that failed.
 */
#include "platform/updater/updater.hpp"

#include "platform/log/log.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/minisign.hpp"

#include <fmt/format.h>

namespace platform::updater {

using runtime::Error;
using runtime::Failure;

namespace {

constexpr const char* TARGET = "platform::updater";
// Progress goes out in steps of this many bytes, not for every piece.
constexpr std::uint64_t PROGRESS_STEP = 256 * 1024;

// Prefixes the cause with the step: "Cannot check for updates" and "timeout" give "Cannot check
// for updates: timeout".
Failure<Error> step_failed(std::string_view step, const Error& why)
{
    return Failure { Error(fmt::format("{}: {}", step, why.message())) };
}

}

// Chosen at compile time; a build for any other architecture stops with an error.
std::string this_platform()
{
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
#error "no update platform key for this architecture"
#endif
}

runtime::Result<std::optional<Update>> check(const Settings& settings)
{
    constexpr std::string_view step = "Cannot check for updates";
    std::string text;
    FetchLimits limits;
    limits.max_bytes = settings.max_manifest_bytes;
    // The first handler slot is left empty; the data handler appends each piece to text and
    // returns true so the read goes on.
    auto fetched = fetch(settings.endpoint, "update manifest", limits, settings.network,
        { {}, [&](std::span<const char> data) {
             text.append(data.data(), data.size());
             return true;
         } });
    if (!fetched)
        return step_failed(step, fetched.error());
    auto manifest = parse_manifest(text);
    if (!manifest)
        return step_failed(step, manifest.error());
    auto update = offered_update(*manifest, settings.current_version, settings.platform);
    if (!update)
        return step_failed(step, update.error());
    // Logs only when a version is offered; the Result is returned as is, so an empty optional
    // means no update.
    if (*update)
        log::info(TARGET, "Update {} offered (running {})", (*update)->version, settings.current_version);
    return update;
}

runtime::Result<void> download_and_install(const Settings& settings, const Update& update,
    const std::function<void(const DownloadEvent&)>& progress)
{
    constexpr std::string_view verify_step = "Cannot verify the update";
    constexpr std::string_view download_step = "Cannot download the update";
    constexpr std::string_view install_step = "Cannot install the update";

    // Key and signature are parsed before staging is created, so a malformed one fails before
    // anything is downloaded or written.
    auto key = minisign::parse_public_key_base64(settings.pubkey);
    if (!key)
        return step_failed(verify_step, Error("the built-in " + key.error().message()));
    auto signature = minisign::parse_signature(update.signature);
    if (!signature)
        return step_failed(verify_step, signature.error());

    auto staging = Staging::create(settings.target);
    if (!staging)
        return step_failed(install_step, staging.error());

    std::uint64_t pending = 0;
    FetchLimits limits;
    limits.max_bytes = settings.max_package_bytes;
    limits.total_timeout = std::chrono::minutes(30);
    auto fetched = fetch(update.url, "update package", limits, settings.network,
        { [&](std::optional<std::uint64_t> length) {
             progress({ DownloadEvent::Kind::Started, length });
         },
            [&](std::span<const char> data) {
                if (!staging->write(data))
                    return false;
                pending += data.size();
                // Progress is batched: with 100 KiB pieces, the third piece brings pending to
                // 307200, which is at least PROGRESS_STEP, so one event reports 307200 and pending
                // restarts at 0.
                if (pending >= PROGRESS_STEP) {
                    progress({ DownloadEvent::Kind::Progress, std::nullopt, pending });
                    pending = 0;
                }
                return true;
            } });
    if (!fetched)
        return step_failed(download_step, fetched.error());
    // Reports the remainder so that the chunk lengths of all Progress events add up to the bytes
    // written. This is reached only after a successful fetch, so Finished never follows a failed
    // download.
    if (pending > 0)
        progress({ DownloadEvent::Kind::Progress, std::nullopt, pending });
    progress({ DownloadEvent::Kind::Finished });

    auto content = staging->finish();
    if (!content)
        return step_failed(install_step, content.error());
    // The content returned by finish is what gets verified, and install runs only after that check
    // passes.
    auto verified = minisign::verify(*key, *signature, *content);
    if (!verified)
        return step_failed(verify_step, verified.error());
    auto installed = staging->install();
    if (!installed)
        return step_failed(install_step, installed.error());
    log::info(TARGET, "Update {} installed at {}", update.version, settings.target.string());
    return {};
}

}
