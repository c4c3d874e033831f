// The plugin "http": the page's HTTP client as shell operations:
//   fetch {url, method?, headers?: {name: value}}  -> rid; checks, sends nothing
//   fetch_send {rid}        -> {status, url, headers} once the whole answer is in
//   fetch_read_body {rid}   -> the body as text; the request is done
//   fetch_cancel {rid}, fetch_cancel_body {rid} -> null; ends the request at any stage
// A rid belongs to the window that made it.

#include "platform/http/client.hpp"
#include "platform/shell/ipc.hpp"
#include "platform/shell/plugins.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

namespace platform::shell::plugins {

using json = nlohmann::json;
using runtime::Error;
using runtime::Failure;

namespace {

using Clock = std::chrono::steady_clock;

// Requests a page opened and then left (a reload) are dropped after this long.
constexpr auto UNCLAIMED_LIFETIME = std::chrono::seconds(60);
constexpr std::size_t MAX_OPEN_PER_WINDOW = 32;

enum class Stage {
    Ready,
    Sending,
    Received,
};

struct Slot {
    std::string owner;
    http::Request request;
    Stage stage { Stage::Ready };
    std::uint64_t transfer { 0 };
    std::string body;
    Clock::time_point touched { Clock::now() };
};

Result<http::Request> request_of(const Invoke& call)
{
    auto url = TRY(required_string(call, "url"));
    auto method = TRY(optional_string(call, "method"));
    http::Request request { method.value_or("GET"), std::move(url), {} };
    auto headers = call.body->find("headers");
    if (headers == call.body->end() || headers->is_null())
        return request;
    if (!headers->is_object())
        return Failure { Error(invalid_argument_text(call.command, "headers", "expected an object of strings")) };
    for (const auto& [name, value] : headers->items()) {
        if (!value.is_string())
            return Failure { Error(invalid_argument_text(call.command, "headers", "expected an object of strings")) };
        request.headers.emplace_back(name, value.get<std::string>());
    }
    return request;
}

std::string head_json(const http::Response& response)
{
    json head { { "status", response.status }, { "url", response.url }, { "headers", response.headers } };
    return head.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The requests of every page, and the client that runs them.
class HttpRequests {
public:
    explicit HttpRequests(http::Options options)
        : m_client(std::move(options))
    {
    }

    void fetch(const Invoke& call)
    {
        auto request = request_of(call);
        if (!request)
            return call.resolver.reject(request.error().message());
        auto checked = http::check_request(std::move(*request), m_client.options().allow);
        if (!checked)
            return call.resolver.reject(checked.error().message());
        std::uint64_t rid = 0;
        {
            std::lock_guard lock(m_mutex);
            drop_unclaimed();
            auto open = std::count_if(m_slots.begin(), m_slots.end(),
                [&](const auto& entry) { return entry.second.owner == call.window_label; });
            if (std::size_t(open) >= MAX_OPEN_PER_WINDOW)
                return call.resolver.reject(fmt::format("too many requests open: at most {} per window", MAX_OPEN_PER_WINDOW));
            rid = m_next++;
            m_slots.emplace(rid, Slot { call.window_label, std::move(*checked) });
        }
        call.resolver.resolve(std::to_string(rid));
    }

    void send(const Invoke& call, std::uint64_t rid)
    {
        std::unique_lock lock(m_mutex);
        auto* slot = find(call, rid);
        if (!slot)
            return call.resolver.reject("request not found");
        if (slot->stage != Stage::Ready)
            return call.resolver.reject("the request has been sent already");
        slot->stage = Stage::Sending;
        // The client never calls back from inside start(), so holding the lock is safe.
        auto transfer = m_client.start(slot->request, [this, rid, resolver = call.resolver](runtime::Result<http::Response> result) {
            received(rid, resolver, std::move(result));
        });
        if (!transfer) {
            m_slots.erase(rid);
            lock.unlock();
            return call.resolver.reject(transfer.error().message());
        }
        slot->transfer = *transfer;
    }

    void read_body(const Invoke& call, std::uint64_t rid)
    {
        std::unique_lock lock(m_mutex);
        auto* slot = find(call, rid);
        if (!slot)
            return call.resolver.reject("request not found");
        if (slot->stage != Stage::Received)
            return call.resolver.reject("the response has not arrived yet");
        auto body = std::move(slot->body);
        m_slots.erase(rid);
        lock.unlock();
        call.resolver.resolve(ipc::json_string(body));
    }

    // A request being sent ends through its completion, which rejects the send.
    void release(const Invoke& call, std::uint64_t rid)
    {
        std::unique_lock lock(m_mutex);
        if (auto* slot = find(call, rid)) {
            if (slot->stage == Stage::Sending)
                m_client.cancel(slot->transfer);
            else
                m_slots.erase(rid);
        }
        lock.unlock();
        call.resolver.resolve("null");
    }

private:
    Slot* find(const Invoke& call, std::uint64_t rid)
    {
        auto it = m_slots.find(rid);
        if (it == m_slots.end() || it->second.owner != call.window_label)
            return nullptr;
        return &it->second;
    }

    void drop_unclaimed()
    {
        auto now = Clock::now();
        std::erase_if(m_slots, [&](const auto& entry) {
            return entry.second.stage != Stage::Sending && now - entry.second.touched > UNCLAIMED_LIFETIME;
        });
    }

    void received(std::uint64_t rid, const Resolver& resolver, runtime::Result<http::Response> result)
    {
        std::unique_lock lock(m_mutex);
        auto it = m_slots.find(rid);
        if (!result || it == m_slots.end()) {
            if (it != m_slots.end())
                m_slots.erase(it);
            lock.unlock();
            return resolver.reject(result ? std::string(http::CANCELLED_TEXT) : result.error().message());
        }
        it->second.stage = Stage::Received;
        it->second.body = std::move(result->body);
        it->second.touched = Clock::now();
        lock.unlock();
        resolver.resolve(head_json(*result));
    }

    std::mutex m_mutex;
    std::map<std::uint64_t, Slot> m_slots;
    std::uint64_t m_next { 1 };
    // Last, so that it goes first: its thread ends before the slots do.
    http::Client m_client;
};

// The requests, or the call refused when the plugin was not set up.
std::shared_ptr<HttpRequests> requests_of(App& app, const Invoke& call)
{
    auto requests = app.try_state<HttpRequests>();
    if (!requests)
        call.resolver.reject("plugin http not found");
    return requests;
}

// An operation on the request the call names by "rid".
template<typename Operation>
CallHandler on_request(Operation operation)
{
    return [operation](App& app, Invoke& call) {
        auto requests = requests_of(app, call);
        if (!requests)
            return;
        auto rid = id_arg(arguments(call), "rid");
        if (!rid)
            return call.resolver.reject(invalid_argument_text(call.command, "rid", "expected a request id"));
        ((*requests).*operation)(call, *rid);
    };
}

}

Plugin http(std::optional<http::Options> fixed)
{
    Plugin plugin;
    plugin.name = "http";
    plugin.setup = [fixed](App& app) -> Result<void> {
        auto options = fixed.value_or(http::Options {});
        if (!fixed)
            options.allow = app.context().grant.http_allow;
        app.manage(std::make_shared<HttpRequests>(std::move(options)));
        return {};
    };
    plugin.operations = {
        { "fetch", [](App& app, Invoke& call) {
             if (auto requests = requests_of(app, call))
                 requests->fetch(call);
         } },
        { "fetch_send", on_request(&HttpRequests::send) },
        { "fetch_read_body", on_request(&HttpRequests::read_body) },
        { "fetch_cancel", on_request(&HttpRequests::release) },
        { "fetch_cancel_body", on_request(&HttpRequests::release) },
    };
    return plugin;
}

}
