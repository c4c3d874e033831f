/*
 * Checks ReloadBound, which decides whether a window whose web process ended should be reloaded.
 * Each case replays timed events on a fresh bound: loaded() records a finished load, ended()
 * answers whether to reload, and shown() answers whether showing the window should try again. By
 * these cases a row allows three reloads, a page that stayed up 30 s before ending starts a new
 * row while 29 s does not, and after giving up, a new load or a show starts over.
 */
#include "platform/shell/reload_bound.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::shell;
using namespace std::chrono_literals;

TEST(ReloadBound, ReloadsUntilTheRowIsFullAndAPageThatStayedUpEndsTheRow)
{
    struct Step {
        char event; // 'l': the page finished loading, 'e': its web process ended, 's': the window was shown
        std::chrono::seconds at;
        // Ignored for 'l' steps, because loaded() gives no answer to check.
        bool reload; // for 'e' and 's'
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        { "crashes before any load reload three times, then give up",
            { { 'e', 0s, true }, { 'e', 1s, true }, { 'e', 2s, true }, { 'e', 3s, false }, { 'e', 4s, false } } },
        { "a page that crashes soon after each load gives up on the fourth",
            { { 'l', 0s }, { 'e', 1s, true }, { 'l', 2s }, { 'e', 3s, true }, { 'l', 4s }, { 'e', 5s, true },
                { 'l', 6s }, { 'e', 7s, false } } },
        { "a page up just short of the steady time still counts in the row",
            { { 'l', 0s }, { 'e', 29s, true }, { 'l', 30s }, { 'e', 59s, true }, { 'l', 60s }, { 'e', 89s, true },
                { 'l', 90s }, { 'e', 119s, false } } },
        { "a page up for the steady time starts a new row",
            { { 'e', 0s, true }, { 'e', 1s, true }, { 'l', 2s }, { 'e', 32s, true }, { 'e', 33s, true },
                { 'e', 34s, true }, { 'e', 35s, false } } },
        { "once given up, a page that loads and stays up is reloaded again",
            { { 'e', 0s, true }, { 'e', 1s, true }, { 'e', 2s, true }, { 'e', 3s, false }, { 'l', 10s },
                { 'e', 100s, true } } },
        { "showing a given-up window tries once more, and that try counts in a new row",
            { { 's', 0s, false }, { 'e', 1s, true }, { 'e', 2s, true }, { 'e', 3s, true }, { 'e', 4s, false },
                { 's', 5s, true }, { 's', 6s, false }, { 'e', 7s, true }, { 'e', 8s, true }, { 'e', 9s, false } } },
        { "a load long ago without one since does not end the row",
            { { 'l', 0s }, { 'e', 100s, true }, { 'e', 200s, true }, { 'e', 300s, true }, { 'e', 400s, false } } },
    };
    // Step times are offsets from a default time point.
    ReloadBound::Clock::time_point start {};
    for (const auto& c : cases) {
        // A fresh bound per case, so one case's row never carries into the next.
        ReloadBound bound;
        int index = 0;
        for (const auto& step : c.steps) {
            // The case name and step index are printed with each failure, because cases share one
            // loop.
            if (step.event == 'l')
                bound.loaded(start + step.at);
            else if (step.event == 's')
                EXPECT_EQ(bound.shown(), step.reload) << c.name << ", step " << index;
            else
                EXPECT_EQ(bound.ended(start + step.at), step.reload) << c.name << ", step " << index;
            ++index;
        }
    }
}
