// Arbitrary datagrams through the daemon's packet check into a querier with
// small caps, as answers and as questions, at a few moments far apart:
// nothing may crash, the caps must hold and every query it asks for must encode.

#include "platform/mdnsd/packet.hpp"
#include "platform/mdnsd/querier.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace platform;
    using namespace std::chrono_literals;
    static const mdnsd::InterfaceInfo lan { 2, "eth0", { { 0xC0000201, 0xFFFFFF00 } }, {} };
    const auto source = net::IpAddress::v4(0xC0000207);
    auto message = mdnsd::accept_message(std::span(data, size), source, 5353, &lan);
    if (!message)
        return 0;

    const mdnsd::Limits limits { .max_instances = 4, .max_records = 16 };
    std::size_t events = 0;
    mdnsd::Querier querier(*dns::Name::from_text("_kiv._tcp.local"), [&](mdnsd::Event) { ++events; }, limits);
    auto t0 = mdnsd::Querier::Clock::time_point {} + 1000h;
    querier.start(t0);
    for (auto offset : { 0s, 1s, 3s, 5000s, 200000s }) {
        auto now = t0 + offset;
        // Its questions as well, whatever it is: asked about what it just filled in.
        if (message->is_response())
            querier.receive(*message, source, 2, now);
        querier.observe_query(*message, 2, now);
        for (const auto& query : querier.poll(now)) {
            if (!dns::encode(query))
                std::abort();
        }
        if (querier.cached_records() > limits.max_records || querier.instances() > limits.max_instances)
            std::abort();
        (void)querier.next_wakeup();
    }
    querier.stop();
    return 0;
}
