/*
 * Tests RepeatLimit, which passes the first lines of each subject, holds back the rest and reports
 * the held counts through summaries once a window ends. Times are passed in, so each test steps a
 * fixed instant forward instead of waiting.
 */
#include "platform/log/repeat_limit.hpp"

#include <gtest/gtest.h>

using platform::log::RepeatLimit;
using namespace std::chrono_literals;
using Summaries = std::vector<RepeatLimit::Summary>;

namespace {

const RepeatLimit::Clock::time_point t0 = RepeatLimit::Clock::time_point {} + 1000h;

// Offers one subject `lines` times at a single instant and returns how many of them passed.
int allowed(RepeatLimit& limit, std::string_view subject, int lines, RepeatLimit::Clock::time_point at)
{
    int passed = 0;
    for (int i = 0; i < lines; ++i)
        passed += limit.allow(subject, at) ? 1 : 0;
    return passed;
}

}

TEST(RepeatLimit, FirstFewPassThenOneSummaryPerWindow)
{
    RepeatLimit limit;
    // The default settings pass three lines, so 997 of the 1000 are held.
    EXPECT_EQ(allowed(limit, "a", 1000, t0), 3);
    EXPECT_EQ(allowed(limit, "b", 1, t0 + 10s), 1) << "each subject has its own count";
    EXPECT_TRUE(limit.summaries(t0 + 59s).empty());
    // "b" passed its single line and held nothing, so only "a" appears. Reading the summaries
    // clears the counts.
    EXPECT_EQ(limit.summaries(t0 + 60s), (Summaries { { "a", 997 } }));
    EXPECT_TRUE(limit.summaries(t0 + 60s).empty());

    // Still repeating: no more lines of its own, a summary each window.
    EXPECT_EQ(allowed(limit, "a", 500, t0 + 61s), 0);
    EXPECT_EQ(limit.summaries(t0 + 120s), (Summaries { { "a", 500 } }));
    EXPECT_EQ(allowed(limit, "a", 7, t0 + 130s), 0);
    EXPECT_EQ(limit.summaries(t0 + 180s), (Summaries { { "a", 7 } }));

    // A window without a line: it starts afresh.
    EXPECT_TRUE(limit.summaries(t0 + 240s).empty());
    // The 180 s to 240 s window had no lines, so "a" is reset and three lines pass again.
    EXPECT_EQ(allowed(limit, "a", 5, t0 + 241s), 3);
}

TEST(RepeatLimit, EndingEveryWindowReportsWhatIsLeft)
{
    RepeatLimit limit;
    (void)allowed(limit, "a", 4, t0);
    (void)allowed(limit, "b", 2, t0);
    // The maximum time point ends every window. "b" held none of its two lines.
    EXPECT_EQ(limit.summaries(RepeatLimit::Clock::time_point::max()), (Summaries { { "a", 1 } }));
}

TEST(RepeatLimit, SubjectsBeyondTheTableShareOneCount)
{
    RepeatLimit limit({ .burst = 1, .window = 60s, .max_subjects = 2, .others = "others" });
    EXPECT_EQ(allowed(limit, "a", 1, t0), 1);
    EXPECT_EQ(allowed(limit, "b", 1, t0), 1);
    // Both table slots are taken, so "c" and "d" draw on the shared "others" count: one line
    // passes and three are held.
    EXPECT_EQ(allowed(limit, "c", 2, t0), 1);
    EXPECT_EQ(allowed(limit, "d", 2, t0), 0);
    EXPECT_EQ(allowed(limit, "a", 1, t0), 0);
    EXPECT_EQ(limit.summaries(t0 + 60s), (Summaries { { "a", 1 }, { "others", 3 } }));
}

TEST(RepeatLimit, AskingWhetherALineWouldPassCountsNothing)
{
    RepeatLimit limit({ .burst = 2, .window = 60s, .max_subjects = 1, .others = "others" });
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(limit.would_allow("a"));
    EXPECT_EQ(allowed(limit, "a", 2, t0), 2);
    EXPECT_FALSE(limit.would_allow("a"));
    // A new subject past the table answers for the shared count.
    EXPECT_TRUE(limit.would_allow("b"));
    EXPECT_EQ(allowed(limit, "c", 2, t0), 2);
    // "c" used up the shared burst of two.
    EXPECT_FALSE(limit.would_allow("b"));
    // Nothing was held: would_allow counts nothing, and allow stayed within each burst.
    EXPECT_TRUE(limit.summaries(t0 + 60s).empty());
}
