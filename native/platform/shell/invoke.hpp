#pragma once

// One page call as its handler receives it, its single-use reply, and the
// decoding of its arguments: strict readers with the shell's error texts for
// the native commands, lenient ones for the shell's operations.

#include "platform/runtime/result.hpp"
#include "platform/shell/emitter.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::shell {

class App;

// Replies to one call exactly once; later replies are dropped. Copies share
// the reply. Safe to use from any thread.
class Resolver {
public:
    // ok: `payload` is JSON text of the value; otherwise the error text.
    using Sink = std::function<void(bool ok, std::string payload)>;

    explicit Resolver(Sink sink);

    void resolve(std::string value_json) const;
    void reject(std::string text) const;
    bool replied() const;

private:
    struct State {
        Sink sink;
        std::atomic<bool> used { false };
    };
    std::shared_ptr<State> m_state;
};

struct Invoke {
    std::string command;
    // The argument object; null when the page sent raw bytes.
    std::shared_ptr<const nlohmann::json> body;
    std::string window_label;
    Resolver resolver;
    // Opens the page channel with the given id in the calling page.
    std::function<std::shared_ptr<Channel>(std::uint64_t id)> open_channel;
};

// Takes one call and replies to it through its resolver, at once or later.
using CallHandler = std::function<void(App&, Invoke&)>;

// Resolves with `to_json(value)` (JSON text) or rejects with the error's text.
template<typename T, typename E, typename ToJson>
void reply(const Resolver& resolver, const runtime::Result<T, E>& result, ToJson&& to_json)
{
    if (!result)
        return resolver.reject(result.error().message());
    resolver.resolve(to_json(*result));
}

// Resolves with null or rejects with the error's text.
template<typename E>
void reply(const Resolver& resolver, const runtime::Result<void, E>& result)
{
    if (!result)
        return resolver.reject(result.error().message());
    resolver.resolve("null");
}

std::string command_not_found_text(std::string_view command);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);
std::string state_not_managed_text(std::string_view command, std::string_view key);

runtime::Result<bool> required_bool(const Invoke&, std::string_view key);
runtime::Result<std::string> required_string(const Invoke&, std::string_view key);
runtime::Result<std::optional<std::string>> optional_string(const Invoke&, std::string_view key);
runtime::Result<std::shared_ptr<Channel>> required_channel(const Invoke&, std::string_view key);

// The argument object, empty when the page sent raw bytes.
const nlohmann::json& arguments(const Invoke&);
// Lenient readers: a missing key or a value of another type gives the fallback.
std::optional<std::string> text_arg(const nlohmann::json& args, std::string_view key);
std::optional<double> number_arg(const nlohmann::json& args, std::string_view key);
bool flag_arg(const nlohmann::json& args, std::string_view key, bool fallback);
std::optional<std::uint64_t> id_arg(const nlohmann::json& args, std::string_view key);
// The id of a channel reference.
std::optional<std::uint64_t> channel_arg(const nlohmann::json& args, std::string_view key);

// The page's form of a channel reference: {"__channel__": <id>}.
inline constexpr const char* CHANNEL_KEY = "__channel__";

}
