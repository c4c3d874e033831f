#pragma once

// The process-wide log: daily files in the user's log folder, written by one
// background thread behind a bounded queue, with a fixed filter and line format.
// Callers never wait on the disk.

#include "error.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/app.hpp"
#include "platform/runtime/poison.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velto_finder_lib::logging {

inline constexpr const char* TARGET = "velto_finder_lib::logging";
inline constexpr const char* FILE_PREFIX = "velto-finder";
inline constexpr const char* FILE_SUFFIX = "log";
inline constexpr std::size_t MAX_FILES = 7;
inline constexpr std::size_t QUEUE_CAPACITY = 128000;

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;
// When a file was created, if the system tells.
using CreationTime = std::function<std::optional<TimePoint>(const std::filesystem::path&)>;

// The fixed directive "velto_finder=info,warn": the application's own targets
// pass at INFO and above, everything else at WARN and above.
bool passes(platform::log::Level, std::string_view target);

// This thread's process-wide number, 1 for the first thread that asks.
std::size_t thread_number();

// "velto-finder.YYYY-MM-DD.log" for the UTC day of `when`.
std::string file_name_for(TimePoint when);

// Creation time from statx; none where the file system keeps none.
std::optional<TimePoint> file_creation_time(const std::filesystem::path&);

// Deletes the oldest log files of the folder (by creation time, else by the
// date in the name) so that one more file keeps at most MAX_FILES. Other
// files are never touched; a file that cannot be deleted is reported on
// stderr and kept.
void prune(const std::filesystem::path& folder, const CreationTime& = file_creation_time);

// Where formatted lines end up. Called only from the writer thread.
class LineOutput {
public:
    virtual ~LineOutput() = default;
    // One whole line, newline included; `when` is the time of the event.
    virtual void write_line(std::string_view line, TimePoint when) = 0;
};

// One file per UTC day, opened for appending; each line is one write(2), so
// two processes sharing the day's file never interleave inside a line.
class DailyFiles final : public LineOutput {
public:
    // Prunes, then opens the file of `now`'s day.
    static Result<std::unique_ptr<DailyFiles>> open(std::filesystem::path folder, TimePoint now,
        CreationTime = file_creation_time);
    ~DailyFiles() override;
    DailyFiles(const DailyFiles&) = delete;
    DailyFiles& operator=(const DailyFiles&) = delete;

    void write_line(std::string_view line, TimePoint when) override;
    const std::filesystem::path& current_file() const { return m_path; }

private:
    DailyFiles(std::filesystem::path folder, CreationTime creation_time)
        : m_folder(std::move(folder))
        , m_creation_time(std::move(creation_time))
    {
    }
    Result<void> open_day(std::chrono::sys_days day);

    std::filesystem::path m_folder;
    CreationTime m_creation_time;
    std::filesystem::path m_path;
    std::chrono::sys_days m_day {};
    int m_fd { -1 };
};

// The non-blocking writer: formats lines and queues them for one background
// thread. A full queue loses lines (the oldest queued ones) instead of
// making anyone wait.
class Writer {
public:
    // The queue and its thread, not yet joined to an output.
    struct Pipeline;

    // The queue's room for every line is made at once, tens of megabytes
    // written: most of what a writer's start costs.
    static std::shared_ptr<Pipeline> make_pipeline(std::size_t capacity = QUEUE_CAPACITY);
    static std::shared_ptr<Writer> start(std::unique_ptr<LineOutput>, std::size_t capacity = QUEUE_CAPACITY,
        Clock = std::chrono::system_clock::now);
    static std::shared_ptr<Writer> start(std::unique_ptr<LineOutput>, std::shared_ptr<Pipeline>,
        Clock = std::chrono::system_clock::now);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Never waits for the disk; a no-op once stopped.
    void log(platform::log::Level, std::string_view target, std::string_view message);
    // Lines lost to a full queue so far.
    std::size_t dropped() const;
    // Writes what is queued and ends the thread. Gives up after `bound`
    // (the thread is then left to finish on its own); false if it did.
    bool stop(std::chrono::milliseconds bound);

private:
    class CallScope;
    Writer() = default;

    Clock m_clock;
    std::shared_ptr<Pipeline> m_pipeline;
    std::atomic<bool> m_stopped { false };
    mutable std::atomic<int> m_callers { 0 };
};

// Makes `writer` the destination of every log line of the process, behind the
// fixed filter. Once per process: a second call is fatal.
void install(std::shared_ptr<Writer>);

// Keeps the writer running; dropping it writes the queue out and stops the
// thread within about 1.1 s.
class LogGuard {
public:
    explicit LogGuard(std::shared_ptr<Writer> writer)
        : m_writer(std::move(writer))
    {
    }
    LogGuard(LogGuard&&) = default;
    LogGuard& operator=(LogGuard&&) = default;
    ~LogGuard();

private:
    std::shared_ptr<Writer> m_writer;
};

// Managed state: present after a good set-up, empty after a failed one and
// after shut-down.
struct LogGuardState : platform::runtime::PoisonMutex<std::optional<LogGuard>> {
    using PoisonMutex::PoisonMutex;
};

// A pipeline being made on a thread of its own, so that its cost overlaps
// other work; empty when that thread could not be started.
using PreparedPipeline = std::shared_future<std::shared_ptr<Writer::Pipeline>>;
PreparedPipeline prepare_pipeline(std::size_t capacity = QUEUE_CAPACITY);

struct Options {
    Clock clock = std::chrono::system_clock::now;
    CreationTime creation_time = file_creation_time;
    std::size_t capacity = QUEUE_CAPACITY;
    // Used when given (`capacity` then plays no part); else made at start.
    PreparedPipeline pipeline;
};

// Creates the folder, opens today's file, starts the writer, installs it and
// logs the first line.
Result<LogGuard> init_at(const std::filesystem::path& folder, Options = {});

// What the plugin's setup does with a folder: a guard, or the complaint on
// stderr and no logs.
std::optional<LogGuard> set_up_at(const std::filesystem::path& folder, Options = {});

// Takes the guard out (a poisoned lock: nothing) and drops it outside the lock.
void shut_down(LogGuardState&);

// The plugin "logging": its setup starts the log in the application's log
// folder, or says on stderr why it could not and lets the application run on.
platform::shell::Plugin plugin();

// Starts the log in the application's log folder.
Result<LogGuard> init(platform::shell::App&, Options = {});

// Writes out what is queued and stops the writer; later lines are lost.
void shut_down(platform::shell::App&);

}
