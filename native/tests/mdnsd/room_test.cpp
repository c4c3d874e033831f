#include "platform/mdnsd/room.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace platform::mdnsd::room;
using namespace std::chrono_literals;

namespace {

const TimePoint t0 = TimePoint {} + 1000h;

Sender sender(std::uint8_t host)
{
    Sender key {};
    key[0] = 4;
    key[1] = 192;
    key[3] = 2;
    key[4] = host;
    return key;
}

// Brings `key` to `standing` through what the querier would tell the room,
// the standing reached at `since`. Reaching stray or silent moves on the
// whole room to `since`.
void enter(Room& room, const std::string& key, const Sender& from, Standing standing, TimePoint since)
{
    switch (standing) {
    case Standing::stray:
        room.admitted(key, from, since - RESOLVE_GRACE);
        room.advance(since);
        return;
    case Standing::silent:
        room.admitted(key, from, since - ANSWER_WINDOW);
        room.resolved(key, since - ANSWER_WINDOW);
        room.asked(key, true, since - ANSWER_WINDOW);
        room.advance(since);
        return;
    case Standing::resolving:
        room.admitted(key, from, since);
        return;
    case Standing::resolved:
    case Standing::asked:
    case Standing::confirmed:
        room.admitted(key, from, since);
        room.resolved(key, since);
        if (standing == Standing::resolved)
            return;
        room.asked(key, false, since);
        if (standing == Standing::confirmed)
            room.answered(key, since);
        return;
    }
}

// Fills `room` with `count` instances "<host>-<i>" of one sender, one second apart.
void hold(Room& room, std::uint8_t host, int count, Standing standing, TimePoint from = t0)
{
    for (int i = 0; i < count; ++i)
        enter(room, std::to_string(host) + "-" + std::to_string(i), sender(host), standing, from + std::chrono::seconds(i));
}

}

TEST(Room, WhatGivesWayToWhom)
{
    struct Case {
        Standing standing;
        std::size_t holder;
        std::size_t newcomer;
        bool gives_way;
    };
    const std::vector<Case> cases {
        // Dead weight goes for anyone who holds less.
        { Standing::stray, 1, 0, true },
        { Standing::silent, 1, 0, true },
        { Standing::silent, 51, 50, true },
        { Standing::stray, 1, 1, false },
        { Standing::silent, 3, 7, false },
        // Everything else only where the move leaves things fairer, a chance
        // to resolve included.
        { Standing::resolved, 2, 0, true },
        { Standing::confirmed, 2, 0, true },
        { Standing::confirmed, 52, 50, true },
        { Standing::resolving, 64, 0, true },
        { Standing::asked, 51, 0, true },
        { Standing::resolved, 1, 0, false },
        { Standing::confirmed, 1, 0, false },
        { Standing::asked, 1, 0, false },
        { Standing::resolving, 1, 0, false },
        { Standing::confirmed, 52, 51, false },
        { Standing::resolved, 10, 10, false },
        { Standing::resolving, 26, 25, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gives_way(c.standing, c.holder, c.newcomer), c.gives_way)
            << static_cast<int>(c.standing) << " held " << c.holder << " for " << c.newcomer;
    }
}

