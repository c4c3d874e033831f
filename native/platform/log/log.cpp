/*
 * Keeps one process-wide slot holding the installed sink and its filter, guarded by a mutex.
 * set_sink and Capture swap that slot, while route copies it out so that write and the log
 * templates call the sink with no lock held. escape_control is separate: it rewrites text so that
 * it shows on one line with nothing hidden. A Capture restores on destruction whatever it
 * replaced, so captures that overlap must end in the reverse order of their creation.
 */
#include "platform/log/log.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace platform::log {

namespace {

// A shared pointer, so a sink copied out by route stays alive while it runs even if another is
// installed meanwhile.
struct Installed {
    std::shared_ptr<const Sink> sink;
    Filter filter { nullptr };
};

struct SinkSlot {
    std::mutex mutex;
    Installed installed;
};

SinkSlot& slot()
{
    static SinkSlot instance;
    return instance;
}

Installed exchange_installed(Installed next)
{
    std::lock_guard lock(slot().mutex);
    return std::exchange(slot().installed, std::move(next));
}

}

std::string_view level_text(Level level)
{
    switch (level) {
    case Level::error:
        return "ERROR";
    case Level::warn:
        return " WARN";
    case Level::info:
        return " INFO";
    case Level::debug:
        return "DEBUG";
    }
    return "?????";
}

Sink set_sink(Sink sink, Filter filter)
{
    // An empty sink is stored as null, so route returns null and lines are dropped.
    auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    auto previous = exchange_installed({ std::move(next), filter });
    return previous.sink ? *previous.sink : Sink {};
}

std::shared_ptr<const Sink> route(Level level, std::string_view target)
{
    Installed installed;
    {
        std::lock_guard lock(slot().mutex);
        // Copied under the lock and called outside it, so a sink that logs or installs a sink does
        // not deadlock on this non-recursive mutex.
        installed = slot().installed;
    }
    if (installed.filter && !installed.filter(level, target))
        return nullptr;
    return installed.sink;
}

void write(Level level, std::string_view target, std::string_view message)
{
    if (auto sink = route(level, target))
        (*sink)(level, target, message);
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` and its
// code point, or 0 when it is not one (RFC 3629: no overlongs, surrogates or
// values above U+10FFFF).
std::size_t utf8_sequence(std::string_view text, char32_t& code_point)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto lead = byte(0);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || text.size() < length)
        return 0;
    // Keeps the lead's payload bits, with a mask of 0x1F, 0x0F or 0x07 for two, three or four
    // bytes; for C3 A9 this gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    code_point = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    // Indexed by length; a value below its length's least is overlong, so C0 80, which decodes to
    // 0, is refused.
    static constexpr char32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (code_point < smallest[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return 0;
    return length;
}

// Characters that move the cursor, break the line or reorder what follows
// when the log is shown: C1 controls, line and paragraph separators, and the
// bidirectional embeddings, overrides and isolates.
bool is_hidden_control(char32_t c)
{
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
}

}

std::string escape_control(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        auto c = static_cast<unsigned char>(text.front());
        if (c >= 0x80) {
            char32_t code_point = 0;
            auto length = utf8_sequence(text, code_point);
            if (length == 0) {
                // Not UTF-8: shown as bytes, so that no 8-bit control gets through.
                out += fmt::format("\\x{:02x}", c);
                text.remove_prefix(1);
            } else {
                if (is_hidden_control(code_point))
                    out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(code_point));
                else
                    out.append(text.substr(0, length));
                text.remove_prefix(length);
            }
            continue;
        }
        text.remove_prefix(1);
        switch (c) {
        // Doubling the backslash keeps the escapes written here apart from a literal backslash in
        // the input.
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Other C0 controls and DEL are written as bytes, ESC becoming \x1b.
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\x{:02x}", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

Capture::Capture()
{
    auto sink = std::make_shared<const Sink>([this](Level level, std::string_view target, std::string_view message) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({ level, std::string(target), std::string(message) });
    });
    // The replaced sink and filter are kept behind a void pointer, as Installed is not visible in
    // the header; the null filter lets every line through.
    m_previous = std::make_shared<const Installed>(exchange_installed({ std::move(sink), nullptr }));
}

Capture::~Capture()
{
    exchange_installed(*std::static_pointer_cast<const Installed>(m_previous));
}

std::vector<std::string> Capture::lines() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& line : m_lines)
        out.push_back(fmt::format("{} {}: {}", level_text(line.level), line.target, line.message));
    return out;
}

std::vector<std::string> Capture::lines_of(std::string_view target) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& line : m_lines) {
        if (line.target == target)
            out.push_back(fmt::format("{} {}", level_text(line.level), line.message));
    }
    return out;
}

bool Capture::contains(std::string_view wanted) const
{
    // Compares whole formatted lines exactly, as " INFO target: message" with the level padded to
    // five.
    auto all = lines();
    return std::find(all.begin(), all.end(), wanted) != all.end();
}

}
