#pragma once

#include "error.hpp"
#include "models/service.hpp"
#include "platform/runtime/poison.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace velto_finder_lib::service::registry {

using models::service::DiscoveredService;

// The one shared map of discovered services by id. Copies share the same map.
class ServiceRegistry {
public:
    ServiceRegistry();

    Result<void> add_service(DiscoveredService service);
    Result<bool> remove_service(const std::string& id);
    Result<std::vector<DiscoveredService>> list_all_services() const;
    // Lets `read` look at every service in place, under the reader lock: it
    // must copy what it keeps and not call back into the registry.
    Result<void> read_services(const std::function<void(const std::vector<const DiscoveredService*>&)>& read) const;
    Result<void> clear();

    // Raised by every write; an unchanged count means an unchanged map.
    std::uint64_t change_count() const;
    bool is_poisoned() const;

private:
    // Lets tests fail inside the lock the way a crashing task would.
    friend struct TestSeam;

    using Map = std::unordered_map<std::string, DiscoveredService>;
    std::shared_ptr<platform::runtime::PoisonSharedMutex<Map>> m_map;
    std::shared_ptr<std::atomic<std::uint64_t>> m_changes;
};

}
