// Runs inside the client namespace of tests/netns/lan-test.sh: the real
// daemon and client against avahi peers. The cases run in order and share one
// browse, as the peers change under it.

#include "mdns/client.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

using namespace velto_finder_lib;
using models::service::DiscoveredService;
using namespace std::chrono_literals;

namespace {

struct Peer {
    std::string instance;
    std::string ipv4;
    std::uint16_t port { 0 };
    models::service::TxtMap txt;

    std::string id() const { return instance + "._kiv._tcp.local."; }
};

std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, separator))
        fields.push_back(field);
    return fields;
}

Peer parse_peer(const std::string& line)
{
    auto fields = split(line, '\t');
    Peer peer { fields.at(0), fields.at(1), static_cast<std::uint16_t>(std::stoi(fields.at(2))), {} };
    for (std::size_t i = 3; i < fields.size(); ++i) {
        auto equals = fields[i].find('=');
        peer.txt[fields[i].substr(0, equals)] = fields[i].substr(equals + 1);
    }
    return peer;
}

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Runs the testbed's control script; returns what it printed.
std::string control(const std::string& arguments)
{
    auto command = env("VFM_NETNS_CTL") + " " + env("VFM_NETNS_DIR") + " " + arguments;
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (auto n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// Only ever inside the testbed: elsewhere the daemon would query real networks.
bool outside_testbed()
{
    return env("VFM_NETNS_DIR").empty();
}

// Datagrams the kernel dropped for this process's UDP sockets, its receive
// buffers full (the "drops" column of /proc/net/udp and udp6).
std::uint64_t own_udp_drops()
{
    std::set<std::string> inodes;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with("socket:["))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::uint64_t drops = 0;
    for (const char* table : { "/proc/net/udp", "/proc/net/udp6" }) {
        std::ifstream file(table);
        std::string line;
        std::getline(file, line);
        while (std::getline(file, line)) {
            std::istringstream stream(line);
            std::vector<std::string> fields { std::istream_iterator<std::string>(stream), {} };
            if (fields.size() > 12 && inodes.contains(fields[9]))
                drops += std::stoull(fields[12]);
        }
    }
    return drops;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The last line of the log at `path` that starts with `prefix`.
std::string last_line(const std::string& path, std::string_view prefix)
{
    std::ifstream log(path);
    std::string last;
    for (std::string line; std::getline(log, line);) {
        if (line.starts_with(prefix))
            last = line;
    }
    return last;
}

// The rate a flood held until now, from its last "sent N packets in S s".
double held_rate(const std::string& path)
{
    unsigned long sent = 0;
    double seconds = 0;
    std::sscanf(last_line(path, "sent").c_str(), "sent %lu packets in %lf", &sent, &seconds);
    return seconds > 0 ? sent / seconds : 0.0;
}

std::string flood_rate()
{
    return env("VFM_FLOOD_RATE").empty() ? std::string("2000") : env("VFM_FLOOD_RATE");
}

bool is_link_local(const platform::net::IpAddress& address)
{
    return address.is_v6() && address.bytes()[0] == 0xfe && (address.bytes()[1] & 0xc0) == 0x80;
}

class Lan : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (outside_testbed())
            GTEST_SKIP() << "runs only in tests/netns/lan-test.sh";
    }

    static void SetUpTestSuite()
    {
        if (outside_testbed())
            return;
        std::ifstream file(env("VFM_NETNS_DIR") + "/expected");
        for (std::string line; std::getline(file, line);)
            s_peers.push_back(parse_peer(line));
        s_capture.emplace();
        s_runtime.emplace(2);
        s_client.emplace(std::move(*mdns::client::MdnsClient::create(s_registry, *s_runtime)));
        auto started = s_client->start_discovery();
        ASSERT_TRUE(started) << started.error().message();
    }

    static void TearDownTestSuite()
    {
        if (s_client) {
            EXPECT_TRUE(s_client->stop_discovery());
        }
        s_client.reset();
        s_runtime.reset();
        s_capture.reset();
    }

    static std::optional<DiscoveredService> find(const std::string& id)
    {
        auto all = s_registry.list_all_services();
        for (auto& service : *all) {
            if (service.id == id)
                return service;
        }
        return std::nullopt;
    }

    // Waits (bounded, so that a fault cannot hang the run) until `done` holds.
    template<typename Predicate>
    static bool wait_for(Predicate done)
    {
        for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
            if (done())
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }

    static std::size_t listed_starting(std::string_view prefix)
    {
        auto all = s_registry.list_all_services();
        return static_cast<std::size_t>(std::count_if(all->begin(), all->end(),
            [&](const DiscoveredService& service) { return service.name.starts_with(prefix); }));
    }

    // Starts the peer `host` and waits until it is listed whole: the seconds
    // that took, or nothing.
    static std::optional<double> start_and_time(const std::string& host)
    {
        auto started = std::chrono::steady_clock::now();
        auto newcomer = parse_peer(control("start " + host));
        bool listed = wait_for([&] { return matches(newcomer); });
        if (!listed)
            return std::nullopt;
        return seconds_since(started);
    }

    static std::string took(std::optional<double> seconds)
    {
        return seconds ? fmt::format("listed {:.1f} s after its start", *seconds) : "still not listed";
    }

    static bool has_address(const DiscoveredService& service, const Peer& peer)
    {
        auto ipv4 = platform::net::IpAddress::v4(*platform::net::parse_ipv4(peer.ipv4));
        return std::find(service.addresses.begin(), service.addresses.end(), ipv4) != service.addresses.end();
    }

    // A peer's address records may come in after its service: resolved first
    // with some of them, then again with all.
    static bool matches(const Peer& peer)
    {
        auto service = find(peer.id());
        return service && service->txt_records == peer.txt && has_address(*service, peer);
    }

    static void expect_matches(const DiscoveredService& service, const Peer& peer)
    {
        EXPECT_EQ(service.name, peer.instance);
        EXPECT_EQ(service.service_type, "_kiv._tcp.local.");
        EXPECT_EQ(service.port, peer.port) << peer.instance;
        EXPECT_EQ(service.txt_records, peer.txt) << peer.instance;
        EXPECT_TRUE(has_address(service, peer)) << peer.instance;
        auto ipv4 = platform::net::IpAddress::v4(*platform::net::parse_ipv4(peer.ipv4));
        for (const auto& address : service.addresses)
            EXPECT_TRUE(address == ipv4 || is_link_local(address)) << address.to_string();
    }

    static inline std::vector<Peer> s_peers;
    static inline std::optional<platform::log::Capture> s_capture;
    static inline std::optional<platform::runtime::Runtime> s_runtime;
    static inline service::registry::ServiceRegistry s_registry;
    static inline std::optional<mdns::client::MdnsClient> s_client;
};

}

