/*
 * Holds discovered services in a map behind a poisonable reader-writer lock; every copy of the
 * registry shares that map and a change counter. Writers take the writer lock and raise the
 * counter, while readers take the reader lock. When the lock cannot be taken, the call fails with
 * LOCK_FAILED and the lock's message.
 */
#include "service/registry.hpp"

namespace velto_finder_lib::service::registry {

namespace {

constexpr const char* LOCK_FAILED = "Failed to acquire services lock";

}

ServiceRegistry::ServiceRegistry()
    : m_map(std::make_shared<platform::runtime::PoisonSharedMutex<Map>>())
    , m_changes(std::make_shared<std::atomic<std::uint64_t>>(0))
{
}

Result<void> ServiceRegistry::add_service(DiscoveredService service)
{
    // The key is copied before the service is moved into the map.
    auto key = service.id;
    auto map = m_map->write();
    if (!map)
        return fail(LOCK_FAILED, map.error().message());
    (**map).insert_or_assign(std::move(key), std::move(service));
    m_changes->fetch_add(1);
    return {};
}

Result<bool> ServiceRegistry::remove_service(const std::string& id)
{
    auto map = m_map->write();
    if (!map)
        return fail(LOCK_FAILED, map.error().message());
    bool removed = (**map).erase(id) > 0;
    // Removing an unknown id changes nothing, so the count stays the same.
    if (removed)
        m_changes->fetch_add(1);
    return removed;
}

Result<std::vector<DiscoveredService>> ServiceRegistry::list_all_services() const
{
    auto map = m_map->read();
    if (!map)
        return fail(LOCK_FAILED, map.error().message());
    std::vector<DiscoveredService> services;
    services.reserve((**map).size());
    // The order follows the unordered map and is unspecified.
    for (const auto& [id, service] : **map)
        services.push_back(service);
    return services;
}

Result<void> ServiceRegistry::read_services(const std::function<void(const std::vector<const DiscoveredService*>&)>& read) const
{
    auto map = m_map->read();
    if (!map)
        return fail(LOCK_FAILED, map.error().message());
    std::vector<const DiscoveredService*> services;
    services.reserve((**map).size());
    for (const auto& [id, service] : **map)
        services.push_back(&service);
    read(services);
    return {};
}

Result<void> ServiceRegistry::clear()
{
    auto map = m_map->write();
    if (!map)
        return fail(LOCK_FAILED, map.error().message());
    (**map).clear();
    // Clearing raises the count even when the map was already empty.
    m_changes->fetch_add(1);
    return {};
}

std::uint64_t ServiceRegistry::change_count() const
{
    return m_changes->load();
}

bool ServiceRegistry::is_poisoned() const
{
    return m_map->is_poisoned();
}

}
