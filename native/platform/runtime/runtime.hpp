#pragma once

// A multi-threaded async runtime: one io_context driven by a fixed number of
// worker threads. Tasks are Asio coroutines; spawn detaches them, and any
// exception a task lets escape is caught and logged rather than ending the
// process.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <cstddef>
#include <exception>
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

    // Stops the workers; tasks still pending are dropped.
    void stop();

private:
    static void report_failure(std::string_view what, std::exception_ptr);

    asio::io_context m_context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::vector<std::thread> m_threads;
};

}
