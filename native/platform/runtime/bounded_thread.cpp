/*
 * Runs a body on its own thread and marks its end in an Ending block that the thread also owns, so
 * join_for can wait within a bound and let the thread go once the bound passes.
 */
#include "platform/runtime/bounded_thread.hpp"

namespace platform::runtime {

BoundedThread::BoundedThread(std::function<void()> body)
    : m_ending(std::make_shared<Ending>())
{
    m_thread = std::thread([ending = m_ending, body = std::move(body)]() mutable {
        {
            // Gone before the end is announced: a joiner may free what the captures point into.
            auto work = std::move(body);
            try {
                work();
            } catch (...) {
            }
        }
        // The flag is set and notified under the lock, so a waiter cannot miss the end between
        // checking the flag and starting to wait.
        std::lock_guard lock(ending->mutex);
        ending->ended = true;
        ending->changed.notify_all();
    });
}

BoundedThread::~BoundedThread()
{
    if (m_thread.joinable())
        join_for(std::chrono::steady_clock::duration::zero());
}

bool BoundedThread::join_for(std::chrono::steady_clock::duration bound)
{
    if (!m_thread.joinable())
        return true;
    bool ended = false;
    // A thread cannot join itself, so when called from inside it the wait is skipped and it is let
    // go.
    if (m_thread.get_id() != std::this_thread::get_id()) {
        std::unique_lock lock(m_ending->mutex);
        ended = m_ending->changed.wait_for(lock, bound, [&] { return m_ending->ended; });
    }
    if (!ended) {
        m_thread.detach();
        return false;
    }
    m_thread.join();
    return true;
}

}