TEST(Room, StandingMovesOnWithWhatHappensAndWithTime)
{
    using Step = std::function<void(Room&)>;
    const auto key = std::string("a");
    auto admitted = [&](Room& room) { room.admitted(key, sender(1), t0); };
    auto resolved = [&](Room& room) { room.resolved(key, t0 + 1s); };
    auto asked = [&](Room& room) { room.asked(key, false, t0 + 10s); };
    auto asked_last = [&](Room& room) { room.asked(key, true, t0 + 10s); };
    auto answered = [&](Room& room) { room.answered(key, t0 + 11s); };
    auto at = [](std::chrono::milliseconds since) { return [since](Room& room) { room.advance(t0 + since); }; };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Standing standing;
    };
    const Case cases[] = {
        { "new", { admitted }, Standing::resolving },
        { "in its chance", { admitted, at(4999ms) }, Standing::resolving },
        { "past its chance", { admitted, at(5000ms) }, Standing::stray },
        { "resolved late", { admitted, at(5000ms), resolved }, Standing::resolved },
        { "not listed, so not asked", { admitted, asked_last, at(4000ms) }, Standing::resolving },
        { "resolved", { admitted, resolved, at(3600s) }, Standing::resolved },
        { "asked, waiting for the next step", { admitted, resolved, asked, at(3600s) }, Standing::asked },
        { "asked at the last step, in the window", { admitted, resolved, asked_last, at(11999ms) }, Standing::asked },
        { "asked at the last step, overdue", { admitted, resolved, asked_last, at(12s) }, Standing::silent },
        { "answered", { admitted, resolved, asked, answered, at(3600s) }, Standing::confirmed },
        { "answered late", { admitted, resolved, asked_last, at(12s), answered }, Standing::confirmed },
        { "unasked records prove nothing", { admitted, resolved, answered }, Standing::resolved },
        { "confirmed, asked again", { admitted, resolved, asked, answered, asked, at(3600s) }, Standing::confirmed },
        { "confirmed, silent at the last step",
            { admitted, resolved, asked, answered, asked_last, at(12s) }, Standing::silent },
        { "silent stays silent when asked", { admitted, resolved, asked_last, at(12s), asked, at(3600s) },
            Standing::silent },
        { "a stray that answers is still a stray", { admitted, at(5s), answered }, Standing::stray },
    };
    for (const auto& c : cases) {
        Room room;
        for (const auto& step : c.steps)
            step(room);
        EXPECT_EQ(room.standing(key), c.standing) << c.what;
    }
}

TEST(Room, NewcomerTakesFromTheLargestHolderItsLeastWorthFirst)
{
    Room room;
    hold(room, 1, 1, Standing::confirmed);
    hold(room, 10, 5, Standing::confirmed);
    hold(room, 20, 4, Standing::confirmed);
    enter(room, "20-4", sender(20), Standing::resolved, t0 + 30s);
    enter(room, "20-5", sender(20), Standing::resolving, t0 + 31s);
    enter(room, "20-6", sender(20), Standing::asked, t0 + 32s);
    EXPECT_EQ(room.held(sender(20)), 7u);
    // Still resolving before resolved, resolved before asked, asked before confirmed.
    EXPECT_EQ(room.victim(sender(99), ""), "20-5");
    EXPECT_EQ(room.victim(sender(99), "20-5"), "20-4");
    room.removed("20-5");
    room.removed("20-4");
    EXPECT_EQ(room.victim(sender(99), ""), "20-6");
    room.removed("20-6");
    EXPECT_EQ(room.victim(sender(99), ""), "10-0");
    room.removed("10-0");
    // 10 and 20 now hold 4 each: oldest first.
    EXPECT_EQ(room.victim(sender(1), ""), "20-0");
    // Taking one from 4 for one that holds 3 would only swap them.
    hold(room, 30, 3, Standing::resolved);
    EXPECT_EQ(room.victim(sender(30), ""), std::nullopt);
}

TEST(Room, WhatAnsweredUsGoesOnlyWhenNothingElseGivesWay)
{
    Room room;
    hold(room, 1, 4, Standing::confirmed);
    hold(room, 2, 3, Standing::resolved);
    // The largest holder holds only devices that answer: the next one gives.
    EXPECT_EQ(room.victim(sender(99), ""), "2-0");
    room.removed("2-0");
    room.removed("2-1");
    EXPECT_EQ(room.victim(sender(99), ""), "1-0");
}

