/*
 * Runs query_once_to against a loopback Responder that records each query and sends back canned
 * datagrams, all on one io_context driven by run_query. The cases check the result and the elapsed
 * time for a good answer over IPv4 and IPv6, silence, a reply from another port, a refused port,
 * an unparseable first reply, cancellation mid-wait, and destroying the context with the query
 * pending. Timing bounds are loose: waits must reach the timeout, and early endings must finish
 * well below it.
 */
#include "mdns/unicast.hpp"
#include "unicast/reply.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;
using velto_finder_lib::mdns::unicast::DiscoveredService;
using velto_finder_lib::mdns::unicast::query_once_to;
using platform::net::IpAddress;
using asio::ip::udp;

namespace {

using Clock = std::chrono::steady_clock;
using Datagram = std::vector<std::uint8_t>;

// A loopback responder: reads datagrams and answers each with the next of
// its replies (from `reply_from`, when set, instead of its own socket).
class Responder {
public:
    // The receive is armed at once, so the responder is listening before any query is spawned.
    Responder(asio::io_context& context, udp::endpoint at, std::vector<Datagram> replies)
        : m_socket(context, at)
        , m_replies(std::move(replies))
    {
        receive();
    }

    std::uint16_t port() const { return m_socket.local_endpoint().port(); }
    const std::vector<Datagram>& received() const { return m_received; }
    udp::socket* reply_from = nullptr;
    std::function<void()> on_query;

private:
    void receive()
    {
        m_socket.async_receive_from(asio::buffer(m_buffer), m_peer, [this](asio::error_code error, std::size_t size) {
            // A receive error, such as the socket being closed, ends the loop without re-arming
            // it.
            if (error)
                return;
            m_received.emplace_back(m_buffer.begin(), m_buffer.begin() + size);
            // on_query runs before any reply is sent, letting a test act while the querier waits.
            if (on_query)
                on_query();
            // Each received query gets every reply in the list, in order, rather than one reply
            // per query.
            for (const auto& reply : m_replies) {
                // Sending from another socket makes the reply arrive from a different source port.
                auto& from = reply_from ? *reply_from : m_socket;
                from.send_to(asio::buffer(reply), m_peer);
            }
            // Re-armed after replying, so later queries are heard too.
            receive();
        });
    }

    udp::socket m_socket;
    std::vector<Datagram> m_replies;
    std::vector<Datagram> m_received;
    // Datagrams are read into this fixed 1024-byte buffer.
    std::array<std::uint8_t, 1024> m_buffer {};
    udp::endpoint m_peer;
};

struct Outcome {
    std::optional<DiscoveredService> service;
    Clock::duration took {};
    bool threw = false;
};

// Runs one query to completion on `context` (and everything else on it).
Outcome run_query(asio::io_context& context, IpAddress address, std::uint16_t port, std::chrono::milliseconds timeout,
    asio::cancellation_slot slot = {})
{
    Outcome outcome;
    bool done = false;
    // Timing starts before the spawn, so took includes setup.
    auto started = Clock::now();
    asio::co_spawn(context, query_once_to(address, port, timeout),
        asio::bind_cancellation_slot(slot, [&](std::exception_ptr failure, std::optional<DiscoveredService> service) {
            outcome.threw = failure != nullptr;
            outcome.service = std::move(service);
            outcome.took = Clock::now() - started;
            done = true;
        }));
    // Runs one handler at a time and stops as soon as the query completes, leaving the responder's
    // pending receive untouched.
    while (!done && context.run_one() > 0) { }
    return outcome;
}

const IpAddress loopback = IpAddress::v4({ 127, 0, 0, 1 });
const udp::endpoint loopback_any(asio::ip::address_v4::loopback(), 0);

// A port nothing listens on: bound once, then released.
std::uint16_t closed_port(asio::io_context& context)
{
    // The socket closes on return and frees the port; a datagram sent there on loopback is
    // expected to be refused.
    udp::socket probe(context, loopback_any);
    return probe.local_endpoint().port();
}

}

TEST(UnicastExchange, AnswerGivesTheRecordForTheQueriedAddress)
{
    asio::io_context context;
    Responder responder(context, loopback_any, { reply::encode({ .answers = reply::lab7() }) });
    auto outcome = run_query(context, loopback, responder.port(), 5s);
    ASSERT_TRUE(outcome.service);
    EXPECT_EQ(outcome.service->id, "Lab-7._kiv._tcp.local.");
    EXPECT_EQ(outcome.service->addresses, std::vector<IpAddress> { loopback });
    // Port 8080 comes from the reply's TXT api_port, and the address is the one queried, not
    // anything in the reply.
    EXPECT_EQ(outcome.service->port, 8080);
    ASSERT_EQ(responder.received().size(), 1u);
    // The query as built, whatever id the clock gave it.
    auto query = responder.received()[0];
    ASSERT_EQ(query.size(), 33u);
    // The id sits big-endian in the first two bytes; e.g. bytes 0x12, 0x34 give 0x1234.
    std::uint16_t id = std::uint16_t(query[0] << 8 | query[1]);
    EXPECT_EQ(query, velto_finder_lib::mdns::unicast::build_query(id).value());
}

