#include "platform/mdnsd/room.hpp"

#include <gtest/gtest.h>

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

// Fills `room` with `count` instances "<host>-<i>" of one sender, one second apart.
void hold(Room& room, std::uint8_t host, int count, Standing standing, TimePoint from = t0)
{
    for (int i = 0; i < count; ++i)
        room.add(std::to_string(host) + "-" + std::to_string(i), sender(host), standing, from + std::chrono::seconds(i));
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
        // Live instances go only where the move leaves things fairer.
        { Standing::resolved, 2, 0, true },
        { Standing::confirmed, 2, 0, true },
        { Standing::confirmed, 52, 50, true },
        { Standing::resolved, 1, 0, false },
        { Standing::confirmed, 1, 0, false },
        { Standing::confirmed, 52, 51, false },
        { Standing::resolved, 10, 10, false },
        // Its chance to resolve is never cut short.
        { Standing::resolving, 64, 0, false },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gives_way(c.standing, c.holder, c.newcomer), c.gives_way)
            << static_cast<int>(c.standing) << " held " << c.holder << " for " << c.newcomer;
    }
}

TEST(Room, NewcomerTakesFromTheLargestHolderItsLeastWorthFirst)
{
    Room room;
    hold(room, 1, 1, Standing::confirmed);
    hold(room, 10, 5, Standing::confirmed);
    hold(room, 20, 6, Standing::confirmed);
    room.set_standing("20-4", Standing::resolved, t0 + 30s);
    room.set_standing("20-5", Standing::resolving, t0 + 31s);
    EXPECT_EQ(room.held(sender(20)), 6u);
    // Resolved before confirmed, the one still resolving never.
    EXPECT_EQ(room.victim(sender(99), ""), "20-4");
    EXPECT_EQ(room.victim(sender(99), "20-4"), "20-0");

    room.remove("20-4");
    room.remove("20-0");
    // 10 and 20 now hold 5 and 4: the largest is 10, oldest first.
    EXPECT_EQ(room.victim(sender(1), ""), "10-0");
    // Taking one from 5 for one that holds 4 would only swap them.
    EXPECT_EQ(room.victim(sender(20), ""), std::nullopt);
    EXPECT_EQ(room.victim(sender(10), ""), std::nullopt);
}

TEST(Room, DeadWeightGoesFirstButOnlyForWhoHoldsLess)
{
    Room room;
    hold(room, 1, 1, Standing::silent, t0 + 50s);
    hold(room, 2, 1, Standing::stray);
    hold(room, 20, 3, Standing::confirmed);
    // Dead weight of a small holder goes before anything of the largest.
    EXPECT_EQ(room.victim(sender(99), ""), "2-0");
    hold(room, 3, 2, Standing::stray);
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
    Room room;
    // Twenty addresses share 1024 places; a device listed before holds one.
    room.add("before", sender(200), Standing::confirmed, t0);
    for (std::uint8_t host = 1; host <= 20; ++host)
        hold(room, host, host <= 3 ? 52 : 51, Standing::resolved, t0 + 1s);
    ASSERT_EQ(room.size(), 1024u);

    auto taken = room.victim(sender(201), "");
    ASSERT_TRUE(taken);
    EXPECT_NE(*taken, "before");
    EXPECT_EQ(room.held(sender(201)), 0u);
    // The flood's own new names find no room: it already holds its share.
    for (std::uint8_t host = 1; host <= 20; ++host)
        EXPECT_EQ(room.victim(sender(host), ""), std::nullopt) << int(host);
}

TEST(Room, StandingFollowsTheInstanceAndRemovalForgetsIt)
{
    Room room;
    room.add("a", sender(1), Standing::resolving, t0);
    room.set_standing("a", Standing::stray, t0);
    EXPECT_EQ(room.standing("a"), Standing::stray);
    // Re-adding a key moves it, never counts it twice.
    room.add("a", sender(2), Standing::resolved, t0 + 1s);
    EXPECT_EQ(room.held(sender(1)), 0u);
    EXPECT_EQ(room.held(sender(2)), 1u);
    room.set_standing("unknown", Standing::confirmed, t0);
    room.remove("a");
    room.remove("a");
    EXPECT_EQ(room.size(), 0u);
    EXPECT_EQ(room.standing("a"), std::nullopt);
    EXPECT_EQ(room.victim(sender(3), ""), std::nullopt);
}
