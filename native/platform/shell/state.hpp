#pragma once

// Values managed by type for the life of the process.

#include <cstdio>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace platform::shell {

class StateMap {
public:
    // False when a value of this type is already managed (the caller treats
    // that as fatal).
    template<typename T>
    bool manage(std::shared_ptr<T> value)
    {
        std::lock_guard lock(m_mutex);
        return m_values.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    template<typename T>
    std::shared_ptr<T> try_get() const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

}