TEST(UnicastExchange, WorksOverIpv6)
{
    asio::io_context context;
    asio::error_code error;
    udp::socket probe(context);
    // Opening and binding a throwaway IPv6 loopback socket shows whether the host supports IPv6
    // before the real test.
    probe.open(udp::v6(), error);
    if (!error)
        probe.bind(udp::endpoint(asio::ip::address_v6::loopback(), 0), error);
    if (error)
        GTEST_SKIP() << "no IPv6 loopback here";
    probe.close();
    Responder responder(context, udp::endpoint(asio::ip::address_v6::loopback(), 0),
        { reply::encode({ .answers = reply::lab7() }) });
    std::array<std::uint8_t, 16> one {};
    // Sixteen bytes with only the last one set to 1 form the IPv6 loopback address.
    one[15] = 1;
    auto outcome = run_query(context, IpAddress::v6(one), responder.port(), 5s);
    ASSERT_TRUE(outcome.service);
    EXPECT_EQ(outcome.service->addresses, std::vector<IpAddress> { IpAddress::v6(one) });
}

TEST(UnicastExchange, SilenceWaitsOutTheTimeout)
{
    asio::io_context context;
    Responder responder(context, loopback_any, {});
    auto outcome = run_query(context, loopback, responder.port(), 300ms);
    EXPECT_FALSE(outcome.service);
    EXPECT_FALSE(outcome.threw);
    // Exactly one query is sent during the whole timeout, with no retries.
    EXPECT_EQ(responder.received().size(), 1u);
    EXPECT_GE(outcome.took, 300ms);
}

TEST(UnicastExchange, ReplyFromAnotherPortIsNotDelivered)
{
    asio::io_context context;
    udp::socket stranger(context, loopback_any);
    Responder responder(context, loopback_any, { reply::encode({ .answers = reply::lab7() }) });
    // The reply now comes from the stranger's port; the query ignores it and runs out the timeout.
    responder.reply_from = &stranger;
    auto outcome = run_query(context, loopback, responder.port(), 300ms);
    EXPECT_FALSE(outcome.service);
    EXPECT_GE(outcome.took, 300ms);
}

TEST(UnicastExchange, RefusedPortEndsAtOnce)
{
    asio::io_context context;
    // The timeout is 10s, but the query must end under 5s, without an exception, because the
    // refusal is reported at once.
    auto outcome = run_query(context, loopback, closed_port(context), 10s);
    EXPECT_FALSE(outcome.service);
    EXPECT_FALSE(outcome.threw);
    EXPECT_LT(outcome.took, 5s);
}

TEST(UnicastExchange, GarbageEndsTheQueryWithoutAwaitingMore)
{
    asio::io_context context;
    Responder responder(context, loopback_any,
        { Datagram { 1, 2, 3, 4, 5 }, reply::encode({ .answers = reply::lab7() }) });
    auto outcome = run_query(context, loopback, responder.port(), 10s);
    EXPECT_FALSE(outcome.service);
    EXPECT_LT(outcome.took, 5s);
}

TEST(UnicastExchange, CancelledInFlightEndsQuietly)
{
    // Both cancellation types must end the query the same way.
    for (auto type : { asio::cancellation_type::terminal, asio::cancellation_type::all }) {
        asio::io_context context;
        asio::cancellation_signal cancel;
        Responder responder(context, loopback_any, {});
        responder.on_query = [&] {
            // Let the query reach its wait first.
            auto timer = std::make_shared<asio::steady_timer>(context, 20ms);
            timer->async_wait([&, timer](asio::error_code) { cancel.emit(type); });
        };
        auto outcome = run_query(context, loopback, responder.port(), 10s, cancel.slot());
        EXPECT_FALSE(outcome.service);
        EXPECT_FALSE(outcome.threw);
        EXPECT_LT(outcome.took, 5s);
        // Nothing of the query is left pending on the context.
        context.restart();
        // poll returns the number of handlers it ran; 0 shows that nothing was left ready to run.
        EXPECT_EQ(context.poll(), 0u);
    }
}

TEST(UnicastExchange, ContextDestroyedWithQueryInFlight)
{
    auto context = std::make_unique<asio::io_context>();
    Responder responder(*context, loopback_any, {});
    // The completion handler ignores both the exception and the result.
    asio::co_spawn(*context, query_once_to(loopback, responder.port(), 10s), [](auto, auto) { });
    bool queried = false;
    responder.on_query = [&] { queried = true; };
    while (!queried && context->run_one() > 0) { }
    // A little more running time lets the query reach its wait before the context is destroyed at
    // scope end with the coroutine still pending.
    context->run_for(20ms);
    EXPECT_TRUE(queried);
}
