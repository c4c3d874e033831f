/*
 * Test doubles for the discovery code: ip gives the number of a dotted quad, Emitter keeps every
 * emitted event in order under a mutex and can pass each to an on_emit hook, and BrowseClient
 * tracks only whether it runs, counting its starts and stops. Nothing here touches the network.
 */
#pragma once

#include "platform/net/ip_address.hpp"
#include "platform/runtime/result.hpp"
#include "platform/shell/emitter.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

// A dotted quad known to be valid, as its number.
inline std::uint32_t ip(const char* text)
{
    // The parse result is dereferenced unchecked, so invalid text must never be passed.
    return *platform::net::parse_ipv4(text);
}

class Emitter final : public platform::shell::Emitter {
public:
    void emit(std::string_view event, std::string payload_json) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.emplace_back(std::string(event), payload_json);
        }
        // The hook runs after the lock is released, so it may call events() or payloads_of without
        // deadlocking on the non-recursive mutex.
        if (on_emit)
            on_emit(event, payload_json);
    }

    std::function<void(std::string_view, const std::string&)> on_emit;

    // Returns a copy, so callers iterate without holding the lock.
    std::vector<std::pair<std::string, std::string>> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    std::vector<std::string> payloads_of(std::string_view event) const
    {
        std::vector<std::string> payloads;
        // Keeps the payloads of one event name in the order they were emitted.
        for (const auto& [name, payload] : events()) {
            if (name == event)
                payloads.push_back(payload);
        }
        return payloads;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_events;
};

// A browse client that only counts and can be told to fail its start.
struct BrowseClient {
    bool running { false };
    int starts { 0 };
    int stops { 0 };
    std::string start_error;

    bool is_running() const { return running; }

    platform::runtime::Result<void> start_discovery()
    {
        // Start fails if the client already runs or start_error is set; the counter and the
        // running state change only on success.
        if (running)
            return platform::runtime::Failure { platform::runtime::Error("Discovery is already running") };
        if (!start_error.empty())
            return platform::runtime::Failure { platform::runtime::Error(start_error) };
        ++starts;
        running = true;
        return {};
    }

    platform::runtime::Result<void> stop_discovery()
    {
        // Stopping a stopped client fails and is not counted.
        if (!running)
            return platform::runtime::Failure { platform::runtime::Error("Discovery is not running") };
        ++stops;
        running = false;
        return {};
    }
};

}
