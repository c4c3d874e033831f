#pragma once

#include <chrono>
#include <optional>

namespace platform::shell {

// Whether a window's page is loaded again after its web process ended. A page
// that takes its process down again soon after every load would otherwise
// reload forever; a page that stayed up a while ends the row.
class ReloadBound {
public:
    using Clock = std::chrono::steady_clock;

    // Reloads in a row, each without the page staying up in between.
    static constexpr unsigned MAX_IN_A_ROW = 3;
    // How long a loaded page has to stay up to end a row.
    static constexpr std::chrono::seconds STEADY { 30 };

    // The page finished loading at `now`.
    void loaded(Clock::time_point now);
    // The web process ended at `now`: true to reload the page, false to give up.
    bool ended(Clock::time_point now);
    // The user asked to see the window: true to try once more when the
    // page was given up (a new row starts), false when nothing is amiss.
    bool shown();

private:
    unsigned m_in_a_row { 0 };
    bool m_given_up { false };
    std::optional<Clock::time_point> m_loaded_at;
};

}
