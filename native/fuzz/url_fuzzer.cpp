// Parses arbitrary text as a URL; whatever parses must have a root-anchored
// path without dot segments or backslashes, and its normalised spelling must
// parse back to the same URL.

#include "platform/url/url.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform::url;
    auto url = parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!url)
        return 0;
    const auto& path = url->path;
    if (path.empty() || path.front() != '/' || path.find('\\') != std::string::npos)
        std::abort();
    auto resolved = remove_dot_segments(path);
    if (!resolved || *resolved != path)
        std::abort();
    auto again = parse(url->to_string());
    if (!again || !(*again == *url))
        std::abort();
    return 0;
}
