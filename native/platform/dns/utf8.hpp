#pragma once

#include <string>
#include <string_view>

namespace platform::dns {

bool is_valid_utf8(std::string_view bytes);

// Every invalid sequence becomes U+FFFD, one per maximal subpart (the
// Unicode "best practice" that browsers and most decoders follow).
std::string to_valid_utf8(std::string_view bytes);

// Removes Unicode white space (the White_Space property) at both ends. An
// invalid sequence is not white space, so trimming stops at it.
std::string_view trim_white_space(std::string_view bytes);

}
