#pragma once

// Receiving from a channel inside an Asio coroutine without blocking a worker.
// The coroutine must run on a strand (or a single-threaded context): the wake-up
// is posted to its executor and must not race with the wait it cancels.

#include "platform/mdnsd/channel.hpp"

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <system_error>

namespace platform::mdnsd {

template<typename T>
asio::awaitable<Received<T>> async_receive_for(Receiver<T>& receiver, std::chrono::steady_clock::duration timeout)
{
    if (auto ready = receiver.try_receive())
        co_return std::move(*ready);
    auto executor = co_await asio::this_coro::executor;
    auto timer = std::make_shared<asio::steady_timer>(executor, timeout);
    std::weak_ptr<asio::steady_timer> weak = timer;
    bool waiting = receiver.set_waker([executor, weak] {
        asio::post(executor, [weak] {
            if (auto timer = weak.lock())
                timer->cancel();
        });
    });
    if (waiting) {
        std::error_code cancelled;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
    receiver.clear_waker();
    if (auto ready = receiver.try_receive())
        co_return std::move(*ready);
    co_return TimedOut {};
}

}
