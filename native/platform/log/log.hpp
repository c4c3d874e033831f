#pragma once

// The process-wide structured log: every line has a level, a target (the module
// path of the code that logs) and a message. Where lines go is decided by
// whoever installs the sink (the "logging" plugin in the application, a
// capture in tests); with none installed, lines are dropped.

#include <fmt/format.h>

#include <functional>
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

// Replaces the sink; returns the previous one. Thread-safe.
Sink set_sink(Sink);

void write(Level, std::string_view target, std::string_view message);

template<typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::error, target, fmt::format(format, std::forward<Args>(args)...));
}

template<typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::warn, target, fmt::format(format, std::forward<Args>(args)...));
}

template<typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::info, target, fmt::format(format, std::forward<Args>(args)...));
}

template<typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    write(Level::debug, target, fmt::format(format, std::forward<Args>(args)...));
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
    Sink m_previous;
};

}