TEST_F(Lan, FindsEveryPeer)
{
    ASSERT_EQ(s_peers.size(), 3u);
    EXPECT_TRUE(wait_for([] { return std::all_of(s_peers.begin(), s_peers.end(), matches); }));
    EXPECT_EQ(s_registry.list_all_services()->size(), s_peers.size());
    auto all = s_registry.list_all_services();
    for (const auto& service : *all)
        std::printf("found %s\n", service.to_json().c_str());
    for (const auto& peer : s_peers) {
        auto service = find(peer.id());
        ASSERT_TRUE(service) << peer.id();
        expect_matches(*service, peer);
        EXPECT_TRUE(service->hostname.starts_with("kiv-d") && service->hostname.ends_with(".local"))
            << service->hostname;
    }
    EXPECT_TRUE(s_capture->contains(
        " WARN velto_finder_lib::mdns::client: Invalid TXT record entry skipped: 'na\xc3\xafve=dropped'"));
    // It answered the same queries as the others, from off the client's subnet.
    EXPECT_FALSE(find("KIV stranger._kiv._tcp.local."));
}

TEST_F(Lan, ChangedTxtIsUpdated)
{
    auto peer = parse_peer(control("health d1 degraded"));
    ASSERT_EQ(peer.txt["health"], "degraded");
    EXPECT_TRUE(wait_for([&] { return matches(peer); }));
    if (auto service = find(peer.id()))
        expect_matches(*service, peer);
}

