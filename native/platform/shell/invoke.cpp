/*
 * Gives each shell call its reply and its arguments: a Resolver passes at most one answer to its
 * sink, helpers format the error texts that operations reject with, and readers pull typed values
 * out of the call's JSON body. The required_ and optional_ readers fail with an "invalid args"
 * text when the body is not an object or a value has the wrong type. The *_arg readers take any
 * JSON object and return nothing or a fallback instead of failing, and arguments() gives them an
 * empty object when the body is missing or not an object.
 */
#include "platform/shell/invoke.hpp"
#include "platform/shell/name_text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace platform::shell {

using runtime::Error;
using runtime::Failure;

Resolver::Resolver(Sink sink)
    : m_state(std::make_shared<State>())
{
    m_state->sink = std::move(sink);
}

void Resolver::resolve(std::string value_json) const
{
    // exchange sets the flag and returns its old value, so only the first resolve or reject
    // reaches the sink; any later call, such as a reject after a resolve, is silently dropped.
    if (m_state->used.exchange(true))
        return;
    // With no sink the call still counts as answered, so replied() turns true.
    if (m_state->sink)
        m_state->sink(true, std::move(value_json));
}

void Resolver::reject(std::string text) const
{
    if (m_state->used.exchange(true))
        return;
    if (m_state->sink)
        m_state->sink(false, std::move(text));
}

bool Resolver::replied() const
{
    return m_state->used.load();
}

std::string command_not_found_text(std::string_view command)
{
    return fmt::format("command {} not found", name_text(command));
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason)
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string state_not_managed_text(std::string_view command, std::string_view key)
{
    return fmt::format("state not managed for field `{}` on command `{}`", key, command);
}

namespace {

// The value under `key`, or a failure when the call carries no argument object.
runtime::Result<const nlohmann::json*> lookup(const Invoke& call, std::string_view key)
{
    if (!call.body || !call.body->is_object())
        return Failure { Error(invalid_argument_text(call.command, key, "arguments are not a JSON object")) };
    auto it = call.body->find(key);
    // A missing key is not an error here: the null pointer lets required fail and optional_string
    // return empty.
    if (it == call.body->end())
        return static_cast<const nlohmann::json*>(nullptr);
    return &*it;
}

// The value under `key`, which must be there.
runtime::Result<const nlohmann::json*> required(const Invoke& call, std::string_view key)
{
    auto value = TRY(lookup(call, key));
    if (!value)
        return Failure { Error(invalid_argument_text(call.command, key, fmt::format("missing required key {}", key))) };
    return value;
}

}

runtime::Result<bool> required_bool(const Invoke& call, std::string_view key)
{
    auto value = TRY(required(call, key));
    if (!value->is_boolean())
        return Failure { Error(invalid_argument_text(call.command, key, "expected a boolean")) };
    return value->get<bool>();
}

runtime::Result<std::string> required_string(const Invoke& call, std::string_view key)
{
    auto value = TRY(required(call, key));
    if (!value->is_string())
        return Failure { Error(invalid_argument_text(call.command, key, "expected a string")) };
    return value->get<std::string>();
}

runtime::Result<std::optional<std::string>> optional_string(const Invoke& call, std::string_view key)
{
    auto value = TRY(lookup(call, key));
    // An explicit JSON null counts as absent, so {"method": null} gives no value.
    if (!value || value->is_null())
        return std::optional<std::string> {};
    if (!value->is_string())
        return Failure { Error(invalid_argument_text(call.command, key, "expected a string or null")) };
    return std::optional<std::string>(value->get<std::string>());
}

runtime::Result<std::shared_ptr<Channel>> required_channel(const Invoke& call, std::string_view key)
{
    // Only the presence check matters here. A wrong value is caught next as "expected a channel":
    // a non-object, no unsigned id under CHANNEL_KEY, no open_channel, or a null channel from it.
    TRY(required(call, key));
    auto id = channel_arg(*call.body, key);
    auto channel = id && call.open_channel ? call.open_channel(*id) : nullptr;
    if (!channel)
        return Failure { Error(invalid_argument_text(call.command, key, "expected a channel")) };
    return channel;
}

const nlohmann::json& arguments(const Invoke& call)
{
    // Static, so the returned reference stays valid after this function returns.
    static const nlohmann::json empty = nlohmann::json::object();
    return call.body && call.body->is_object() ? *call.body : empty;
}

std::optional<std::string> text_arg(const nlohmann::json& args, std::string_view key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> number_arg(const nlohmann::json& args, std::string_view key)
{
    auto it = args.find(key);
    // Any JSON number passes, integers included, and get<double> converts it.
    if (it == args.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

bool flag_arg(const nlohmann::json& args, std::string_view key, bool fallback)
{
    auto it = args.find(key);
    // A present value of another type, such as the string "true", also gives the fallback.
    return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::optional<std::uint64_t> id_arg(const nlohmann::json& args, std::string_view key)
{
    auto it = args.find(key);
    // Only unsigned integers pass, so -1 or 3.0 give nothing, and an http "rid" must be sent as a
    // non-negative integer.
    if (it == args.end() || !it->is_number_unsigned())
        return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<std::uint64_t> channel_arg(const nlohmann::json& args, std::string_view key)
{
    auto it = args.find(key);
    if (it == args.end() || !it->is_object())
        return std::nullopt;
    return id_arg(*it, CHANNEL_KEY);
}

}
