/*
 * Drives one io_context from a fixed set of named worker threads, plus a pool for blocking work
 * that is made on first use. Exceptions that escape from either end up in report_failure's log
 * line. stop drops the work guard and stops the context, then joins the workers, then stops and
 * joins the pool; the destructor calls it.
 */
#include "platform/runtime/runtime.hpp"

#include "platform/log/log.hpp"

#include <asio/post.hpp>

#include <pthread.h>

namespace platform::runtime {

namespace {

// A few at a time: blocking work is rare (an update check, a download), and
// more waits its turn rather than taking the machine.
constexpr std::size_t BLOCKING_THREADS = 4;

void name_this_thread(const std::string& name)
{
    // Linux refuses names longer than 15 bytes and the result is ignored, so such a name leaves
    // the thread unnamed.
    if (!name.empty())
        pthread_setname_np(pthread_self(), name.c_str());
}

}

Runtime::Runtime(std::size_t workers, std::string_view thread_name)
    : m_thread_name(thread_name)
    , m_context(static_cast<int>(workers))
    , m_work(asio::make_work_guard(m_context))
{
    m_threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        m_threads.emplace_back([this] {
            name_this_thread(m_thread_name);
            m_context.run();
        });
    }
}

void Runtime::spawn_blocking(std::function<void()> work, std::string_view what)
{
    std::lock_guard lock(m_blocking_mutex);
    // The pool is made under the mutex, so concurrent first callers share one pool of
    // BLOCKING_THREADS.
    if (!m_blocking)
        m_blocking.emplace(BLOCKING_THREADS);
    asio::post(*m_blocking, [work = std::move(work), name = m_thread_name, what = std::string(what)] {
        // The pool's threads are asio's: named here, before their first work.
        name_this_thread(name);
        try {
            work();
        } catch (...) {
            report_failure(what, std::current_exception());
        }
    });
}

Runtime::~Runtime()
{
    stop();
}

void Runtime::stop()
{
    m_work.reset();
    m_context.stop();
    for (auto& thread : m_threads) {
        // A worker that calls stop cannot join itself, so it is detached instead.
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else if (thread.joinable())
            thread.detach();
    }
    m_threads.clear();
    std::lock_guard lock(m_blocking_mutex);
    if (m_blocking) {
        m_blocking->stop();
        m_blocking->join();
    }
}

void Runtime::report_failure(std::string_view what, std::exception_ptr failure)
{
    // A null pointer means the task ended normally, so there is nothing to log.
    if (!failure)
        return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        platform::log::error("platform::runtime", "{} failed: {}", what, e.what());
    } catch (...) {
        platform::log::error("platform::runtime", "{} failed", what);
    }
}

}