TEST(Room, DeadWeightGoesFirstButOnlyForWhoHoldsLess)
{
    Room room;
    hold(room, 20, 3, Standing::confirmed);
    hold(room, 2, 1, Standing::stray, t0 + 10s);
    hold(room, 1, 1, Standing::silent, t0 + 50s);
    // Dead weight of a small holder goes before anything of the largest.
    EXPECT_EQ(room.victim(sender(99), ""), "2-0");
    hold(room, 3, 2, Standing::stray, t0 + 60s);
    EXPECT_EQ(room.victim(sender(99), ""), "3-0");
    EXPECT_EQ(room.victim(sender(99), "3-0"), "3-1");

    Room equals;
    hold(equals, 1, 1, Standing::silent);
    hold(equals, 2, 1, Standing::confirmed);
    // One that holds as much as the dead weight's sender gets nothing.
    EXPECT_EQ(equals.victim(sender(2), ""), std::nullopt);
    EXPECT_EQ(equals.victim(sender(3), ""), "1-0");
}

TEST(Room, AFloodFromManyAddressesGivesWayToANewAddressButNotToItself)
{
    struct Case {
        const char* what;
        Standing flood;
    };
    for (auto c : { Case { "resolved", Standing::resolved }, Case { "still resolving", Standing::resolving } }) {
        Room room;
        // Twenty addresses share 1024 places; a device listed before holds
        // one, and is being asked again.
        enter(room, "before", sender(200), Standing::asked, t0);
        for (std::uint8_t host = 1; host <= 20; ++host)
            hold(room, host, host <= 3 ? 52 : 51, c.flood, t0 + 1s);
        ASSERT_EQ(room.size(), 1024u);

        auto taken = room.victim(sender(201), "");
        ASSERT_TRUE(taken) << c.what;
        EXPECT_NE(*taken, "before") << c.what;
        // The flood's own new names find no room: it already holds its share.
        for (std::uint8_t host = 1; host <= 20; ++host)
            EXPECT_EQ(room.victim(sender(host), ""), std::nullopt) << c.what << " " << int(host);
    }
}

TEST(Room, ANewcomerThatFindsNoRoomWaitsWhileWhatHasNotShownItIsRealIsAskedAgain)
{
    Room room;
    // Every sender holds one; one of them has answered us.
    enter(room, "device", sender(1), Standing::confirmed, t0);
    for (std::uint8_t host = 2; host <= 9; ++host)
        enter(room, "one-" + std::to_string(host), sender(host), Standing::resolved, t0 + std::chrono::seconds(host));
    EXPECT_EQ(room.victim(sender(100), ""), std::nullopt);

    auto now = t0 + 60s;
    EXPECT_EQ(room.wait("newcomer", sender(100), now), std::nullopt);
    EXPECT_TRUE(room.is_waiting("newcomer"));
    // One question for it, of the oldest that has not answered.
    EXPECT_EQ(room.challenge(now), std::vector<std::string> { "one-2" });
    EXPECT_TRUE(room.challenge(now).empty());
    EXPECT_EQ(room.standing("one-2"), Standing::asked);
    EXPECT_EQ(room.next_change(), now + ANSWER_WINDOW);

    // It answers: the next one is asked.
    room.answered("one-2", now + 100ms);
    EXPECT_EQ(room.challenge(now + 100ms), std::vector<std::string> { "one-3" });
    // Silent past the window: dead weight, which makes the newcomer's room.
    room.advance(now + 100ms + ANSWER_WINDOW);
    EXPECT_EQ(room.standing("one-3"), Standing::silent);
    EXPECT_EQ(room.victim(sender(100), ""), "one-3");
    EXPECT_EQ(room.next_waiting(), std::pair(std::string("newcomer"), sender(100)));
    room.removed("one-3");
    room.admitted("newcomer", sender(100), now + 2200ms);
    EXPECT_FALSE(room.is_waiting("newcomer"));
    EXPECT_TRUE(room.challenge(now + 2200ms).empty());

    // One who holds as much as everyone waits, and nobody is asked for it.
    EXPECT_EQ(room.wait("greedy", sender(4), now), std::nullopt);
    EXPECT_TRUE(room.challenge(now + 3s).empty());
    EXPECT_EQ(room.standing("device"), Standing::confirmed);
}

