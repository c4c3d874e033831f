/*
 * Moves work onto the GLib main loop's thread. claim stores the thread id in a function-local
 * static, and is_current compares against it; before claim the id is default-constructed and
 * equals no thread's id. post moves the callable to the heap and gives it to GLib, which runs it
 * once and then frees it through the destroy callback. run_and_wait builds on post and blocks the
 * caller on a condition variable for at most ANSWER_BOUND.
 */
#include "platform/shell/main_thread.hpp"

#include "platform/log/log.hpp"

#include <glib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::shell::main_thread {

namespace {

constexpr const char* TARGET = "platform::shell";
// Long enough for any window query; short enough that a stuck main loop does
// not hang a task for good.
constexpr auto ANSWER_BOUND = std::chrono::seconds(5);

std::thread::id& main_id()
{
    static std::thread::id id;
    return id;
}

gboolean run_posted(gpointer data)
{
    // An exception must not unwind into GLib's C code, so each one is caught and logged here.
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (const std::exception& e) {
        log::error(TARGET, "main-thread work failed: {}", e.what());
    } catch (...) {
        log::error(TARGET, "main-thread work failed");
    }
    // Removing the source after one run makes every posted work run once; GLib then calls
    // free_posted with the same pointer.
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

}

void claim()
{
    main_id() = std::this_thread::get_id();
}

bool is_current()
{
    return std::this_thread::get_id() == main_id();
}

void post(std::function<void()> work, std::chrono::milliseconds delay)
{
    auto* posted = new std::function<void()>(std::move(work));
    // A positive delay uses a timeout in milliseconds; zero or less queues the work as an idle
    // source.
    if (delay.count() > 0)
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_posted, posted, free_posted);
    else
        g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, posted, free_posted);
}

bool run_and_wait(std::function<void()> work)
{
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done { false };
    };
    // Shared, because the waiter may time out and return while the posted lambda still holds the
    // state.
    auto state = std::make_shared<Done>();
    post([state, work = std::move(work)] {
        // Signalled on the way out, also when `work` throws.
        struct Signal {
            Done& state;
            ~Signal()
            {
                std::lock_guard lock(state.mutex);
                state.done = true;
                state.changed.notify_all();
            }
        } signal { *state };
        work();
    });
    std::unique_lock lock(state->mutex);
    // The predicate guards against spurious wakeups. Called on the main thread itself, this waits
    // the full bound, because the posted work cannot run until the caller returns.
    return state->changed.wait_for(lock, ANSWER_BOUND, [&] { return state->done; });
}

}
