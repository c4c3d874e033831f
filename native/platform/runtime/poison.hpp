#pragma once

// Locks that remember a failure inside their critical section. C++ mutexes have
// no such notion; a guard notices an exception unwinding through it and marks
// the lock poisoned for the rest of the run, so later callers get an error
// instead of reading half-changed state.

#include "result.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace platform::runtime {

inline constexpr const char* POISONED_LOCK_TEXT = "poisoned lock: another task failed inside";

class PoisonFlag {
public:
    bool is_set() const { return m_poisoned.load(std::memory_order_acquire); }
    void set() { m_poisoned.store(true, std::memory_order_release); }

private:
    std::atomic<bool> m_poisoned { false };
};

// Marks the flag when destroyed by stack unwinding.
class PoisonOnUnwind {
public:
    explicit PoisonOnUnwind(PoisonFlag& flag)
        : m_flag(&flag)
        , m_exceptions(std::uncaught_exceptions())
    {
    }
    PoisonOnUnwind(PoisonOnUnwind&& other) noexcept
        : m_flag(std::exchange(other.m_flag, nullptr))
        , m_exceptions(other.m_exceptions)
    {
    }
    PoisonOnUnwind(const PoisonOnUnwind&) = delete;
    PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;
    PoisonOnUnwind& operator=(PoisonOnUnwind&&) = delete;
    ~PoisonOnUnwind()
    {
        if (m_flag && std::uncaught_exceptions() > m_exceptions)
            m_flag->set();
    }

private:
    PoisonFlag* m_flag;
    int m_exceptions;
};

// An exclusive lock around a value.
template<typename T>
class PoisonMutex {
public:
    class Guard {
    public:
        T& operator*() { return *m_value; }
        T* operator->() { return m_value; }

    private:
        friend class PoisonMutex;
        Guard(std::unique_lock<std::mutex> lock, T& value, PoisonFlag& flag)
            : m_lock(std::move(lock))
            , m_value(&value)
            , m_poison(flag)
        {
        }
        // Declared after the lock so it runs first: the mark is set while still held.
        std::unique_lock<std::mutex> m_lock;
        T* m_value;
        PoisonOnUnwind m_poison;
    };

    PoisonMutex() = default;
    explicit PoisonMutex(T value)
        : m_value(std::move(value))
    {
    }

    Result<Guard> lock()
    {
        std::unique_lock lock(m_mutex);
        if (m_flag.is_set())
            return Failure { Error(POISONED_LOCK_TEXT) };
        return Guard(std::move(lock), m_value, m_flag);
    }

    bool is_poisoned() const { return m_flag.is_set(); }

private:
    std::mutex m_mutex;
    PoisonFlag m_flag;
    T m_value {};
};

// A reader/writer lock around a value. Only a failure on the writer side poisons it.
template<typename T>
class PoisonSharedMutex {
public:
    class WriteGuard {
    public:
        T& operator*() { return *m_value; }
        T* operator->() { return m_value; }

    private:
        friend class PoisonSharedMutex;
        WriteGuard(std::unique_lock<std::shared_mutex> lock, T& value, PoisonFlag& flag)
            : m_lock(std::move(lock))
            , m_value(&value)
            , m_poison(flag)
        {
        }
        std::unique_lock<std::shared_mutex> m_lock;
        T* m_value;
        PoisonOnUnwind m_poison;
    };

    class ReadGuard {
    public:
        const T& operator*() const { return *m_value; }
        const T* operator->() const { return m_value; }

    private:
        friend class PoisonSharedMutex;
        ReadGuard(std::shared_lock<std::shared_mutex> lock, const T& value)
            : m_lock(std::move(lock))
            , m_value(&value)
        {
        }
        std::shared_lock<std::shared_mutex> m_lock;
        const T* m_value;
    };

    Result<WriteGuard> write()
    {
        std::unique_lock lock(m_mutex);
        if (m_flag.is_set())
            return Failure { Error(POISONED_LOCK_TEXT) };
        return WriteGuard(std::move(lock), m_value, m_flag);
    }

    Result<ReadGuard> read() const
    {
        std::shared_lock lock(m_mutex);
        if (m_flag.is_set())
            return Failure { Error(POISONED_LOCK_TEXT) };
        return ReadGuard(std::move(lock), m_value);
    }

    bool is_poisoned() const { return m_flag.is_set(); }

private:
    mutable std::shared_mutex m_mutex;
    PoisonFlag m_flag;
    T m_value {};
};

}
