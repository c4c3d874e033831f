/*
 * Leaves a lock poisoned the way a task that failed while holding it would: each template takes
 * the lock, throws while the guard is alive and swallows the exception. The TestSeam structs reach
 * the m_map and m_value members of ServiceRegistry and ScanRange, and the overloads at the end let
 * tests poison those objects directly.
 */
#pragma once

// Poisoned locks for tests: a failure inside the critical section, the way a
// crashing task would leave it.

#include "commands/refresh_devices.hpp"
#include "platform/runtime/poison.hpp"
#include "service/registry.hpp"

#include <stdexcept>

namespace velto_tests {

template<typename T>
void poison(platform::runtime::PoisonMutex<T>& lock)
{
    try {
        // The guard is still alive when the exception leaves the try block, so it is destroyed
        // during unwinding.
        auto guard = lock.lock();
        throw std::runtime_error("poisoned on purpose");
    } catch (const std::runtime_error&) {
    }
}

template<typename T>
void poison(platform::runtime::PoisonSharedMutex<T>& lock)
{
    try {
        // Takes the write side, the only side held here during the throw.
        auto guard = lock.write();
        throw std::runtime_error("poisoned on purpose");
    } catch (const std::runtime_error&) {
    }
}

}

namespace velto_finder_lib::service::registry {

struct TestSeam {
    // Dereferences m_map to reach the lock itself before poisoning it.
    static void poison(ServiceRegistry& registry) { velto_tests::poison(*registry.m_map); }
};

}

namespace velto_finder_lib::commands::refresh_devices {

struct TestSeam {
    // Dereferences m_value in the same way to reach the range's lock.
    static void poison(ScanRange& range) { velto_tests::poison(*range.m_value); }
};

}

namespace velto_tests {

inline void poison(velto_finder_lib::service::registry::ServiceRegistry& registry)
{
    velto_finder_lib::service::registry::TestSeam::poison(registry);
}

inline void poison(velto_finder_lib::commands::refresh_devices::ScanRange& range)
{
    velto_finder_lib::commands::refresh_devices::TestSeam::poison(range);
}

}
