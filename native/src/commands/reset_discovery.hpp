#pragma once

#include "error.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/poison.hpp"
#include "service/registry.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace velto_finder_lib::commands::reset_discovery {

inline constexpr const char* LOG_TARGET = "velto_finder_lib::commands::reset_discovery";

// The discovery generation: one process-wide counter that only a successful
// reset raises. Copies share the same counter.
//
// Its gate closes the gap between a reset emptying the registry and raising
// the counter: a reset holds it across both, and a sweep records and reports
// only through if_current, so nothing of an older sweep lands after a newer
// reset has begun.
class DiscoveryGeneration {
public:
    DiscoveryGeneration()
        : m_shared(std::make_shared<Shared>())
    {
    }

    std::uint64_t current() const { return m_shared->value.load(); }
    // Returns the new value.
    std::uint64_t raise() { return m_shared->value.fetch_add(1) + 1; }

    [[nodiscard]] std::unique_lock<std::mutex> hold_gate() const { return std::unique_lock(m_shared->gate); }

    // Runs `work` under the gate if `own` is still the current generation.
    template<typename Work>
    bool if_current(std::uint64_t own, Work&& work) const
    {
        auto gate = hold_gate();
        if (current() != own)
            return false;
        work();
        return true;
    }

private:
    struct Shared {
        std::atomic<std::uint64_t> value { 0 };
        std::mutex gate;
    };
    std::shared_ptr<Shared> m_shared;
};

// Stops the browse, empties the registry, starts the browse again and raises
// the generation, all under the browse-client lock (taken before the
// generation's gate, which is taken before the registry's lock). Works with
// any client offering stop_discovery/start_discovery.
template<typename Client>
Result<std::uint64_t> do_reset(platform::runtime::PoisonMutex<Client>& client, service::registry::ServiceRegistry& registry,
    DiscoveryGeneration& generation)
{
    auto locked = TRY(client.lock());

    // Idle or failing to shut down, the browse counts as stopped afterwards.
    (void)locked->stop_discovery();

    auto gate = generation.hold_gate();
    TRY(registry.clear());

    auto started = locked->start_discovery();
    if (!started) {
        platform::log::error(LOG_TARGET, "reset_discovery: start_discovery failed: {}", started.error().message());
        return Failure { started.error() };
    }
    return generation.raise();
}

template<typename Client>
Result<std::uint64_t> reset_discovery(platform::runtime::PoisonMutex<Client>& client, service::registry::ServiceRegistry registry,
    DiscoveryGeneration generation)
{
    return do_reset(client, registry, generation);
}

}
