#pragma once

// Page calls for tests: the arguments as JSON text (or raw bytes), the reply
// recorded and awaitable.

#include "platform/shell/invoke.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace velto_tests {

struct Reply {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<bool> ok;
    std::string payload;
    int count { 0 };

    // Waits up to 5 s; false if no reply came.
    bool wait()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return ok.has_value(); });
    }
};

struct Call {
    std::shared_ptr<Reply> reply;
    platform::shell::Invoke invoke;
};

// `args` is JSON text; std::nullopt sends raw bytes instead.
inline Call make_call(std::string command, std::optional<std::string> args = "{}", std::string label = "main")
{
    auto reply = std::make_shared<Reply>();
    std::shared_ptr<const nlohmann::json> body;
    if (args)
        body = std::make_shared<const nlohmann::json>(nlohmann::json::parse(*args));
    return Call { reply, platform::shell::Invoke { std::move(command), std::move(body), std::move(label),
        platform::shell::Resolver([reply](bool ok, std::string payload) {
            std::lock_guard lock(reply->mutex);
            reply->ok = ok;
            reply->payload = std::move(payload);
            ++reply->count;
            reply->changed.notify_all();
        }),
        {} } };
}

}
