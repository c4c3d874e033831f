#pragma once

// One HTTPS GET with libcurl, for the updater: https only (every redirect is
// checked before it is followed), TLS verification on, bounded in time and size.

#include "platform/runtime/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::updater {

struct FetchLimits {
    std::uint64_t max_bytes { 0 };
    std::chrono::seconds connect_timeout { 15 };
    // A transfer slower than `low_speed_bytes` a second for `low_speed_time` ends.
    long low_speed_bytes { 1024 };
    std::chrono::seconds low_speed_time { 30 };
    std::chrono::seconds total_timeout { 60 };
    int max_redirects { 5 };
};

// Where the network is reached: the system's CA bundle and resolver unless
// set (tests point both at a local server).
struct Network {
    std::optional<std::filesystem::path> ca_file;
    // curl's "HOST:PORT:ADDRESS" entries.
    std::vector<std::string> resolve;
};

struct FetchHandlers {
    // Once the final response starts, with its announced length if any.
    std::function<void(std::optional<std::uint64_t> length)> started;
    // Each piece of the body; returning false stops the transfer.
    std::function<bool(std::span<const char>)> data;
};

// Fetches `url`; the error text says why it failed, without a prefix.
runtime::Result<void> fetch(const std::string& url, std::string_view what, const FetchLimits&, const Network&,
    FetchHandlers);

}