TEST_F(Lan, StoppedPeerIsRemoved)
{
    const auto& gone = s_peers.at(1);
    control("stop d2");
    EXPECT_TRUE(wait_for([&] { return !find(gone.id()); }));
    EXPECT_TRUE(find(s_peers.at(0).id()));
    EXPECT_TRUE(find(s_peers.at(2).id()));
    EXPECT_TRUE(s_capture->contains(" INFO velto_finder_lib::mdns::client: Service removed by mDNS: " + gone.id()));
}

TEST_F(Lan, KilledPeerIsRemovedOnceLookedUpInVain)
{
    const auto& gone = s_peers.at(2);
    ASSERT_TRUE(find(gone.id()));
    control("kill d3");
    auto killed = std::chrono::steady_clock::now();
    // Another host looks it up twice and nobody answers: it is flushed 10 s
    // after the first question, long before its records would run out.
    control("ask n1 d3");
    std::this_thread::sleep_for(1s);
    control("ask n1 d3");
    bool removed = wait_for([&] { return !find(gone.id()); });
    std::printf("peer killed with SIGKILL %s after %.1f s\n", removed ? "removed" : "still listed", seconds_since(killed));
    EXPECT_TRUE(removed);
    EXPECT_TRUE(find(s_peers.at(0).id()));
    EXPECT_TRUE(s_capture->contains(" INFO velto_finder_lib::mdns::client: Service removed by mDNS: " + gone.id()));
}

TEST_F(Lan, FloodFromOneHostLocksNobodyOut)
{
    auto is_flood = [](const DiscoveredService& service) { return service.name.starts_with("flood-"); };
    auto flooded = [&] {
        auto all = s_registry.list_all_services();
        return static_cast<std::size_t>(std::count_if(all->begin(), all->end(), is_flood));
    };
    auto drops_before = own_udp_drops();
    // 1,500 services of its own, whole, 2,000 packets a second for 20 s.
    control("flood n1 1500 2000 20");
    std::this_thread::sleep_for(1500ms);

    auto started = std::chrono::steady_clock::now();
    auto late = parse_peer(control("start d4"));
    bool listed = wait_for([&] { return matches(late); });
    EXPECT_TRUE(listed);
    std::ifstream log(env("VFM_NETNS_DIR") + "/n1/flood.log");
    std::string progress;
    for (std::string line; std::getline(log, line);)
        progress = line;
    std::printf("peer started during the flood (%s) %s %.1f s after its start; %zu flooding services listed; "
                "%llu datagrams dropped by the kernel\n",
        progress.c_str(), listed ? "listed" : "still not listed", seconds_since(started), flooded(),
        static_cast<unsigned long long>(own_udp_drops() - drops_before));
    if (auto service = find(late.id()))
        expect_matches(*service, late);
    // One sender's share.
    EXPECT_LE(flooded(), 64u);
    EXPECT_TRUE(find(s_peers.at(0).id()));
}

