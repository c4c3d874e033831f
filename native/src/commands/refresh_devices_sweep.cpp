#include "commands/refresh_devices.hpp"

#include <chrono>
#include <string>

namespace velto_finder_lib::commands::refresh_devices {

using namespace std::chrono_literals;

asio::awaitable<void> sweep(std::shared_ptr<platform::shell::Emitter> emitter, std::vector<Ipv4Range> ranges,
    ServiceRegistry registry, DiscoveryGeneration generation, std::uint64_t own_generation, mdns::unicast::QueryFn query)
{
    if (!query)
        query = mdns::unicast::unicast_query();
    auto superseded = [own_generation] {
        platform::log::info(LOG_TARGET, "Sweep of generation {} superseded; dropping its results", own_generation);
    };
    // Every record and event goes through the generation's gate, so none of
    // them reaches the registry or the page once a newer reset has begun: a
    // task that first runs after a newer refresh does not even announce itself.
    bool started = generation.if_current(own_generation, [&] {
        platform::log::info(LOG_TARGET, "Sweeping {} by unicast; no local interface reaches them", format_ranges(ranges));
        emitter->emit("scan-started", "null");
    });
    if (!started) {
        superseded();
        co_return;
    }

    std::uint32_t found = 0;
    auto is_obsolete = [generation, own_generation] { return generation.current() != own_generation; };
    auto sink = [&](mdns::unicast::ScanEvent event) {
        generation.if_current(own_generation, [&] {
            if (auto* answer = std::get_if<mdns::unicast::Found>(&event)) {
                // An answer from a loopback, multicast or broadcast address lists no device.
                if (auto note = models::service::drop_non_device_addresses(answer->service))
                    platform::log::debug(LOG_TARGET, "{}", *note);
                if (answer->service.addresses.empty())
                    return;
                ++found;
                auto added = registry.add_service(std::move(answer->service));
                if (!added)
                    platform::log::warn(LOG_TARGET, "Failed to record swept service: {}", added.error().message());
                return;
            }
            auto progress = std::get<mdns::unicast::Progress>(event);
            emitter->emit("scan-progress", ScanProgress { progress.done, progress.total }.to_json());
        });
    };
    co_await mdns::unicast::scan_ranges(ranges, { 1000ms, 500ms, 128, 2 }, is_obsolete, sink, std::move(query));

    bool finished = generation.if_current(own_generation, [&] {
        platform::log::info(LOG_TARGET, "Sweep of {} found {} device(s)", format_ranges(ranges), found);
        emitter->emit("scan-finished", std::to_string(found));
    });
    if (!finished)
        superseded();
}

}
