#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

namespace platform::runtime {

// The plain error of the platform layers: one message, shown unchanged.
class Error {
public:
    explicit Error(std::string message)
        : m_message(std::move(message))
    {
    }

    const std::string& message() const { return m_message; }
    bool operator==(const Error&) const = default;

private:
    std::string m_message;
};

// Wraps an error so that a Result can be built from it without ambiguity.
template<typename E>
struct Failure {
    E error;
};

template<typename E>
Failure(E) -> Failure<E>;

template<typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_storage(std::in_place_index<0>, std::move(value))
    {
    }

    template<typename F>
        requires std::is_constructible_v<E, F&&>
    Result(Failure<F> failure)
        : m_storage(std::in_place_index<1>, E(std::move(failure.error)))
    {
    }

    bool has_value() const { return m_storage.index() == 0; }
    bool is_error() const { return !has_value(); }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(m_storage); }
    const T& value() const& { return std::get<0>(m_storage); }
    T&& value() && { return std::get<0>(std::move(m_storage)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    const E& error() const { return std::get<1>(m_storage); }
    E&& release_error() && { return std::get<1>(std::move(m_storage)); }
    T release_value() && { return std::get<0>(std::move(m_storage)); }

    T value_or(T fallback) const&
    {
        return has_value() ? value() : std::move(fallback);
    }

private:
    std::variant<T, E> m_storage;
};

template<typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;

    template<typename F>
        requires std::is_constructible_v<E, F&&>
    Result(Failure<F> failure)
        : m_error(E(std::move(failure.error)))
        , m_failed(true)
    {
    }

    bool has_value() const { return !m_failed; }
    bool is_error() const { return m_failed; }
    explicit operator bool() const { return has_value(); }

    const E& error() const { return *m_error; }
    E&& release_error() && { return std::move(*m_error); }
    void release_value() && { }

private:
    std::optional<E> m_error;
    bool m_failed { false };
};

}

// The value of a Result, or an early return of its error from the enclosing
// function (whose Result must take that error):
//
//     auto file = TRY(open(path));   // instead of: if (!file) return Failure { file.error() };
//     TRY(file->write(text));        // a Result<void> gives nothing
//
// It moves the value (or error) out of the expression's Result and uses a
// statement expression (GCC, Clang); not for coroutines, which co_return.
#define TRY(expression)                                                                          \
    ({                                                                                           \
        auto&& velto_try_result = (expression);                                                  \
        if (velto_try_result.is_error())                                                         \
            return ::platform::runtime::Failure { std::move(velto_try_result).release_error() }; \
        std::move(velto_try_result).release_value();                                             \
    })