// One host with many addresses, each announcing its services as fast as it
// can: a device that starts meanwhile from an address of its own is listed,
// and one listed before stays. The figures are the benchmark's
// (native/bench/mdns_flood_bench.sh); the rate comes from VFM_FLOOD_RATE.
TEST_F(Lan, FloodFromManyAddressesLocksNobodyOut)
{
    struct Variant {
        const char* first;
        int addresses;
        int per_address;
        const char* newcomer;
    };
    auto rate = flood_rate();
    auto log_path = env("VFM_NETNS_DIR") + "/n2/spread.log";
    for (auto variant : { Variant { "192.0.2.100", 20, 64, "d6" }, Variant { "192.0.2.130", 100, 10, "d7" } }) {
        SCOPED_TRACE(std::to_string(variant.addresses) + " x " + std::to_string(variant.per_address));
        auto drops_before = own_udp_drops();
        control(fmt::format("spread n2 {} {} {} {} 20", variant.first, variant.addresses, variant.per_address, rate));
        // Long enough for the flood to fill the cache.
        std::this_thread::sleep_for(4s);

        auto seconds = start_and_time(variant.newcomer);
        EXPECT_TRUE(seconds);
        EXPECT_TRUE(find(s_peers.at(0).id()));
        std::printf("FLOOD %d addresses x %d services, %.0f packets/s (asked %s): newcomer %s; "
                    "%zu flooding services listed; %llu datagrams dropped by the kernel\n",
            variant.addresses, variant.per_address, held_rate(log_path), rate.c_str(), took(seconds).c_str(),
            listed_starting("spread-"), static_cast<unsigned long long>(own_udp_drops() - drops_before));
        std::fflush(stdout);
        wait_for([&] { return last_line(log_path, "done") == "done"; });
        EXPECT_TRUE(find(s_peers.at(0).id()));
    }
}

// One host that holds 1,100 addresses of a subnet wider than a /24 and
// announces one service from each, three times over: every sender then holds
// as little as the next device, which must still come in.
TEST_F(Lan, FloodFromManySingleServiceAddressesLocksNobodyOut)
{
    auto rate = flood_rate();
    auto log_path = env("VFM_NETNS_DIR") + "/n2/spread.log";
    auto drops_before = own_udp_drops();
    control(fmt::format("spread n2 198.18.0.10 1100 1 {} {:.2f}", rate, 3300.0 / std::stod(rate)));
    std::this_thread::sleep_for(4s);
    auto seconds = start_and_time("d8");
    EXPECT_TRUE(seconds);
    std::printf("FLOOD 1100 addresses x 1 service, 3300 packets, %.0f packets/s (asked %s): newcomer %s; "
                "%zu flooding services listed; %llu datagrams dropped by the kernel\n",
        held_rate(log_path), rate.c_str(), took(seconds).c_str(), listed_starting("spread-198-18"),
        static_cast<unsigned long long>(own_udp_drops() - drops_before));
    std::fflush(stdout);
    EXPECT_TRUE(find(s_peers.at(0).id()));
}

// Pointers to ever new names that never resolve, from 40 addresses: the
// cache stays full of names in their chance to resolve, and a device that
// starts meanwhile must not wait for them to run out.
TEST_F(Lan, FloodOfNeverResolvingNamesLocksNobodyOut)
{
    auto rate = flood_rate();
    auto log_path = env("VFM_NETNS_DIR") + "/n2/churn.log";
    auto drops_before = own_udp_drops();
    control(fmt::format("churn n2 198.18.4.200 40 {} 20", rate));
    std::vector<std::string> times;
    for (const auto* host : { "d9", "d10" }) {
        std::this_thread::sleep_for(6s);
        auto seconds = start_and_time(host);
        EXPECT_TRUE(seconds) << host;
        times.push_back(took(seconds));
    }
    std::printf("FLOOD 40 addresses of never resolving names, %.0f packets/s (asked %s): newcomers %s, %s; "
                "%llu datagrams dropped by the kernel\n",
        held_rate(log_path), rate.c_str(), times[0].c_str(), times[1].c_str(),
        static_cast<unsigned long long>(own_udp_drops() - drops_before));
    std::fflush(stdout);
    wait_for([&] { return last_line(log_path, "done") == "done"; });
    EXPECT_TRUE(find(s_peers.at(0).id()));
}

