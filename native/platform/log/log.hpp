#pragma once

// The process-wide structured log: every line has a level, a target (the module
// path of the code that logs) and a message. Where lines go is decided by
// whoever installs the sink (the "logging" plugin in the application, a
// capture in tests); with none installed, lines are dropped.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

enum class Level {
    error,
    warn,
    info,
    debug,
};

// "ERROR", " WARN", " INFO", "DEBUG": the level right-aligned in five.
std::string_view level_text(Level);

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;
// Decides before formatting whether a line would be kept at all.
using Filter = bool (*)(Level, std::string_view target);

// Replaces the sink and its filter (none: every line reaches the sink);
// returns the previous sink. Thread-safe.
Sink set_sink(Sink, Filter = nullptr);

// The installed sink if it would take a line of this level and target.
std::shared_ptr<const Sink> route(Level, std::string_view target);

void write(Level, std::string_view target, std::string_view message);

template<typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (auto sink = route(level, target))
        (*sink)(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template<typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::error, target, format, std::forward<Args>(args)...);
}

template<typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::warn, target, format, std::forward<Args>(args)...);
}

template<typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::info, target, format, std::forward<Args>(args)...);
}

template<typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    log(Level::debug, target, format, std::forward<Args>(args)...);
}

// Escapes control characters (and backslash) so that text from the network
// cannot forge or break log lines.
std::string escape_control(std::string_view text);

// For tests: collects "LEVEL target: message" lines while it lives.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<std::string> lines() const;
    // Lines of one target, as "LEVEL message".
    std::vector<std::string> lines_of(std::string_view target) const;
    bool contains(std::string_view line) const;

private:
    struct Line {
        Level level;
        std::string target;
        std::string message;
    };
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
    std::shared_ptr<const void> m_previous;
};

}
