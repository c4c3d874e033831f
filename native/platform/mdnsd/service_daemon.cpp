/*
 * Runs mDNS browsing on its own thread, driven by an asio io_context that DaemonCore owns.
 * DaemonCore keeps one multicast socket per interface and family that has addresses, one timer,
 * and a list of browses, each pairing a Querier with an EventSink. After the sockets are opened,
 * the public browse and shutdown calls post their work onto the context, so sockets, queriers and
 * sinks are used only by handlers running there. On each readiness wake, received datagrams go to
 * every querier. run_queriers then rescans interfaces, sends due messages, lets sinks report and
 * rearms the timer. create_daemon opens the sockets and hands the core to ServiceDaemon, which
 * starts the thread and shares ownership of the core with it.
 */
#include "platform/log/log.hpp"
#include "platform/mdnsd/daemon.hpp"
#include "platform/mdnsd/event_sink.hpp"
#include "platform/mdnsd/packet.hpp"
#include "platform/mdnsd/querier.hpp"
#include "platform/runtime/bounded_thread.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>

namespace platform::mdnsd {

namespace {

using namespace std::chrono_literals;
using platform::runtime::Error;
using platform::runtime::Failure;
using udp = asio::ip::udp;

constexpr const char* TARGET = "platform::mdnsd";
constexpr std::uint16_t MDNS_PORT = 5353;
// The largest mDNS message (RFC 6762 17).
constexpr std::size_t MAX_MESSAGE = 9000;
// The capacity of the event channel that each browse creates through make_channel.
constexpr std::size_t EVENT_CAPACITY = 65536;
// After this many reads, drain returns, so the readiness handler can rearm and run the queriers
// even while datagrams keep arriving.
constexpr std::size_t DATAGRAMS_PER_WAKE = 64;
// rescan relists the interfaces only when at least this long has passed since the last scan,
// although run_queriers calls it on every pass.
constexpr auto RESCAN_INTERVAL = 10s;
// Once run_queriers has run, the timer fires at least this often, so rescans continue even when no
// querier asks for an earlier wakeup.
constexpr auto LONGEST_SLEEP = 1s;
// After a shutdown reply the thread ends at once; one that is still busy this
// long after its release is stuck, and nobody should wait for it.
constexpr auto THREAD_END_WAIT = 250ms;

// One socket for one interface and one family; send uses interface_index as the IPv6 scope, and
// rescan uses it to find sockets whose interface is gone.
struct Endpoint {
    explicit Endpoint(asio::io_context& context)
        : socket(context)
    {
    }
    udp::socket socket;
    std::uint32_t interface_index { 0 };
    bool v6 { false };
};

// The setsockopt result is not returned; where a failure matters, as for the group joins, the
// callers use setsockopt directly.
void set_int(int fd, int level, int name, int value)
{
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// Joins the caller's text and the strerror text for the given errno value, separated by a colon.
std::string system_text(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// A socket on port 5353 shared with any other responder, in the group on one
// interface, sending out of that interface, told each datagram's interface.
Result<std::unique_ptr<Endpoint>> open_endpoint(asio::io_context& context, std::uint32_t index, bool v6)
{
    // The Endpoint lives on the heap so its address stays fixed: arm's handler keeps a pointer to
    // it, and m_endpoints may reallocate when it grows.
    auto endpoint = std::make_unique<Endpoint>(context);
    endpoint->interface_index = index;
    endpoint->v6 = v6;
    std::error_code ec;
    endpoint->socket.open(v6 ? udp::v6() : udp::v4(), ec);
    if (ec)
        return Failure { Error("cannot open a socket: " + ec.message()) };
    int fd = endpoint->socket.native_handle();
    endpoint->socket.set_option(asio::socket_base::reuse_address(true), ec);
    // With both reuse options set, every endpoint can bind port 5353, one per interface and
    // family, alongside any other responder on the host.
    set_int(fd, SOL_SOCKET, SO_REUSEPORT, 1);
    if (v6) {
        // Keeps the IPv6 socket to IPv6 traffic; the same interface's IPv4 socket takes the IPv4
        // side.
        set_int(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
        // Asks the kernel to attach the arrival interface as control data, which drain reads back.
        set_int(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
        // With this option off, the socket receives multicast only for groups that it joined
        // itself, not for groups joined elsewhere on the host.
        set_int(fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, 0);
    } else {
        set_int(fd, IPPROTO_IP, IP_PKTINFO, 1);
        set_int(fd, IPPROTO_IP, IP_MULTICAST_ALL, 0);
    }
    // Binds the wildcard address of this family, so each socket's interface comes from its group
    // join and from the packet info, not from the bind.
    endpoint->socket.bind(udp::endpoint(v6 ? udp::v6() : udp::v4(), MDNS_PORT), ec);
    if (ec)
        return Failure { Error("cannot bind port 5353: " + ec.message()) };
    if (v6) {
        ipv6_mreq join {};
        inet_pton(AF_INET6, "ff02::fb", &join.ipv6mr_multiaddr);
        join.ipv6mr_interface = index;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join) != 0)
            return Failure { Error(system_text("cannot join ff02::fb", errno)) };
        // IPV6_MULTICAST_IF takes an unsigned interface index; multicast sent on this socket then
        // leaves through that interface.
        unsigned out = index;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &out, sizeof out);
        // RFC 6762 has mDNS packets sent with a hop limit (or TTL) of 255.
        set_int(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 255);
    } else {
        ip_mreqn join {};
        inet_pton(AF_INET, "224.0.0.251", &join.imr_multiaddr);
        // ip_mreqn picks the interface by index rather than by one of its addresses.
        join.imr_ifindex = static_cast<int>(index);
        if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
            return Failure { Error(system_text("cannot join 224.0.0.251", errno)) };
        ip_mreqn out {};
        out.imr_ifindex = static_cast<int>(index);
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
        set_int(fd, IPPROTO_IP, IP_MULTICAST_TTL, 255);
    }
    // drain reads until recvmsg reports no more data, so the socket must not block.
    endpoint->socket.non_blocking(true, ec);
    return endpoint;
}

// What the daemon's thread works on: shared by the handle and the thread, so
// a thread that outlives its handle still has it.
class DaemonCore {
public:
    // Stores the interface list and limits without opening anything; open must run before the
    // thread starts. The work guard declared below keeps run going while no handler is pending.
    DaemonCore(std::vector<InterfaceInfo> interfaces, Limits limits)
        : m_interfaces(std::move(interfaces))
        , m_limits(limits)
    {
    }

    // Opens what the interfaces allow; fails only when there were interfaces
    // and not one socket could be opened.
    Result<void> open()
    {
        // Holds the first failure only, named by its interface; later failures are dropped.
        std::optional<std::string> first_error;
        open_missing(first_error);
        // With no interfaces, or no interface with addresses, this still succeeds with no sockets,
        // and later rescans may open some.
        if (m_endpoints.empty() && first_error)
            return Failure { Error(*first_error) };
        // Starting the scan clock here makes the first rescan wait a full interval after open.
        m_last_scan = std::chrono::steady_clock::now();
        return {};
    }

    // The thread's body.
    void run()
    {
        try {
            // Returns after stop, or once the work guard is reset and no handlers remain.
            m_context.run();
        } catch (...) {
            // Nothing to hand the failure to: the daemon just ends.
        }
        // However it ended, its channels close with it.
        m_browses.clear();
    }

    // Makes run return as soon as it can, leaving any queued handlers unrun; this may be called
    // from any thread.
    void stop() { m_context.stop(); }

    // Checks the service type on the caller's thread, then builds the browse on the context. The
    // receiver is returned at once, and events start only after the posted handler has run.
    Result<EventReceiver> browse(std::string_view service_type)
    {
        if (m_shut_down.load())
            return Failure { Error("the daemon is shut down") };
        auto name = dns::Name::from_text(service_type);
        if (!name)
            return Failure { Error("invalid service type: " + name.error().message()) };
        // The sender goes into the browse's sink on the daemon thread; the receiver goes back to
        // the caller.
        auto [sender, receiver] = make_channel<Event>(EVENT_CAPACITY);
        asio::post(m_context, [this, name = std::move(*name), sender = std::move(sender),
                                  type = std::string(service_type)]() mutable {
            // The Browse is on the heap because the querier's callback keeps a pointer to it,
            // which must survive growth of m_browses.
            auto browse = std::make_unique<Browse>(EventSink(std::move(sender), std::move(type)));
            browse->querier = std::make_unique<Querier>(
                std::move(name), [target = browse.get()](Event event) { target->sink.send(std::move(event)); }, m_limits);
            // Started before run_queriers is called, so that call polls it at once and sends its
            // first messages.
            browse->querier->start(std::chrono::steady_clock::now());
            m_browses.push_back(std::move(browse));
            run_queriers();
        });
        return std::move(receiver);
    }

    // exchange makes only the first call succeed; every later call gets an error without posting
    // anything.
    Result<std::future<DaemonStatus>> shutdown()
    {
        if (m_shut_down.exchange(true))
            return Failure { Error("the daemon is already shut down") };
        // The promise is shared with the posted handler, which fulfils it on the daemon thread.
        auto reply = std::make_shared<std::promise<DaemonStatus>>();
        auto future = reply->get_future();
        asio::post(m_context, [this, reply] {
            // Each querier is stopped and its sink closed before the browses are destroyed.
            for (auto& browse : m_browses) {
                browse->querier->stop();
                browse->sink.close();
            }
            m_browses.clear();
            // Destroying the endpoints closes their sockets, and their pending waits end with an
            // error that arm's handler ignores.
            m_endpoints.clear();
            // A cancelled wait completes with an error, so run_queriers does not run again.
            m_timer.cancel();
            // Without the guard, run can return once the queue is empty.
            m_work.reset();
            // The reply is set before stop, so the future is ready before the thread leaves run.
            reply->set_value(DaemonStatus::shutdown);
            m_context.stop();
        });
        return future;
    }

private:
    struct Browse {
        explicit Browse(EventSink sink)
            : sink(std::move(sink))
        {
        }
        std::unique_ptr<Querier> querier;
        EventSink sink;
    };

    // For each interface and family with at least one address, opens a socket unless one is
    // already open for that pair. For example, an interface with only IPv4 addresses gets a single
    // endpoint.
    void open_missing(std::optional<std::string>& first_error)
    {
        for (const auto& interface : m_interfaces) {
            for (bool v6 : { false, true }) {
                bool wanted = v6 ? !interface.ipv6.empty() : !interface.ipv4.empty();
                bool open = std::any_of(m_endpoints.begin(), m_endpoints.end(), [&](const auto& endpoint) {
                    return endpoint->interface_index == interface.index && endpoint->v6 == v6;
                });
                if (!wanted || open)
                    continue;
                auto endpoint = open_endpoint(m_context, interface.index, v6);
                if (!endpoint) {
                    if (!first_error)
                        first_error = interface.name + ": " + endpoint.error().message();
                    continue;
                }
                // The wait is armed before the move; the Endpoint stays at the same heap address
                // afterward.
                arm(**endpoint);
                m_endpoints.push_back(std::move(*endpoint));
            }
        }
    }

    // Interfaces come and go (a cable, a VPN): follow them.
    void rescan(std::chrono::steady_clock::time_point now)
    {
        // Until ten seconds have passed since the last scan, this returns without doing anything.
        if (now < m_last_scan + RESCAN_INTERVAL)
            return;
        m_last_scan = now;
        m_interfaces = list_multicast_interfaces();
        // Endpoints are dropped only when their interface index has vanished; an interface that
        // loses just its IPv6 addresses keeps its IPv6 socket.
        std::erase_if(m_endpoints, [&](const auto& endpoint) { return !interface(endpoint->interface_index); });
        // Errors are dropped here; a pair that failed is not in m_endpoints, so the next scan
        // tries it again.
        std::optional<std::string> ignored;
        open_missing(ignored);
    }

    // Linear search by index that returns null for an unknown index, such as 0 when no packet info
    // arrived. The pointer points into m_interfaces, which rescan replaces.
    const InterfaceInfo* interface(std::uint32_t index) const
    {
        for (const auto& info : m_interfaces) {
            if (info.index == index)
                return &info;
        }
        return nullptr;
    }

    // The wait is one-shot: the handler drains, arms again, then runs the queriers. On an error,
    // such as a closed socket, it returns without rearming, which ends this endpoint's chain.
    void arm(Endpoint& endpoint)
    {
        endpoint.socket.async_wait(udp::socket::wait_read, [this, target = &endpoint](std::error_code ec) {
            if (ec)
                return;
            drain(*target);
            arm(*target);
            run_queriers();
        });
    }

    // Reads up to 64 datagrams. For each one, it finds the arrival interface and the source, drops
    // unusable ones, and parses the rest with accept_message. Responses go to every querier's
    // receive, and other messages go to observe_query.
    void drain(Endpoint& endpoint)
    {
        std::array<std::uint8_t, MAX_MESSAGE> buffer;
        // Aligned for cmsghdr, as the CMSG macros that walk this buffer require.
        alignas(cmsghdr) std::array<char, 256> control;
        for (std::size_t i = 0; i < DATAGRAMS_PER_WAKE; ++i) {
            // Reset on every pass because recvmsg rewrites the name and control lengths.
            sockaddr_storage source {};
            iovec vector { buffer.data(), buffer.size() };
            msghdr header {};
            header.msg_name = &source;
            header.msg_namelen = sizeof source;
            header.msg_iov = &vector;
            header.msg_iovlen = 1;
            header.msg_control = control.data();
            header.msg_controllen = control.size();
            // MSG_TRUNC: the datagram's own length, even when it did not fit.
            auto received = ::recvmsg(endpoint.socket.native_handle(), &header, MSG_DONTWAIT | MSG_TRUNC);
            // Covers both an empty queue and any other error; either one ends this drain.
            if (received < 0)
                return;
            // Stays 0 when no packet-info message is present.
            std::uint32_t index = 0;
            for (auto* part = CMSG_FIRSTHDR(&header); part; part = CMSG_NXTHDR(&header, part)) {
                if (part->cmsg_level == IPPROTO_IP && part->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(part), sizeof info);
                    index = static_cast<std::uint32_t>(info.ipi_ifindex);
                } else if (part->cmsg_level == IPPROTO_IPV6 && part->cmsg_type == IPV6_PKTINFO) {
                    in6_pktinfo info;
                    std::memcpy(&info, CMSG_DATA(part), sizeof info);
                    index = info.ipi6_ifindex;
                }
            }
            std::optional<IpAddress> address;
            std::uint16_t port = 0;
            if (source.ss_family == AF_INET) {
                sockaddr_in v4;
                std::memcpy(&v4, &source, sizeof v4);
                address = IpAddress::v4(ntohl(v4.sin_addr.s_addr));
                port = ntohs(v4.sin_port);
            } else if (source.ss_family == AF_INET6) {
                sockaddr_in6 v6;
                std::memcpy(&v6, &source, sizeof v6);
                std::array<std::uint8_t, 16> bytes;
                std::memcpy(bytes.data(), &v6.sin6_addr, 16);
                address = IpAddress::v6(bytes);
                port = ntohs(v6.sin6_port);
            }
            // Sources of any other address family are skipped.
            if (!address)
                continue;
            // Dropped whole, but said, for whoever wonders where a device with
            // a huge TXT record went.
            if (header.msg_flags & MSG_TRUNC) {
                // With MSG_TRUNC, received holds the full length: a 12000-byte datagram reports
                // 12000 here, although only 9000 bytes were stored.
                platform::log::debug(TARGET, "Dropped a datagram of {} bytes from {}: over the {}-byte limit of mDNS",
                    received, address->to_string(), MAX_MESSAGE);
                continue;
            }
            // With the control data cut short, the packet info may be missing, so the datagram is
            // dropped.
            if (header.msg_flags & MSG_CTRUNC)
                continue;
            // Here received is at most 9000, since the datagram fit. interface(index) may be null.
            auto message = accept_message(std::span(buffer.data(), static_cast<std::size_t>(received)), *address,
                port, interface(index));
            if (!message)
                continue;
            // All queriers get the same timestamp for one datagram.
            auto now = std::chrono::steady_clock::now();
            for (auto& browse : m_browses) {
                if (message->is_response())
                    browse->querier->receive(*message, *address, index, now);
                else
                    browse->querier->observe_query(*message, index, now);
            }
        }
    }

    // Rescans, sends each querier's due messages on every endpoint, lets each sink report, and
    // sets the timer for the earliest wakeup, capped at one second. expires_at cancels any pending
    // wait, and that wait's handler then does nothing, so a single timer chain stays alive.
    void run_queriers()
    {
        auto now = std::chrono::steady_clock::now();
        rescan(now);
        auto next = now + LONGEST_SLEEP;
        for (auto& browse : m_browses) {
            for (const auto& message : browse->querier->poll(now))
                send(message);
            browse->sink.report(now);
            next = std::min(next, browse->querier->next_wakeup());
        }
        // Sets a floor of 1 ms: a querier whose wakeup is already past is polled again 1 ms later
        // rather than at once.
        m_timer.expires_at(std::max(next, now + 1ms));
        m_timer.async_wait([this](std::error_code ec) {
            if (!ec)
                run_queriers();
        });
    }

    // Encodes once, then sends to the group on every endpoint of both families, so each message
    // goes out on each interface. A message that fails to encode is skipped.
    void send(const dns::Message& message)
    {
        auto bytes = dns::encode(message);
        if (!bytes)
            return;
        for (const auto& endpoint : m_endpoints) {
            if (endpoint->v6) {
                sockaddr_in6 group {};
                group.sin6_family = AF_INET6;
                group.sin6_port = htons(MDNS_PORT);
                // The scope id picks the interface for the link-local group.
                group.sin6_scope_id = endpoint->interface_index;
                inet_pton(AF_INET6, "ff02::fb", &group.sin6_addr);
                ::sendto(endpoint->socket.native_handle(), bytes->data(), bytes->size(), MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&group), sizeof group);
            } else {
                sockaddr_in group {};
                group.sin_family = AF_INET;
                group.sin_port = htons(MDNS_PORT);
                inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
                ::sendto(endpoint->socket.native_handle(), bytes->data(), bytes->size(), MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&group), sizeof group);
            }
        }
    }