// A device that answers, its records living 10 s so that it is asked again
// every few seconds, while 20 addresses flood and fresh addresses bring new
// services all the time: it is never unlisted, and the new services come in.
TEST_F(Lan, FloodWithFreshAddressesNeverUnlistsADeviceThatAnswers)
{
    const std::string id = "KIV answers._kiv._tcp.local.";
    auto rate = flood_rate();
    auto dir = env("VFM_NETNS_DIR");
    control("device r1 'KIV answers' 10 40");
    ASSERT_TRUE(wait_for([&] { return find(id).has_value(); }));
    auto drops_before = own_udp_drops();
    control(fmt::format("spread n2 192.0.2.232 20 64 {} 25", rate));
    control("fresh n2 198.18.5.0 600 30");
    int missing = 0;
    // Fresh services ever listed: those that never answer may give way later.
    std::set<std::string> fresh;
    for (auto until = std::chrono::steady_clock::now() + 27s; std::chrono::steady_clock::now() < until;) {
        bool listed = false;
        auto all = s_registry.list_all_services();
        for (const auto& service : *all) {
            listed = listed || service.id == id;
            if (service.name.starts_with("fresh-"))
                fresh.insert(service.name);
        }
        missing += listed ? 0 : 1;
        std::this_thread::sleep_for(20ms);
    }
    int asked_again = 0;
    std::sscanf(last_line(dir + "/r1/device.log", "answered").c_str(), "answered %d", &asked_again);
    bool removed = s_capture->contains(" INFO velto_finder_lib::mdns::client: Service removed by mDNS: " + id);
    std::printf("FLOOD 20 addresses x 64 services, %.0f packets/s (asked %s), and 600 fresh addresses, 30 a second: "
                "device that answers %s (%d questions for its service answered); %zu fresh services listed "
                "(%zu still listed); %llu datagrams dropped by the kernel\n",
        held_rate(dir + "/n2/spread.log"), rate.c_str(), missing || removed ? "unlisted" : "never unlisted",
        asked_again, fresh.size(), listed_starting("fresh-"),
        static_cast<unsigned long long>(own_udp_drops() - drops_before));
    std::fflush(stdout);
    EXPECT_EQ(missing, 0);
    EXPECT_FALSE(removed);
    EXPECT_GE(asked_again, 2);
    EXPECT_GT(fresh.size(), 0u);
}

TEST(Daemon, ShutdownRepliesOnceAndEndsTheChannel)
{
    if (outside_testbed())
        GTEST_SKIP() << "runs only in tests/netns/lan-test.sh";
    auto daemon = platform::mdnsd::create_daemon();
    ASSERT_TRUE(daemon) << daemon.error().message();
    auto events = (*daemon)->browse("_kiv._tcp.local.");
    ASSERT_TRUE(events);
    auto reply = (*daemon)->shutdown();
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reply->get(), platform::mdnsd::DaemonStatus::shutdown);
    EXPECT_FALSE((*daemon)->shutdown());

    std::vector<std::size_t> kinds;
    for (;;) {
        auto received = events->receive_for(10s);
        if (std::holds_alternative<platform::mdnsd::Closed>(received))
            break;
        ASSERT_TRUE(std::holds_alternative<platform::mdnsd::Event>(received));
        kinds.push_back(std::get<platform::mdnsd::Event>(received).index());
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), 0u); // search started
    EXPECT_EQ(kinds.back(), 4u); // search stopped
}

TEST(Daemon, ReleasingTheDaemonClosesItsChannel)
{
    if (outside_testbed())
        GTEST_SKIP() << "runs only in tests/netns/lan-test.sh";
    auto daemon = platform::mdnsd::create_daemon();
    ASSERT_TRUE(daemon) << daemon.error().message();
    auto events = (*daemon)->browse("_kiv._tcp.local.");
    ASSERT_TRUE(events);
    daemon->reset();
    for (;;) {
        auto received = events->receive_for(10s);
        ASSERT_FALSE(std::holds_alternative<platform::mdnsd::TimedOut>(received));
        if (std::holds_alternative<platform::mdnsd::Closed>(received))
            break;
    }
}
