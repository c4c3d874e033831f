// The socket side of the unicast query, apart so that only this file pays
// for Asio's networking headers.

#include "mdns/unicast.hpp"

#include "constants.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace velto_finder_lib::mdns::unicast {

namespace {

constexpr std::size_t RECEIVE_BUFFER_SIZE = 4096;

// The nanoseconds within the current wall-clock second, low 16 bits; 0 before
// the epoch.
std::uint16_t query_id()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0)
        return 0;
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
    return static_cast<std::uint16_t>(nanos & 0xFFFF);
}

asio::ip::address to_asio(const IpAddress& address)
{
    if (address.is_v4())
        return asio::ip::address_v4(address.v4_bytes());
    return asio::ip::address_v6(address.bytes());
}

}

asio::awaitable<std::optional<DiscoveredService>> query_once(IpAddress address, std::chrono::milliseconds timeout)
{
    return query_once_to(address, MDNS_PORT, timeout);
}

asio::awaitable<std::optional<DiscoveredService>> query_once_to(
    IpAddress address, std::uint16_t port, std::chrono::milliseconds timeout)
{
    using asio::ip::udp;
    using namespace asio::experimental::awaitable_operators;
    constexpr auto no_throw = asio::experimental::as_tuple(asio::use_awaitable);

    // A query abandoned before it awaits anything ends quietly too.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto executor = co_await asio::this_coro::executor;

    udp::endpoint peer(to_asio(address), port);
    udp::socket socket(executor);
    asio::error_code error;
    socket.open(peer.protocol(), error);
    if (!error)
        socket.bind(udp::endpoint(peer.protocol(), 0), error);
    if (!error)
        socket.connect(peer, error);
    if (error)
        co_return std::nullopt;

    auto query = build_query(query_id());
    if (!query)
        co_return std::nullopt;
    auto [send_error, sent] = co_await socket.async_send(asio::buffer(*query), no_throw);
    if (send_error)
        co_return std::nullopt;
    // Abandoned while the send completion was already queued.
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none)
        co_return std::nullopt;

    std::vector<std::uint8_t> buffer(RECEIVE_BUFFER_SIZE);
    asio::steady_timer timer(executor, timeout);
    // Both sides complete without throwing, so a refused receive wins the race
    // at once instead of waiting out the timer.
    auto first = co_await (socket.async_receive(asio::buffer(buffer), no_throw) || timer.async_wait(no_throw));
    if (first.index() != 0)
        co_return std::nullopt;
    auto [receive_error, received] = std::get<0>(first);
    if (receive_error)
        co_return std::nullopt;
    co_return parse_response(std::span(buffer.data(), received), address);
}

}
