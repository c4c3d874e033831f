#pragma once

// A multi-threaded async runtime: one io_context driven by a fixed number of
// worker threads. Tasks are Asio coroutines; spawn detaches them, and any
// exception a task lets escape is caught and logged rather than ending the
// process. Work that blocks for long (a download through a blocking client)
// goes to spawn_blocking instead, so that it never holds up the tasks.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::runtime {

class Runtime {
public:
    // `thread_name` (at most 15 bytes), when given, names every worker.
    explicit Runtime(std::size_t workers, std::string_view thread_name = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context::executor_type executor() { return m_context.get_executor(); }
    asio::io_context& context() { return m_context; }

    // Runs a task to completion in the background; `what` names it in the log
    // line written if it fails.
    template<typename Awaitable>
    void spawn(Awaitable task, std::string_view what = "task")
    {
        asio::co_spawn(m_context, std::move(task), [name = std::string(what)](std::exception_ptr failure) {
            report_failure(name, failure);
        });
    }

    // Runs blocking work on a pool of its own, made on first use, whose
    // threads carry the workers' name; `what` names it in the log line
    // written if it fails.
    void spawn_blocking(std::function<void()> work, std::string_view what = "blocking work");

    // Stops the workers; tasks and blocking work still pending are dropped,
    // blocking work under way is waited for.
    void stop();

private:
    static void report_failure(std::string_view what, std::exception_ptr);

    std::string m_thread_name;
    asio::io_context m_context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::vector<std::thread> m_threads;
    std::mutex m_blocking_mutex;
    std::optional<asio::thread_pool> m_blocking;
};

}
