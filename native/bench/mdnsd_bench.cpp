// Packets per second that the mDNS daemon's receive path handles on one core
// with 1024 instances cached: each datagram is checked and decoded, handed to
// the querier, and the querier polled, as the daemon does for a datagram that
// comes alone. The floor is decoding the same datagrams and nothing else.
//
//   mdnsd_bench [SECONDS_PER_CASE]

#include "platform/dns/message.hpp"
#include "platform/mdnsd/packet.hpp"
#include "platform/mdnsd/querier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace platform;
using namespace std::chrono;

namespace {

// The number of instances the querier holds before timing starts; main refuses to go on unless
// exactly this many are cached.
constexpr std::size_t CACHED = 1024;
constexpr std::uint32_t IF = 2;
// 198.18.0.0/15: room for a source address per cached device.
constexpr std::uint32_t NETWORK = (198u << 24) | (18u << 16);

// Dereferences the parse result, so only texts known to be valid names are passed.
dns::Name name(const std::string& text)
{
    return *dns::Name::from_text(text);
}

struct Datagram {
    std::vector<std::uint8_t> bytes;
    net::IpAddress source;
};

// Each device announces from an address of its own, which is also its A record.
std::uint32_t source_of(std::size_t device)
{
    return NETWORK + 2 + static_cast<std::uint32_t>(device);
}

// What a device sends when it announces itself or answers a browse.
Datagram announcement(std::size_t device, std::uint32_t source, const std::string& txt_extra = {})
{
    // Zero-padded to five digits: device 7 gives "KIV device 00007".
    auto instance = fmt::format("KIV device {:05}._kiv._tcp.local", device);
    auto host = fmt::format("kiv-{:05}.local", device);
    dns::Message message;
    message.flags = dns::FLAG_RESPONSE | dns::FLAG_AUTHORITATIVE;
    message.answers.push_back({ name("_kiv._tcp.local"), dns::CLASS_IN, 4500, dns::PtrData { name(instance) } });
    std::vector<std::string> txt { "api_port=8443", "model=K1", "platform=kivos", "platform_ver=2.4.1",
        "channel=stable", "lifecycle=production", "health=ok", fmt::format("device_id=KIV-{:05}", device) };
    if (!txt_extra.empty())
        txt.push_back(txt_extra);
    // CLASS_IN with the top bit set, for the records the device owns alone: TXT, SRV and A.
    auto flush = static_cast<std::uint16_t>(dns::CLASS_IN | dns::CLASS_TOP_BIT);
    message.additionals.push_back({ name(instance), flush, 4500, dns::TxtData { txt } });
    message.additionals.push_back({ name(instance), flush, 120, dns::SrvData { 0, 0, 443, name(host) } });
    auto address = source_of(device);
    // The address is split into big-endian bytes: device 0 gives 198, 18, 0, 2.
    message.additionals.push_back({ name(host), flush, 120,
        dns::AData { { std::uint8_t(address >> 24), std::uint8_t(address >> 16), std::uint8_t(address >> 8),
            std::uint8_t(address) } } });
    return { *dns::encode(message), net::IpAddress::v4(source) };
}

// Another host on the link looking a device up.
Datagram lookup(std::size_t device, std::uint32_t source)
{
    // It has questions only and no response flag, so handle passes it to observe_query instead of
    // receive.
    dns::Message message;
    auto instance = name(fmt::format("KIV device {:05}._kiv._tcp.local", device));
    message.questions.push_back({ instance, dns::TYPE_SRV, dns::CLASS_IN });
    message.questions.push_back({ instance, dns::TYPE_TXT, dns::CLASS_IN });
    message.questions.push_back({ name(fmt::format("kiv-{:05}.local", device)), dns::TYPE_A, dns::CLASS_IN });
    return { *dns::encode(message), net::IpAddress::v4(source) };
}

struct Bench {
    // The interface is NETWORK + 1 with mask 0xFFFE0000, the /15 that every source_of address
    // falls in.
    mdnsd::InterfaceInfo interface { IF, "bench0", { { NETWORK + 1, 0xFFFE0000u } }, {} };
    std::size_t events { 0 };
    mdnsd::Querier querier { name("_kiv._tcp.local"), [this](mdnsd::Event) { ++events; } };
    // A simulated clock that only handle and main move forward, so the querier's timers follow
    // datagram counts, not wall time.
    mdnsd::Querier::TimePoint now { mdnsd::Querier::Clock::now() };

