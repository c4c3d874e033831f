#include "platform/log/log.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace platform::log {

namespace {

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
    auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    auto previous = exchange_installed({ std::move(next), filter });
    return previous.sink ? *previous.sink : Sink {};
}

std::shared_ptr<const Sink> route(Level level, std::string_view target)
{
    Installed installed;
    {
        std::lock_guard lock(slot().mutex);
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
    auto sink = std::make_shared<const Sink>([this](Level level, std::string_view target, std::string_view message) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({ level, std::string(target), std::string(message) });
    });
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
    auto all = lines();
    return std::find(all.begin(), all.end(), wanted) != all.end();
}

}
