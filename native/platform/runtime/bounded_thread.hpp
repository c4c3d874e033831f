#pragma once

// A thread whose end is waited for within a bound. Past the bound the thread
// is let go and finishes on its own, so its body must own a share of
// everything it touches (a shared_ptr captured by value), never borrow it
// from whoever waits.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::runtime {

class BoundedThread {
public:
    BoundedThread() = default;
    // An exception that escapes `body` is swallowed: there is no one to hand it to.
    explicit BoundedThread(std::function<void()> body);
    BoundedThread(BoundedThread&&) noexcept = default;
    BoundedThread& operator=(BoundedThread&&) = delete;
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;
    // Never waits: a thread still running is let go.
    ~BoundedThread();

    bool joinable() const { return m_thread.joinable(); }

    // Waits at most `bound` for the body, and its captures, to be gone. True:
    // the thread is joined. False: it is let go (also when called from the
    // thread itself).
    bool join_for(std::chrono::steady_clock::duration bound);

private:
    struct Ending {
        std::mutex mutex;
        std::condition_variable changed;
        bool ended { false };
    };

    std::shared_ptr<Ending> m_ending;
    std::thread m_thread;
};

}