    // Destroyed last: every socket and timer above belongs to it.
    asio::io_context m_context;
    // Kept in an optional so that shutdown can reset it and let run finish.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work { asio::make_work_guard(m_context) };
    std::vector<InterfaceInfo> m_interfaces;
    Limits m_limits;
    // Heap-held so that arm's handlers can keep pointers that survive reallocation.
    std::vector<std::unique_ptr<Endpoint>> m_endpoints;
    // One timer serves all browses; run_queriers rearms it.
    asio::steady_timer m_timer { m_context };
    std::vector<std::unique_ptr<Browse>> m_browses;
    std::chrono::steady_clock::time_point m_last_scan {};
    // Read and set from callers' threads, hence atomic.
    std::atomic<bool> m_shut_down { false };
};

// The handle given to callers: it forwards to the core and owns the thread that runs it.
class ServiceDaemon final : public Daemon {
public:
    // m_core is declared before m_thread, so it is set by the time the thread lambda copies it.
    // That copy keeps the core alive while the thread runs.
    explicit ServiceDaemon(std::shared_ptr<DaemonCore> core)
        : m_core(std::move(core))
        , m_thread([core = m_core] { core->run(); })
    {
    }

    // Waits for the thread within a bound: the caller holds the browse
    // client's lock, and a stuck daemon must not keep it forever.
    ~ServiceDaemon() override
    {
        // This ends run even if shutdown was never called; queued handlers stay unrun.
        m_core->stop();
        // If the thread is still busy, it keeps running with its own share of the core.
        if (!m_thread.join_for(THREAD_END_WAIT)) {
            platform::log::warn(TARGET, "The mDNS daemon's thread did not end within {} ms; it is left to end on its own",
                THREAD_END_WAIT.count());
        }
    }

    Result<EventReceiver> browse(std::string_view service_type) override { return m_core->browse(service_type); }
    Result<std::future<DaemonStatus>> shutdown() override { return m_core->shutdown(); }

private:
    std::shared_ptr<DaemonCore> m_core;
    platform::runtime::BoundedThread m_thread;
};

}

// Lists interfaces and opens their sockets before any thread exists, failing only when open fails.
// The thread starts in ServiceDaemon's constructor.
Result<std::unique_ptr<Daemon>> create_daemon()
{
    auto core = std::make_shared<DaemonCore>(list_multicast_interfaces(), Limits {});
    if (auto opened = core->open(); !opened)
        return Failure { opened.error() };
    return std::unique_ptr<Daemon>(std::make_unique<ServiceDaemon>(std::move(core)));
}

}
