/*
 * Serves the opener group. opener_operation reads "url" strictly from the call body, and
 * open_url_in_scope checks the grant's opener scope before handing the address to
 * opener::open_url. The call is answered with null, the refusal text or the opener's error.
 */
#include "platform/opener/opener.hpp"
#include "platform/shell/ipc.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace platform::shell::ipc {

using runtime::Error;
using runtime::Failure;

void open_url_in_scope(const PermissionGrant& grant, const std::string& url, std::function<void(Result<void>)> done)
{
    // A refusal reaches done at once, on the calling thread, with the URL in its text; an empty
    // done is skipped.
    if (!opener_url_allowed(grant, url)) {
        if (done)
            done(Failure { Error(fmt::format("opening {} is not allowed", url)) });
        return;
    }
    opener::open_url(url, [done = std::move(done)](Result<void> result) {
        if (done)
            done(std::move(result));
    });
}

void opener_operation(Ops& ops, Invoke& call, std::string_view operation)
{
    if (operation != "open_url")
        return call.resolver.reject(not_supported_text("opener", operation));
    // A raw-bytes or non-object body reads as an empty object, so the missing-url refusal applies.
    const auto& args = call.body && call.body->is_object() ? *call.body : nlohmann::json::object();
    auto url = args.find("url");
    if (url == args.end() || !url->is_string())
        return call.resolver.reject(invalid_argument_text(call.command, "url", "expected a string"));
    open_url_in_scope(ops.app().context().grant, url->get<std::string>(), [resolver = call.resolver](Result<void> result) {
        if (!result)
            return resolver.reject(result.error().message());
        resolver.resolve("null");
    });
}

}
