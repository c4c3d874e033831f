/*
 * Checks that PoisonMutex, once poisoned through the support helper, refuses every later lock with
 * an error. It also checks that PoisonSharedMutex is poisoned by that helper but not by a reader
 * that throws while holding its read guard.
 */
#include "platform/runtime/poison.hpp"
#include "support/poison.hpp"

#include <gtest/gtest.h>

using platform::runtime::PoisonMutex;
using platform::runtime::PoisonSharedMutex;

TEST(PoisonMutex, FailureInsideCriticalSectionPoisonsForGood)
{
    PoisonMutex<int> lock(1);
    velto_tests::poison(lock);
    // Two rounds show the poison stays.
    for (int i = 0; i < 2; ++i) {
        auto guard = lock.lock();
        ASSERT_FALSE(guard);
        EXPECT_EQ(guard.error().message(), "poisoned lock: another task failed inside");
    }
}

TEST(PoisonMutex, NormalUseKeepsValue)
{
    PoisonMutex<int> lock(1);
    {
        auto guard = lock.lock();
        ASSERT_TRUE(guard);
        **guard = 5;
    }
    EXPECT_EQ(**lock.lock(), 5);
    EXPECT_FALSE(lock.is_poisoned());
}

TEST(PoisonSharedMutex, OnlyTheWriterSidePoisons)
{
    PoisonSharedMutex<int> lock;
    // A throw while a read guard is held leaves both reading and writing available.
    try {
        auto guard = lock.read();
        throw std::runtime_error("reader fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(lock.read());
    EXPECT_TRUE(lock.write());

    velto_tests::poison(lock);
    EXPECT_FALSE(lock.read());
    EXPECT_FALSE(lock.write());
}
