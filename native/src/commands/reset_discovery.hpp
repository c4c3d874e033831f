#pragma once

#include "error.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/poison.hpp"
#include "service/registry.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace velto_finder_lib::commands::reset_discovery {

inline constexpr const char* LOG_TARGET = "velto_finder_lib::commands::reset_discovery";

// The discovery generation: one process-wide counter that only a successful
// reset raises. Copies share the same counter.
class DiscoveryGeneration {
public:
    DiscoveryGeneration()
        : m_value(std::make_shared<std::atomic<std::uint64_t>>(0))
    {
    }

    std::uint64_t current() const { return m_value->load(); }
    // Returns the new value.
    std::uint64_t raise() { return m_value->fetch_add(1) + 1; }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> m_value;
};

// Stops the browse, empties the registry, starts the browse again and raises
// the generation, all under the browse-client lock (taken before the
// registry's). Works with any client offering stop_discovery/start_discovery.
template<typename Client>
Result<std::uint64_t> do_reset(platform::runtime::PoisonMutex<Client>& client, service::registry::ServiceRegistry& registry,
    DiscoveryGeneration& generation)
{
    auto locked = TRY(client.lock());

    // Idle or failing to shut down, the browse counts as stopped afterwards.
    (void)locked->stop_discovery();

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
