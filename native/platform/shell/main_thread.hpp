#pragma once

// GTK's main thread: every GTK and WebKit call runs there. Work from other
// threads is posted to it, or run there and waited for within a bound.

#include "platform/runtime/result.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform::shell::main_thread {

// Makes the calling thread the main thread; once, before the event loop exists.
void claim();
bool is_current();

// Runs `work` on the main thread later, after `delay`; an exception it throws is logged.
void post(std::function<void()> work, std::chrono::milliseconds delay = {});

// Runs `work` on the main thread and waits for it; false if it had not run
// within the bound (it may still run later).
bool run_and_wait(std::function<void()> work);

// Runs `work` on the main thread (at once when already there) and answers its result.
template<typename T>
runtime::Result<T> call(std::function<runtime::Result<T>()> work)
{
    if (is_current())
        return work();
    auto result = std::make_shared<std::optional<runtime::Result<T>>>();
    if (!run_and_wait([result, work = std::move(work)] { result->emplace(work()); }))
        return runtime::Failure { runtime::Error("the main thread did not answer in time") };
    if (!*result)
        return runtime::Failure { runtime::Error("main-thread work failed") };
    return std::move(**result);
}

}
