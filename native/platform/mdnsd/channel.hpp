#pragma once

// A thread-safe queue with one sending and one receiving end. The daemon's
// thread sends; whoever browses receives, blocking with a bound or from a
// coroutine (see async_receive.hpp). Dropping the sender closes the channel:
// the receiver takes what is queued, then sees Closed.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace platform::mdnsd {

struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};
struct Closed {
    bool operator==(const Closed&) const = default;
};

template<typename T>
using Received = std::variant<T, TimedOut, Closed>;

namespace detail {

template<typename T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t capacity { 0 };
    bool closed { false };
    bool receiver_gone { false };
    // Set by an asynchronous receiver while it waits; called once, outside the lock.
    std::function<void()> waker;

    void wake(std::unique_lock<std::mutex>& lock)
    {
        auto waker = std::exchange(this->waker, nullptr);
        lock.unlock();
        ready.notify_all();
        if (waker)
            waker();
    }
};

}

template<typename T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept
    {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Sender() { close(); }

    // False when the channel is closed, the receiver is gone or the queue is full.
    bool send(T item) { return try_send(std::move(item)) == Outcome::sent; }

    void close()
    {
        if (!m_state)
            return;
        std::unique_lock lock(m_state->mutex);
        m_state->closed = true;
        m_state->wake(lock);
        m_state.reset();
    }

    bool is_open() const { return m_state != nullptr; }

    enum class Outcome {
        sent,
        full,
        // Closed, or the receiver is gone.
        refused,
    };

    // As send, telling a full queue apart from a refusal.
    Outcome try_send(T item)
    {
        if (!m_state)
            return Outcome::refused;
        std::unique_lock lock(m_state->mutex);
        if (m_state->closed || m_state->receiver_gone)
            return Outcome::refused;
        if (m_state->items.size() >= m_state->capacity)
            return Outcome::full;
        m_state->items.push_back(std::move(item));
        m_state->wake(lock);
        return Outcome::sent;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template<typename T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // The next item, or Closed once the channel is closed and drained; never waits.
    std::optional<Received<T>> try_receive()
    {
        if (!m_state)
            return Received<T>(Closed {});
        std::lock_guard lock(m_state->mutex);
        return take_locked();
    }

    Received<T> receive_for(std::chrono::steady_clock::duration timeout)
    {
        if (!m_state)
            return Closed {};
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait_for(lock, timeout, [&] { return !m_state->items.empty() || m_state->closed; });
        if (auto taken = take_locked())
            return std::move(*taken);
        return TimedOut {};
    }

    // Installs `waker` to be called once when an item arrives or the channel
    // closes. Returns false, installing nothing, when one of them already holds.
    bool set_waker(std::function<void()> waker)
    {
        if (!m_state)
            return false;
        std::lock_guard lock(m_state->mutex);
        if (!m_state->items.empty() || m_state->closed)
            return false;
        m_state->waker = std::move(waker);
        return true;
    }

    void clear_waker()
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        m_state->waker = nullptr;
    }

private:
    std::optional<Received<T>> take_locked()
    {
        if (!m_state->items.empty()) {
            Received<T> item(std::in_place_index<0>, std::move(m_state->items.front()));
            m_state->items.pop_front();
            return item;
        }
        if (m_state->closed)
            return Received<T>(Closed {});
        return std::nullopt;
    }

    void release()
    {
        if (!m_state)
            return;
        // Ours may be the last reference: the state, and the mutex in it, go
        // only after the lock is released.
        auto state = std::move(m_state);
        std::lock_guard lock(state->mutex);
        state->receiver_gone = true;
        state->items.clear();
        state->waker = nullptr;
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template<typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity)
{
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity;
    return { Sender<T>(state), Receiver<T>(state) };
}

}
