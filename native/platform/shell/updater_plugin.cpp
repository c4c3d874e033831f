// The plugin "updater": the page's check for an update of the application
// and its download and installation, as network work on the runtime.

#include "platform/log/log.hpp"
#include "platform/process/process.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/plugins.hpp"
#include "platform/updater/updater.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace platform::shell::plugins {

using json = nlohmann::json;
using runtime::Error;
using runtime::Failure;

namespace {

constexpr const char* TARGET = "platform::updater";
// Updates a page may still ask to install; older ones are forgotten.
constexpr std::size_t KEPT_UPDATES = 16;

std::string dump(const json& value)
{
    // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing while the reply is
    // built.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json event_json(const updater::DownloadEvent& event)
{
    switch (event.kind) {
    case updater::DownloadEvent::Kind::Started:
        return { { "event", "Started" },
            { "data", { { "contentLength", event.content_length ? json(*event.content_length) : json(nullptr) } } } };
    case updater::DownloadEvent::Kind::Progress:
        return { { "event", "Progress" }, { "data", { { "chunkLength", event.chunk_length } } } };
    case updater::DownloadEvent::Kind::Finished:
        break;
    }
    // Finished breaks out of the switch to this shared reply, which carries no data.
    return { { "event", "Finished" } };
}

// Runs blocking network work beside the runtime's tasks and replies from there.
template<typename Work>
void run_detached(App& app, const Resolver& resolver, Work work)
{
    // The resolver and the work are moved into the task; a std::exception thrown by the work still
    // answers the page, by rejecting the call with its message.
    app.runtime().spawn_blocking([resolver, work = std::move(work)]() mutable {
        try {
            work();
        } catch (const std::exception& e) {
            resolver.reject(std::string("the updater failed: ") + e.what());
        }
    }, "the updater");
}

// The updater's settings and the updates that checks have offered.
class UpdaterState {
public:
    explicit UpdaterState(updater::Settings settings)
        : m_settings(std::move(settings))
    {
    }

    const updater::Settings& settings() const { return m_settings; }

    std::uint64_t remember(updater::Update update)
    {
        std::lock_guard lock(m_mutex);
        // Each offer gets a new id; e.g. after ids 1 to 17 are remembered the first key, 1, is
        // erased, and a later install naming it is refused.
        auto rid = m_next++;
        m_updates.emplace(rid, std::move(update));
        while (m_updates.size() > KEPT_UPDATES)
            m_updates.erase(m_updates.begin());
        return rid;
    }

    std::optional<updater::Update> find(std::uint64_t rid)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_updates.find(rid);
        if (it == m_updates.end())
            return std::nullopt;
        // The update is copied out, so the install works on it outside the lock.
        return it->second;
    }

    // One installation at a time.
    bool begin_install()
    {
        std::lock_guard lock(m_mutex);
        // exchange sets the flag and returns its old value, so only a caller that finds it clear
        // gets true; end_install must follow each begun install.
        return !std::exchange(m_installing, true);
    }
    void end_install()
    {
        std::lock_guard lock(m_mutex);
        m_installing = false;
    }

private:
    const updater::Settings m_settings;
    std::mutex m_mutex;
    std::uint64_t m_next { 1 };
    std::map<std::uint64_t, updater::Update> m_updates;
    bool m_installing { false };
};

Result<void> manage_updater(App& app)
{
    // Parsing with exceptions off yields a discarded value on bad JSON, which is not an object, so
    // broken settings end in "no settings" instead of throwing.
    auto config = json::parse(app.context().plugins_json, nullptr, false);
    auto section = config.is_object() ? config.find("updater") : config.end();
    if (section == config.end() || !section->is_object())
        return Failure { Error("the updater has no settings") };
    auto endpoints = section->find("endpoints");
    auto pubkey = section->find("pubkey");
    // Only the first endpoint is used; it must be a string, and so must the public key.
    if (endpoints == section->end() || !endpoints->is_array() || endpoints->empty() || !endpoints->front().is_string()
        || pubkey == section->end() || !pubkey->is_string())
        return Failure { Error("the updater needs an endpoint and a public key") };
    // Resolved now: once an update is installed, the running file is no longer the installed one.
    auto launch = TRY(process::current_launch());
    updater::Settings settings;
    settings.endpoint = endpoints->front().get<std::string>();
    settings.pubkey = pubkey->get<std::string>();
    settings.current_version = app.context().identity.version;
    settings.platform = updater::this_platform();
    settings.target = launch.executable;
    // A second setup is refused instead of replacing the settings already held.
    if (!app.states().manage(std::make_shared<UpdaterState>(std::move(settings))))
        return Failure { Error("the updater is already set up") };
    return {};
}

// The updater's state, or the call refused when the plugin was not set up.
std::shared_ptr<UpdaterState> state_of(App& app, const Invoke& call)
{
    auto state = app.try_state<UpdaterState>();
    // The rejection is sent here, so callers only return on null.
    if (!state)
        call.resolver.reject("plugin updater not found");
    return state;
}

void check(App& app, Invoke& call)
{
    auto state = state_of(app, call);
    if (!state)
        return;
    // state is captured by shared pointer, so the task keeps it alive while the network work runs.
    run_detached(app, call.resolver, [state, resolver = call.resolver] {
        auto update = updater::check(state->settings());
        if (!update) {
            log::warn(TARGET, "{}", update.error().message());
            return resolver.reject(update.error().message());
        }
        // A check that offers no update is answered with null.
        if (!*update)
            return resolver.resolve("null");
        const auto& offered = **update;
        // rid is what the page passes to download_and_install to install this offer.
        json out { { "rid", state->remember(offered) }, { "currentVersion", offered.current_version },
            { "version", offered.version }, { "date", offered.date ? json(*offered.date) : json(nullptr) },
            { "body", offered.body } };
        resolver.resolve(dump(out));
    });
}

void download_and_install(App& app, Invoke& call)
{
    auto state = state_of(app, call);
    if (!state)
        return;
    auto rid = id_arg(arguments(call), "rid");
    if (!rid)
        return call.resolver.reject(invalid_argument_text(call.command, "rid", "expected a number"));
    auto channel = required_channel(call, "onEvent");
    if (!channel)
        return call.resolver.reject(channel.error().message());
    auto update = state->find(*rid);
    if (!update)
        return call.resolver.reject("Cannot install the update: it is not offered any more; check for updates again");
    // Checked after the other refusals, so a call refused above never leaves the flag set.
    if (!state->begin_install())
        return call.resolver.reject("Cannot install the update: another installation is under way");
    run_detached(app, call.resolver, [state, update = std::move(*update), channel = *channel, resolver = call.resolver] {
        auto done = updater::download_and_install(state->settings(), update,
            [&](const updater::DownloadEvent& event) { channel->send(dump(event_json(event))); });
        // The flag is cleared before replying, on success or failure, so the page may start
        // another install as soon as it hears the result.
        state->end_install();
        if (!done) {
            log::warn(TARGET, "{}", done.error().message());
            return resolver.reject(done.error().message());
        }
        resolver.resolve("null");
    });
}

}

Plugin updater()
{
    Plugin plugin;
    plugin.name = "updater";
    plugin.setup = manage_updater;
    // not_supported("download") registers that operation name as unsupported next to the two
    // served operations.
    plugin.operations = { { "check", check }, { "download_and_install", download_and_install }, not_supported("download") };
    return plugin;
}

}