TEST(Room, WhatAnsweredLongAgoIsAskedAgainOnlyWhenNothingElseIs)
{
    Room room;
    for (std::uint8_t host = 1; host <= 3; ++host)
        enter(room, "one-" + std::to_string(host), sender(host), Standing::confirmed, t0 + std::chrono::seconds(host));
    room.wait("newcomer", sender(100), t0 + 5s);
    EXPECT_TRUE(room.challenge(t0 + 5s).empty());
    EXPECT_TRUE(room.challenge(t0 + 1s + RECONFIRM_AFTER - 1ms).empty());
    EXPECT_EQ(room.challenge(t0 + 1s + RECONFIRM_AFTER), std::vector<std::string> { "one-1" });
    // It answers again: it stays, and the next is asked.
    room.answered("one-1", t0 + 12s);
    EXPECT_EQ(room.challenge(t0 + 13s), std::vector<std::string> { "one-2" });
    EXPECT_EQ(room.standing("one-1"), Standing::confirmed);
}

TEST(Room, TheLineKeepsTheBestClaims)
{
    Room room;
    hold(room, 1, 2, Standing::resolved);
    for (std::uint8_t i = 0; i < MAX_WAITING; ++i)
        EXPECT_EQ(room.wait("flood-" + std::to_string(i), sender(100 + i), t0 + std::chrono::milliseconds(i)),
            std::nullopt);
    // Coming again keeps its place.
    EXPECT_EQ(room.wait("flood-0", sender(100), t0 + 1s), std::nullopt);
    EXPECT_EQ(room.next_waiting()->first, "flood-0");
    // A full line: one whose sender holds more than all waiting is not taken,
    // nor a second place for a sender; one who holds as little takes the place
    // of who has waited longest.
    EXPECT_EQ(room.wait("big", sender(1), t0 + 2s), "big");
    EXPECT_EQ(room.wait("flood-1b", sender(101), t0 + 2s), "flood-1b");
    EXPECT_EQ(room.wait("newcomer", sender(60), t0 + 2s), "flood-0");
    EXPECT_FALSE(room.is_waiting("flood-0"));
    EXPECT_TRUE(room.is_waiting("newcomer"));
    // Who holds least goes first.
    EXPECT_EQ(room.next_waiting()->first, "flood-1");
    room.admitted("other", sender(101), t0 + 3s);
    EXPECT_EQ(room.next_waiting()->first, "flood-2");

    // One sender's refused names give their places up to anyone else's.
    Room one;
    for (std::size_t i = 0; i < MAX_WAITING; ++i)
        one.wait("flood-" + std::to_string(i), sender(50), t0 + std::chrono::milliseconds(i));
    hold(one, 1, 2, Standing::resolved);
    EXPECT_EQ(one.wait("other", sender(1), t0 + 1s), "flood-0");
    EXPECT_EQ(one.wait("flood-64", sender(50), t0 + 2s), "flood-64");
}

TEST(Room, RemovalForgetsTheInstanceAndItsPlaceInLine)
{
    Room room;
    room.admitted("a", sender(1), t0);
    room.resolved("a", t0);
    // Admitted again from elsewhere: moved, never counted twice.
    room.admitted("a", sender(2), t0 + 1s);
    EXPECT_EQ(room.held(sender(1)), 0u);
    EXPECT_EQ(room.held(sender(2)), 1u);
    EXPECT_EQ(room.standing("a"), Standing::resolving);
    room.answered("unknown", t0);
    room.wait("b", sender(3), t0);
    room.removed("a");
    room.removed("a");
    room.removed("b");
    EXPECT_EQ(room.size(), 0u);
    EXPECT_EQ(room.standing("a"), std::nullopt);
    EXPECT_FALSE(room.is_waiting("b"));
    EXPECT_EQ(room.next_change(), std::nullopt);
    EXPECT_EQ(room.victim(sender(3), ""), std::nullopt);
}
