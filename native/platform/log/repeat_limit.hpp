#pragma once

// Holds back lines that repeat about one subject (a device, say), so that no
// sender on the network can fill the disk: the first few lines of a subject
// pass, then one summary per window tells how many were held back. A subject
// that stays quiet for a whole window starts afresh.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

class RepeatLimit {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::size_t burst { 3 };
        Clock::duration window { std::chrono::minutes(1) };
        // Subjects tracked at once; lines about further ones share one count
        // under `others`.
        std::size_t max_subjects { 1024 };
        std::string others { "other subjects" };
    };

    struct Summary {
        std::string subject;
        std::uint64_t held { 0 };
        bool operator==(const Summary&) const = default;
    };

    RepeatLimit();
    explicit RepeatLimit(Options options);

    // Whether a line about `subject` may be written now; if not, it is counted.
    bool allow(std::string_view subject, Clock::time_point now);
    // Whether `allow` would let a line about `subject` pass, without counting it.
    bool would_allow(std::string_view subject) const;
    // The counts of windows that have ended by `now` (Clock::time_point::max()
    // ends them all), each subject's count starting again.
    std::vector<Summary> summaries(Clock::time_point now);

private:
    struct Subject {
        Clock::time_point window_start;
        std::size_t passed { 0 };
        std::uint64_t held { 0 };
    };

    Options m_options;
    std::map<std::string, Subject, std::less<>> m_subjects;
    Clock::time_point m_next_end { Clock::time_point::max() };
};

}
