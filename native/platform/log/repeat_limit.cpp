/*
 * Keeps a count per subject in a map whose transparent comparator lets string_view lookups go
 * without a copy. allow passes or counts a line, and summaries reports and resets the windows that
 * have ended. m_next_end, the earliest window end, lets summaries return at once before it.
 */
#include "platform/log/repeat_limit.hpp"

#include <algorithm>

namespace platform::log {

RepeatLimit::RepeatLimit()
    : RepeatLimit(Options {})
{
}

RepeatLimit::RepeatLimit(Options options)
    : m_options(std::move(options))
{
}

bool RepeatLimit::allow(std::string_view subject, Clock::time_point now)
{
    auto it = m_subjects.find(subject);
    if (it == m_subjects.end()) {
        // At the cap a new subject is counted under `others`, which has one shared burst.
        auto key = m_subjects.size() < m_options.max_subjects ? std::string(subject) : m_options.others;
        it = m_subjects.find(key);
        if (it == m_subjects.end()) {
            it = m_subjects.emplace(std::move(key), Subject { now, 0, 0 }).first;
            m_next_end = std::min(m_next_end, now + m_options.window);
        }
    }
    auto& state = it->second;
    // With burst 3, lines one to three of a window pass and each later one is held.
    if (state.passed < m_options.burst) {
        ++state.passed;
        return true;
    }
    ++state.held;
    return false;
}

bool RepeatLimit::would_allow(std::string_view subject) const
{
    auto it = m_subjects.find(subject);
    if (it == m_subjects.end() && m_subjects.size() >= m_options.max_subjects)
        it = m_subjects.find(m_options.others);
    return it == m_subjects.end() || it->second.passed < m_options.burst;
}

std::vector<RepeatLimit::Summary> RepeatLimit::summaries(Clock::time_point now)
{
    std::vector<Summary> due;
    if (now < m_next_end)
        return due;
    m_next_end = Clock::time_point::max();
    for (auto it = m_subjects.begin(); it != m_subjects.end();) {
        auto& state = it->second;
        auto end = state.window_start + m_options.window;
        if (now < end) {
            m_next_end = std::min(m_next_end, end);
            ++it;
            continue;
        }
        // Nothing was held during its window, so it is dropped and its next line starts with a
        // full burst.
        if (state.held == 0) {
            it = m_subjects.erase(it);
            continue;
        }
        // Still repeating: it stays held back, one summary per window.
        due.push_back({ it->first, state.held });
        state.held = 0;
        // At max, now + window would overflow, so the window is not restarted.
        if (now != Clock::time_point::max()) {
            state.window_start = now;
            m_next_end = std::min(m_next_end, now + m_options.window);
        }
        ++it;
    }
    return due;
}

}
