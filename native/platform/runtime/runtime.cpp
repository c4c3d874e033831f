#include "platform/runtime/runtime.hpp"

#include "platform/log/log.hpp"

#include <pthread.h>

namespace platform::runtime {

Runtime::Runtime(std::size_t workers, std::string_view thread_name)
    : m_context(static_cast<int>(workers))
    , m_work(asio::make_work_guard(m_context))
{
    m_threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        m_threads.emplace_back([this, name = std::string(thread_name)] {
            if (!name.empty())
                pthread_setname_np(pthread_self(), name.c_str());
            m_context.run();
        });
    }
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
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else if (thread.joinable())
            thread.detach();
    }
    m_threads.clear();
}

void Runtime::report_failure(std::string_view what, std::exception_ptr failure)
{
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
