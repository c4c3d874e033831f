/*
 * Validates, repairs and trims UTF-8 byte strings. sequence_at is the step they all share. From
 * the lead byte's table entry it checks each continuation byte, and the lead narrows the range
 * allowed for the second byte. It reports either a valid length or how many bytes form an invalid
 * subpart to skip. is_valid_utf8 stops at the first negative result. to_valid_utf8 writes one
 * U+FFFD per negative result. trim_white_space decodes the valid sequences to find the first and
 * last ones that are not white space.
 */
#include "platform/dns/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace platform::dns {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

struct Lead {
    int continuation_bytes;
    std::uint8_t second_low;
    std::uint8_t second_high;
};

// Continuation count and the allowed range of the second byte, which rules
// out overlong forms, surrogates and code points above U+10FFFF.
constexpr Lead lead_of(std::uint8_t byte)
{
    // Bytes 0x80..0xC1 and 0xF5..0xFF fall through to -1. These are stray continuation bytes,
    // leads that could only start overlong two-byte forms, and leads beyond U+10FFFF.
    if (byte < 0x80)
        return { 0, 0, 0 };
    if (byte >= 0xC2 && byte <= 0xDF)
        return { 1, 0x80, 0xBF };
    // E0 then needs A0..BF, so the overlong E0 80 80 fails at its second byte. ED is limited to
    // 80..9F, which keeps surrogates out.
    if (byte == 0xE0)
        return { 2, 0xA0, 0xBF };
    if (byte == 0xED)
        return { 2, 0x80, 0x9F };
    if (byte >= 0xE1 && byte <= 0xEF)
        return { 2, 0x80, 0xBF };
    if (byte == 0xF0)
        return { 3, 0x90, 0xBF };
    if (byte >= 0xF1 && byte <= 0xF3)
        return { 3, 0x80, 0xBF };
    if (byte == 0xF4)
        return { 3, 0x80, 0x8F };
    return { -1, 0, 0 };
}

// Length of the valid sequence at `at`, or the negated length of the
// maximal subpart to replace.
int sequence_at(std::string_view bytes, std::size_t at)
{
    auto lead = lead_of(static_cast<std::uint8_t>(bytes[at]));
    if (lead.continuation_bytes < 0)
        return -1;
    std::uint8_t low = lead.second_low;
    std::uint8_t high = lead.second_high;
    // Only the first continuation byte uses the lead's range; later ones use 80..BF. A failure at
    // index i returns -i, so the lead and the i-1 bytes already accepted are replaced together.
    // For example, E2 82 41 gives -2: one U+FFFD covers E2 82, and 41 is then read afresh.
    for (int i = 1; i <= lead.continuation_bytes; ++i) {
        // Running out of input counts like a bad byte, so a sequence cut off at the end becomes a
        // single replacement.
        if (at + i >= bytes.size())
            return -i;
        auto byte = static_cast<std::uint8_t>(bytes[at + i]);
        if (byte < low || byte > high)
            return -i;
        low = 0x80;
        high = 0xBF;
    }
    return 1 + lead.continuation_bytes;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
        || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of one valid sequence.
char32_t code_point(std::string_view sequence)
{
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(sequence[i]); };
    if (sequence.size() == 1)
        return byte(0);
    // The mask keeps the lead's payload bits: 0x7F >> 3 = 0x0F for three bytes. So E2 82 AC gives
    // 0x2, then 0x82, then 0x20AC.
    char32_t c = byte(0) & (0x7F >> sequence.size());
    for (std::size_t i = 1; i < sequence.size(); ++i)
        c = (c << 6) | (byte(i) & 0x3F);
    return c;
}

}

bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        int length = sequence_at(bytes, at);
        if (length < 0)
            return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        int length = sequence_at(bytes, at);
        if (length < 0) {
            text += replacement;
            at += static_cast<std::size_t>(-length);
            continue;
        }
        text.append(bytes.substr(at, static_cast<std::size_t>(length)));
        at += static_cast<std::size_t>(length);
    }
    return text;
}

std::string_view trim_white_space(std::string_view bytes)
{
    // first starts past the end and end starts at zero. If nothing is kept, first >= end and the
    // result is an empty view.
    std::size_t first = bytes.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        int length = sequence_at(bytes, at);
        auto size = static_cast<std::size_t>(length < 0 ? -length : length);
        // An invalid subpart counts as non-white and is kept. Because of the short-circuit,
        // code_point only ever sees valid sequences.
        if (length < 0 || !is_white_space(code_point(bytes.substr(at, size)))) {
            first = std::min(first, at);
            // end moves past every kept sequence, so after the loop it marks the end of the last
            // non-white one.
            end = at + size;
        }
        at += size;
    }
    if (first >= end)
        return {};
    return bytes.substr(first, end - first);
}

}
