#pragma once

#include "platform/runtime/result.hpp"

#include <string>
#include <string_view>

namespace velto_finder_lib::error {

// The application's one error type: a message shown unchanged. It is the
// platform layers' error, so their failures carry over as they are.
using AppError = platform::runtime::Error;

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
