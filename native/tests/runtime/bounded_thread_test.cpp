/*
 * Checks BoundedThread, whose join_for waits for its thread at most a given time. A body that
 * ends, or throws, is joined within the bound. A thread still running when the bound passes, or
 * when the object is destroyed, is let go without blocking the caller. Bodies hold a Shared
 * through shared_ptr and block at its gate, so the test decides when they end and reads their
 * result from finished.
 */
#include "platform/runtime/bounded_thread.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>

using namespace std::chrono_literals;
using platform::runtime::BoundedThread;

namespace {

// What a body shares with its thread: a gate it waits at and a record of its end.
struct Shared {
    std::promise<void> gate;
    // opened is built from gate in its initializer, and members are initialized in declaration
    // order, so gate must stay declared before opened.
    std::shared_future<void> opened { gate.get_future().share() };
    std::promise<int> finished;
};

}

TEST(BoundedThread, ABodyThatEndsIsJoinedAndOneThatThrowsToo)
{
    for (bool throws : { false, true }) {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        BoundedThread thread([ran, throws] {
            ran->store(true);
            if (throws)
                throw std::runtime_error("gone");
        });
        EXPECT_TRUE(thread.join_for(10s)) << throws;
        EXPECT_FALSE(thread.joinable());
        EXPECT_TRUE(ran->load());
        // Joining an already joined thread returns true at once, even with a zero bound.
        EXPECT_TRUE(thread.join_for(0s));
    }
}

TEST(BoundedThread, AThreadPastItsBoundIsLetGoAndKeepsWhatItShares)
{
    auto shared = std::make_shared<Shared>();
    auto finished = shared->finished.get_future();
    std::weak_ptr<Shared> watched = shared;
    BoundedThread thread([shared] {
        shared->opened.wait();
        shared->finished.set_value(7);
    });
    // The body is still blocked at the gate, so the 20 ms bound passes, and the thread is let go
    // and no longer joinable.
    EXPECT_FALSE(thread.join_for(20ms));
    EXPECT_FALSE(thread.joinable());

    // The waiter's share goes; the thread's keeps the state alive until its body is done.
    auto gate = std::move(shared->gate);
    shared.reset();
    EXPECT_FALSE(watched.expired());
    gate.set_value();
    ASSERT_EQ(finished.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(finished.get(), 7);
    // Polls for up to 5 s, until the thread drops its copy after its body returns.
    for (int i = 0; i < 1000 && !watched.expired(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watched.expired());
}

TEST(BoundedThread, ReleasingARunningThreadDoesNotWait)
{
    auto shared = std::make_shared<Shared>();
    auto finished = shared->finished.get_future();
    {
        BoundedThread thread([shared] {
            shared->opened.wait();
            shared->finished.set_value(1);
        });
    }
    shared->gate.set_value();
    EXPECT_EQ(finished.wait_for(10s), std::future_status::ready);
}
