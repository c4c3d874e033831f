/*
 * Checks that the runtime runs spawned coroutine tasks on its worker threads, logs a task that
 * throws under the name it was spawned with, and names its workers. Tasks report to the test
 * thread through std::promise, so the test blocks on a future instead of guessing a delay.
 */
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

using namespace std::chrono_literals;

namespace {

// Tasks take what they use as parameters, which their frame keeps; a lambda's
// captures die with the temporary closure before the task first runs.
asio::awaitable<void> set_after_a_wait(std::promise<int>& done)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    co_await timer.async_wait(asio::use_awaitable);
    done.set_value(7);
}

// The promise is set before the throw, so its future only says the task ran; the failure is logged
// afterwards, which is why the test then polls the capture.
asio::awaitable<void> fail_after_signalling(std::promise<void>& failed)
{
    failed.set_value();
    throw std::runtime_error("boom");
    co_return;
}

}

TEST(Runtime, SpawnedTasksRunAndFailuresAreLogged)
{
    platform::log::Capture capture;
    platform::runtime::Runtime runtime(2);
    std::promise<int> done;
    runtime.spawn(set_after_a_wait(done));
    EXPECT_EQ(done.get_future().get(), 7);

    std::promise<void> failed;
    runtime.spawn(fail_after_signalling(failed), "sweep");
    failed.get_future().get();
    // Polls at most 200 times 10ms, about two seconds, until the failure line appears.
    for (int i = 0; i < 200 && capture.lines().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    runtime.stop();
    EXPECT_TRUE(capture.contains("ERROR platform::runtime: sweep failed: boom"));
}

namespace {

std::size_t threads_named(const std::string& name)
{
    std::size_t count = 0;
    // Each entry under /proc/self/task is one thread of this process, and its comm file holds that
    // thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        count += text == name ? 1 : 0;
    }
    return count;
}

}

TEST(Runtime, WorkersCarryTheGivenName)
{
    platform::runtime::Runtime runtime(2, "velto-finder-rt");
    // Workers may not have set their names yet when the constructor returns, so this waits for
    // both.
    for (int i = 0; i < 200 && threads_named("velto-finder-rt") < 2; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(threads_named("velto-finder-rt"), 2u);
    runtime.stop();
    EXPECT_EQ(threads_named("velto-finder-rt"), 0u);
}
