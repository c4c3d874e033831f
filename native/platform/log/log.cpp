#include "platform/log/log.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace platform::log {

namespace {

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<const Sink> sink;
};

SinkSlot& slot()
{
    static SinkSlot instance;
    return instance;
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

Sink set_sink(Sink sink)
{
    auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(slot().mutex);
    auto previous = std::exchange(slot().sink, std::move(next));
    return previous ? *previous : Sink {};
}

void write(Level level, std::string_view target, std::string_view message)
{
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(slot().mutex);
        sink = slot().sink;
    }
    if (sink)
        (*sink)(level, target, message);
}

std::string escape_control(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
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
    m_previous = set_sink([this](Level level, std::string_view target, std::string_view message) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({ level, std::string(target), std::string(message) });
    });
}

Capture::~Capture()
{
    set_sink(std::move(m_previous));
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
    auto all = lines();
    return std::find(all.begin(), all.end(), wanted) != all.end();
}

}
