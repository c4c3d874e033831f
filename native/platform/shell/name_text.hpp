#pragma once

// Names the page sends, as error texts echo them: a name is the page's to
// choose and may be megabytes long, so only its start is repeated.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::shell {

inline constexpr std::size_t NAME_TEXT_LIMIT = 64;

// `name` unchanged when short; otherwise its first NAME_TEXT_LIMIT bytes at
// most, cut before a partial UTF-8 sequence, followed by "…".
inline std::string name_text(std::string_view name)
{
    if (name.size() <= NAME_TEXT_LIMIT)
        return std::string(name);
    auto end = NAME_TEXT_LIMIT;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    return std::string(name.substr(0, end)) + "\xE2\x80\xA6";
}

}
