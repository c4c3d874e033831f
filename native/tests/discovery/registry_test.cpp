#include "service/registry.hpp"
#include "support/poison.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace velto_finder_lib;
using service::registry::DiscoveredService;
using service::registry::ServiceRegistry;

namespace {

DiscoveredService make(const std::string& id, std::uint16_t port = 1)
{
    DiscoveredService service(id, "", "");
    service.port = port;
    return service;
}

}

TEST(ServiceRegistry, AddReplacesRemoveAndClear)
{
    ServiceRegistry registry;
    auto shared = registry;
    EXPECT_TRUE(registry.list_all_services()->empty());
    EXPECT_TRUE(registry.add_service(make("a.", 1)));
    EXPECT_TRUE(shared.add_service(make("a.", 2)));
    auto all = registry.list_all_services();
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].port, 2);

    EXPECT_FALSE(*registry.remove_service("missing."));
    EXPECT_TRUE(*registry.remove_service("a."));
    EXPECT_TRUE(registry.clear());
    EXPECT_TRUE(registry.list_all_services()->empty());
}

TEST(ServiceRegistry, PoisonedLockFailsEveryOperationForGood)
{
    ServiceRegistry registry;
    ASSERT_TRUE(registry.add_service(make("a.")));
    velto_tests::poison(registry);
    const std::string text = "Failed to acquire services lock: poisoned lock: another task failed inside";
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(registry.add_service(make("b.")).error().message(), text);
        EXPECT_EQ(registry.remove_service("a.").error().message(), text);
        EXPECT_EQ(registry.list_all_services().error().message(), text);
        EXPECT_EQ(registry.clear().error().message(), text);
    }
}

TEST(ServiceRegistry, ConcurrentUseIsSafe)
{
    ServiceRegistry registry;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([registry, t]() mutable {
            for (int i = 0; i < 500; ++i) {
                auto id = std::to_string(i % 17) + ".";
                (void)registry.add_service(make(id, std::uint16_t(t)));
                (void)registry.list_all_services();
                if (i % 50 == 0)
                    (void)registry.clear();
                (void)registry.remove_service(id);
            }
        });
    }
    threads.clear();
    EXPECT_TRUE(registry.list_all_services());
}
