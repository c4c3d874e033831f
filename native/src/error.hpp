#pragma once

#include "platform/runtime/result.hpp"

#include <string>
#include <utility>

namespace velto_finder_lib::error {

// The application's one error type: a message shown unchanged.
class AppError {
public:
    explicit AppError(std::string message)
        : m_message(std::move(message))
    {
    }
    // Platform layers fail with their own plain error; its text carries over.
    AppError(platform::runtime::Error error)
        : m_message(error.message())
    {
    }

    const std::string& message() const { return m_message; }
    const std::string& to_string() const { return m_message; }
    bool operator==(const AppError&) const = default;

private:
    std::string m_message;
};

}

namespace velto_finder_lib {

using error::AppError;
using platform::runtime::Failure;

template<typename T>
using Result = platform::runtime::Result<T, AppError>;

// "{what}: {cause}", the way every discovery failure reads.
inline Failure<AppError> fail(std::string_view what, std::string_view cause)
{
    std::string text(what);
    text += ": ";
    text += cause;
    return Failure { AppError(std::move(text)) };
}

}
