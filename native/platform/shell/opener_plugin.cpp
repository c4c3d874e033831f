// The plugin "opener": addresses opened with the user's default handler,
// within the opener scope of the permission grant.

#include "platform/opener/opener.hpp"
#include "platform/shell/plugins.hpp"

#include <fmt/format.h>

namespace platform::shell::plugins {

using runtime::Error;
using runtime::Failure;

namespace {

void open_url(App& app, Invoke& call)
{
    // The lenient reader: a missing or non-string "url" gives no value and the invalid-argument
    // refusal.
    auto url = text_arg(arguments(call), "url");
    if (!url)
        return call.resolver.reject(invalid_argument_text(call.command, "url", "expected a string"));
    // reply answers null on success or the error's text.
    open_url_in_scope(app.context().grant, *url, [resolver = call.resolver](Result<void> result) { reply(resolver, result); });
}

}

void open_url_in_scope(const PermissionGrant& grant, const std::string& url, std::function<void(Result<void>)> done)
{
    // A refused address is reported to done at once; opening runs only for addresses within the
    // opener scope.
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

Plugin opener()
{
    Plugin plugin;
    plugin.name = "opener";
    // reveal_item_in_dir is listed with an empty handler, so calls get the not-supported text
    // instead of being unknown.
    plugin.operations = { { "open_url", open_url }, not_supported("reveal_item_in_dir") };
    return plugin;
}

}
