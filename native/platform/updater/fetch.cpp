/*
 * Runs one HTTPS GET through libcurl, following redirects by hand so that each new address passes
 * is_https_url before any request goes to it. Every hop sets all options again on one reused
 * handle and gets a fresh Transfer. on_data, the write callback, passes only a 200 body to the
 * caller's handlers and enforces the byte limit while streaming. After each perform, the flags
 * on_data set decide which error text the caller sees, ahead of curl's own code.
 */
#include "platform/updater/fetch.hpp"

#include "platform/updater/manifest.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace platform::updater {

using runtime::Error;
using runtime::Failure;

namespace {

// curl_global_init must run once before any handle is made; call_once lets fetches on several
// threads share that single call.
void init_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one request, reached by on_data through CURLOPT_WRITEDATA; its flags tell a size
// overrun or a handler refusal apart from other failures, since both end in the same curl write
// error.
struct Transfer {
    CURL* curl { nullptr };
    const FetchLimits& limits;
    FetchHandlers& handlers;
    std::uint64_t received { 0 };
    bool started { false };
    bool stopped_by_handler { false };
    bool too_large { false };

    long status() const
    {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

// Any return other than length makes curl abort with a write error. The limit allows exactly
// max_bytes: with max_bytes 1000, pieces of 600 and 400 pass and one more byte fails.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    auto length = size * count;
    // Bodies of redirects and errors are not the content.
    if (transfer.status() != 200)
        return length;
    // Fires once per hop, on the first piece of a 200 body; a length curl does not know reads as
    // -1 and is passed as nullopt.
    if (!transfer.started) {
        transfer.started = true;
        curl_off_t announced = -1;
        curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (transfer.handlers.started)
            transfer.handlers.started(announced >= 0 ? std::optional<std::uint64_t>(announced) : std::nullopt);
    }
    transfer.received += length;
    if (transfer.received > transfer.limits.max_bytes) {
        transfer.too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!transfer.handlers.data({ data, length })) {
        transfer.stopped_by_handler = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

}

runtime::Result<void> fetch(const std::string& first_url, std::string_view what, const FetchLimits& limits,
    const Network& network, FetchHandlers handlers)
{
    init_curl_once();
    if (!is_https_url(first_url))
        return Failure { Error(fmt::format("{} is not an https URL", first_url)) };
    // One handle serves every hop; curl_easy_reset clears the previous hop's options, which is why
    // all of them are set again in the loop.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return Failure { Error("the HTTP library cannot start") };
    curl_slist* resolve = nullptr;
    for (const auto& entry : network.resolve)
        resolve = curl_slist_append(resolve, entry.c_str());
    // The resolve list is owned for the whole function because every perform, on any hop, refers
    // to it.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve_list(resolve, curl_slist_free_all);

    std::string url = first_url;
    for (int hop = 0;; ++hop) {
        Transfer transfer { curl.get(), limits, handlers };
        char error_text[CURL_ERROR_SIZE] = {};
        auto* handle = curl.get();
        curl_easy_reset(handle);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect_timeout.count()));
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(limits.total_timeout.count()));
        // With an announced length above the limit curl stops early with CURLE_FILESIZE_EXCEEDED;
        // bodies without one are caught by on_data.
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
        curl_easy_setopt(handle, CURLOPT_USERAGENT, "velto-finder-updater");
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
        if (network.ca_file)
            curl_easy_setopt(handle, CURLOPT_CAINFO, network.ca_file->c_str());
        if (resolve)
            curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve);

        auto code = curl_easy_perform(handle);
        // Checked before code, because a size overrun or a handler refusal also leaves a write
        // error whose generic text would hide the cause.
        if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
            return Failure { Error(fmt::format("the {} is larger than {} bytes", what, limits.max_bytes)) };
        if (transfer.stopped_by_handler)
            return Failure { Error(fmt::format("storing the {} failed", what)) };
        if (code != CURLE_OK) {
            std::string detail = error_text[0] ? error_text : curl_easy_strerror(code);
            return Failure { Error(fmt::format("{} ({})", detail, url)) };
        }
        auto status = transfer.status();
        if (status == 200) {
            // An empty body never reached the data handler.
            if (!transfer.started && handlers.started)
                handlers.started(0);
            return {};
        }
        char* location = nullptr;
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
        if (status < 300 || status >= 400 || !location)
            return Failure { Error(fmt::format("the server answered {} for {}", status, url)) };
        std::string next = location;
        if (!is_https_url(next))
            return Failure { Error(fmt::format("{} redirects to {}, which is not an https URL", url, next)) };
        // With max_redirects 5, the redirects met at hops 0 to 4 are followed; a sixth, at hop 5,
        // is an error.
        if (hop + 1 > limits.max_redirects)
            return Failure { Error(fmt::format("more than {} redirects from {}", limits.max_redirects, first_url)) };
        url = std::move(next);
    }
}

}
