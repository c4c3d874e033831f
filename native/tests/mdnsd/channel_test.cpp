#include "platform/mdnsd/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <variant>

using namespace platform::mdnsd;

namespace {

struct Ends {
    std::weak_ptr<detail::ChannelState<int>> state;
    Sender<int> sender;
    Receiver<int> receiver;
};

Ends make_ends(std::size_t capacity)
{
    // Apart from its control block, so that the weak reference below does not
    // keep the state's memory (and its mutex) allocated.
    std::shared_ptr<detail::ChannelState<int>> state = std::make_unique<detail::ChannelState<int>>();
    state->capacity = capacity;
    std::weak_ptr weak = state;
    return { weak, Sender<int>(state), Receiver<int>(std::move(state)) };
}

// What the receiver takes next, as text.
std::string next(Receiver<int>& receiver)
{
    auto taken = receiver.try_receive();
    if (!taken)
        return "nothing";
    if (auto* item = std::get_if<int>(&*taken))
        return std::to_string(*item);
    return std::holds_alternative<Closed>(*taken) ? "closed" : "timed out";
}

}

// Every browse ends this way: the daemon closes first, the receiver goes last
// and takes the shared state with it. The state's mutex must be unlocked
// before it is freed (ThreadSanitizer sees an unlock of freed memory).
TEST(Channel, ReceiverDroppedLastFreesTheStateOnceItsLockIsReleased)
{
    enum class Queued { nothing, one, one_taken };
    for (auto queued : { Queued::nothing, Queued::one, Queued::one_taken }) {
        auto ends = make_ends(4);
        if (queued != Queued::nothing) {
            ASSERT_TRUE(ends.sender.send(1));
        }
        ends.sender.close();
        EXPECT_FALSE(ends.state.expired());
        if (queued == Queued::one_taken) {
            EXPECT_EQ(next(ends.receiver), "1");
            EXPECT_EQ(next(ends.receiver), "closed");
        }
        { auto last = std::move(ends.receiver); }
        EXPECT_TRUE(ends.state.expired()) << static_cast<int>(queued);
    }
}

TEST(Channel, ReceiverMovedOverFreesWhatItHeld)
{
    auto ends = make_ends(4);
    ends.sender.close();
    auto other = make_ends(4);
    ends.receiver = std::move(other.receiver);
    EXPECT_TRUE(ends.state.expired());
    EXPECT_TRUE(other.sender.send(2));
    EXPECT_EQ(next(ends.receiver), "2");
}

// Both ends let go at once, on two threads: whichever goes last frees the state.
TEST(Channel, EndsDroppedTogetherOnTwoThreads)
{
    for (int round = 0; round < 200; ++round) {
        auto ends = make_ends(4);
        std::thread sending([sender = std::move(ends.sender)]() mutable {
            sender.send(1);
            sender.close();
        });
        { auto receiver = std::move(ends.receiver); }
        sending.join();
        EXPECT_TRUE(ends.state.expired());
    }
}
