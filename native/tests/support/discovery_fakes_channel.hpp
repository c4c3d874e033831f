/*
 * A fake Channel that keeps each sent message under a mutex, refuses any once closed or at
 * capacity, and counts every attempt, refused ones included.
 */
#pragma once

#include "platform/shell/emitter.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace fakes {

// Takes messages until it is closed (or has taken `capacity` of them).
class Channel final : public platform::shell::Channel {
public:
    // The default of SIZE_MAX leaves the count of messages unbounded.
    explicit Channel(std::size_t capacity = SIZE_MAX)
        : m_capacity(capacity)
    {
    }

    bool send(std::string message_json) override
    {
        std::lock_guard lock(m_mutex);
        // Attempts are counted before the refusal check, so attempts minus messages gives the
        // number of refused sends.
        ++m_attempts;
        if (m_closed || m_messages.size() >= m_capacity)
            return false;
        m_messages.push_back(std::move(message_json));
        return true;
    }

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }

    std::vector<std::string> messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

    std::size_t attempts() const
    {
        std::lock_guard lock(m_mutex);
        return m_attempts;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
    std::size_t m_capacity;
    std::size_t m_attempts { 0 };
    bool m_closed { false };
};

}