    // The daemon's work for one datagram that arrives on its own.
    void handle(const Datagram& datagram)
    {
        // Every datagram moves the clock 20 µs, so 1024 datagrams span 20.48 ms of simulated time.
        now += microseconds(20);
        auto message = mdnsd::accept_message(datagram.bytes, datagram.source, 5353, &interface);
        // Responses are cached through receive; anything else that passed the check is seen as a
        // question. A rejected datagram still goes through the poll below.
        if (message && message->is_response())
            querier.receive(*message, datagram.source, IF, now);
        else if (message)
            querier.observe_query(*message, IF, now);
        // What it asks goes out encoded, as the daemon sends it.
        for (const auto& query : querier.poll(now))
            events += dns::encode(query) ? 1 : 0;
        (void)querier.next_wakeup();
    }
};

// Packets per second over `datagrams`, cycled for `budget`.
double rate(const std::vector<Datagram>& datagrams, duration<double> budget, const std::function<void(const Datagram&)>& work)
{
    // Runs 256 calls between clock reads so that reading the clock adds little. done keeps
    // counting across batches and picks the datagram modulo the list size. For example, 512000
    // calls in 2.0 s give 256000 packets/s.
    std::size_t done = 0;
    auto start = steady_clock::now();
    auto elapsed = duration<double>::zero();
    while (elapsed < budget) {
        for (std::size_t i = 0; i < 256; ++i, ++done)
            work(datagrams[done % datagrams.size()]);
        elapsed = steady_clock::now() - start;
    }
    return static_cast<double>(done) / elapsed.count();
}

}

int main(int argc, char** argv)
{
    // Seconds spent on each measurement, 2.0 when no argument is given.
    duration<double> budget(argc > 1 ? std::strtod(argv[1], nullptr) : 2.0);

    Bench bench;
    bench.querier.start(bench.now);
    for (std::size_t device = 0; device < CACHED; ++device)
        bench.handle(announcement(device, source_of(device)));
    // Moves the simulated clock on 3 s and polls once before the cache is counted.
    bench.now += seconds(3);
    (void)bench.querier.poll(bench.now);
    if (bench.querier.instances() != CACHED) {
        fmt::print(stderr, "only {} of {} instances cached\n", bench.querier.instances(), CACHED);
        return 1;
    }

    // Exactly what the cache already holds, so these announcements add nothing new.
    std::vector<Datagram> again;
    for (std::size_t device = 0; device < CACHED; ++device)
        again.push_back(announcement(device, source_of(device)));
    std::vector<Datagram> changing;
    // 4096 announcements that cycle through the 1024 devices, each carrying its own seq= string.
    // Every device gets 4 TXT sets, none of them the cached one.
    for (std::size_t i = 0; i < 4096; ++i)
        changing.push_back(announcement(i % CACHED, source_of(i % CACHED), fmt::format("seq={}", i)));
    std::vector<Datagram> flood;
    // Instances 1024 to 5119, none cached before, all from the single address of device 1024.
    for (std::size_t i = 0; i < 4096; ++i)
        flood.push_back(announcement(CACHED + i, source_of(CACHED)));

    std::vector<Datagram> lookups;
    for (std::size_t device = 0; device < CACHED; ++device) {
        // Questions come from the address of device 1025, a host that never announces. Each
        // question is followed by the device's answer: 2048 datagrams in all.
        lookups.push_back(lookup(device, source_of(CACHED + 1)));
        lookups.push_back(announcement(device, source_of(device)));
    }

    struct Case {
        const char* what;
        const std::vector<Datagram>* datagrams;
    };
    const Case cases[] = {
        { "cached devices announce again", &again },
        { "cached devices change their TXT", &changing },
        { "one host floods new instances", &flood },
        { "hosts ask for devices, they answer", &lookups },
    };
    fmt::print("{} instances cached; packets per second on one core\n", bench.querier.instances());
    fmt::print("{:<34} {:>12} {:>14} {:>7}\n", "case", "daemon", "decode floor", "ratio");
    double slowest = 0;
    // Each case runs twice with the same budget: decode only, then the daemon's whole path. The
    // ratio is daemon over floor.
    for (const auto& c : cases) {
        auto floor = rate(*c.datagrams, budget, [](const Datagram& datagram) {
            auto message = dns::decode(datagram.bytes);
            // Every datagram was encoded here, so a decode failure ends the run.
            if (!message)
                std::abort();
        });
        // The same Bench serves every case, so what the flood case caches stays for the lookups
        // case and shows in the final count.
        auto daemon = rate(*c.datagrams, budget, [&](const Datagram& datagram) { bench.handle(datagram); });
        fmt::print("{:<34} {:>12.0f} {:>14.0f} {:>7.3f}\n", c.what, daemon, floor, daemon / floor);
        // Zero stands for no result yet; from the second case on, the minimum is kept.
        slowest = slowest == 0 ? daemon : std::min(slowest, daemon);
    }
    fmt::print("slowest case {:.0f} packets/s: {} the goal of 20,000\n", slowest, slowest > 20000 ? "above" : "below");
    fmt::print("instances cached at the end: {}; events: {}\n", bench.querier.instances(), bench.events);
    return 0;
}
