#pragma once

// Semantic versions (2.0.0): strict parsing and precedence.

#include "platform/runtime/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater {

struct Version {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    std::vector<std::string> pre_release;
    std::string build;
};

runtime::Result<Version> parse_version(std::string_view text);

// Negative, zero or positive as `a` has lower, equal or higher precedence than
// `b`; build metadata does not count.
int compare(const Version& a, const Version& b);

}
