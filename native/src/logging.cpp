/*
 * Writes log lines to one file per UTC day in a folder through a single background thread, and
 * installs that writer as the process-wide log sink. Callers format nothing: Writer::log builds a
 * message with a timestamp and a small per-thread number and posts it to an spdlog thread pool,
 * whose one thread formats it and passes the line to a LineOutput such as DailyFiles, which opens
 * a new file when the day changes and prunes old ones. The pool can be prepared on another thread
 * ahead of time, and a LogGuard stops the writer at shutdown, waiting at most 1.1 seconds for
 * queued lines.
 */
#include "logging.hpp"

#include "platform/runtime/fd.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velto_finder_lib::logging {

namespace fs = std::filesystem;
using platform::log::Level;

namespace {

// The logger's own failures go straight to stderr and are flushed at once, since the log itself
// may be what failed.
void complain(std::string_view text)
{
    std::string line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string errno_text(int error)
{
    return std::strerror(error);
}

// The day written in "velto-finder.YYYY-MM-DD.log", if the name has that form.
std::optional<TimePoint> date_in_name(std::string_view name)
{
    auto prefix = fmt::format("{}.", FILE_PREFIX);
    auto suffix = fmt::format(".{}", FILE_SUFFIX);
    if (!name.starts_with(prefix) || !name.ends_with(suffix))
        return std::nullopt;
    auto date = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // The middle must be exactly ten characters shaped dddd-dd-dd; a month of 13 or a day past the
    // month's end passes this check but fails ymd.ok() below.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-')
        return std::nullopt;
    int fields[3] {};
    std::size_t starts[3] { 0, 5, 8 };
    std::size_t lengths[3] { 4, 2, 2 };
    for (int i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < lengths[i]; ++j) {
            char c = date[starts[i] + j];
            if (c < '0' || c > '9')
                return std::nullopt;
            fields[i] = fields[i] * 10 + (c - '0');
        }
    }
    std::chrono::year_month_day ymd { std::chrono::year(fields[0]), std::chrono::month(fields[1]),
        std::chrono::day(fields[2]) };
    if (!ymd.ok())
        return std::nullopt;
    // The start of that UTC day.
    return std::chrono::sys_days(ymd);
}

// Our levels carried through spdlog's, and back for the line.
spdlog::level::level_enum to_spdlog(Level level)
{
    switch (level) {
    case Level::error:
        return spdlog::level::err;
    case Level::warn:
        return spdlog::level::warn;
    case Level::info:
        return spdlog::level::info;
    case Level::debug:
        return spdlog::level::debug;
    }
    // Reached only for a value outside the four cases; from_spdlog reads trace back as debug.
    return spdlog::level::trace;
}

Level from_spdlog(spdlog::level::level_enum level)
{
    // critical and err both read as error; trace and every other value read as debug.
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
        return Level::error;
    case spdlog::level::warn:
        return Level::warn;
    case spdlog::level::info:
        return Level::info;
    default:
        return Level::debug;
    }
}

// The level right-aligned in five: "ERROR", " WARN", " INFO", "DEBUG".
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        auto text = platform::log::level_text(from_spdlog(msg.level));
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The caller's small thread number, carried in the message's thread id.
class ThreadFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        // Pads to two digits: thread number 3 prints ThreadId(03), 123 prints ThreadId(123).
        fmt::format_to(std::back_inserter(dest), "ThreadId({:02})", msg.thread_id);
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<ThreadFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter()
{
    // Times are UTC and each line ends in one newline; the custom flags are added before
    // set_pattern so that %L and %t resolve to them.
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
    formatter->add_flag<LevelFlag>('L');
    formatter->add_flag<ThreadFlag>('t');
    // %n is the logger name, which log() fills with the target, and %v the message.
    formatter->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %L %t %n: %v");
    return formatter;
}

// Runs on the writer thread: formats and hands whole lines to the output.
class FormattingSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    // A null mutex suffices because only the pool's single worker thread calls the sink.
    explicit FormattingSink(std::unique_ptr<LineOutput> output)
        : base_sink(make_formatter())
        , m_output(std::move(output))
    {
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        m_output->write_line({ line.data(), line.size() }, msg.time);
    }
    // Nothing to flush: write_line hands each line to the output as it comes.
    void flush_() override { }

private:
    std::unique_ptr<LineOutput> m_output;
};

std::atomic<bool>& installed()
{
    // Process-wide; set once by install and never cleared.
    static std::atomic<bool> flag { false };
    return flag;
}

}

bool passes(Level level, std::string_view target)
{
    // Levels run from error up to debug, so <= keeps a level and all more severe ones: the
    // library's own targets log info and above, every other target warn and above.
    if (target.starts_with("velto_finder"))
        return level <= Level::info;
    return level <= Level::warn;
}

std::size_t thread_number()
{
    static std::atomic<std::size_t> next { 1 };
    // Each thread draws the next number on its first call and keeps it: the first thread to log
    // gets 1, the second 2, and so on.
    thread_local std::size_t number = next.fetch_add(1, std::memory_order_relaxed);
    return number;
}

std::string file_name_for(TimePoint when)
{
    // Floored to the UTC day, so times just before and just after midnight name different files.
    std::chrono::year_month_day day { std::chrono::floor<std::chrono::days>(when) };
    return fmt::format("{}.{:04}-{:02}-{:02}.{}", FILE_PREFIX, static_cast<int>(day.year()),
        static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), FILE_SUFFIX);
}

std::optional<TimePoint> file_creation_time(const fs::path& path)
{
    struct statx info {};
    // Asks for the birth time without following symlinks; a failed call or a file system that does
    // not report it yields nullopt, and prune then falls back on the name.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0)
        return std::nullopt;
    if (!(info.stx_mask & STATX_BTIME))
        return std::nullopt;
    // Seconds and nanoseconds are summed and cut to the clock's own precision.
    auto since_epoch = std::chrono::seconds(info.stx_btime.tv_sec) + std::chrono::nanoseconds(info.stx_btime.tv_nsec);
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(since_epoch));
}

void prune(const fs::path& folder, const CreationTime& creation_time)
{
    struct Candidate {
        TimePoint created;
        fs::path path;
    };
    std::vector<Candidate> files;
    std::error_code error;
    // A listing error ends the walk but keeps what was gathered, and is reported after the loop.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        auto name = it->path().filename().string();
        if (!name.starts_with(FILE_PREFIX) || !name.ends_with(FILE_SUFFIX))
            continue;
        std::error_code status_error;
        // The link's own status is checked, so symlinks are never counted or deleted.
        if (!fs::is_regular_file(it->symlink_status(status_error)))
            continue;
        auto created = creation_time(it->path());
        if (!created)
            created = date_in_name(name);
        // Without either date there is nothing to order it by: leave it alone.
        if (!created)
            continue;
        files.push_back({ *created, it->path() });
    }
    if (error)
        complain(fmt::format("Failed to list log folder {}: {}", folder.string(), error.message()));
    // Fewer than MAX_FILES candidates are all kept.
    if (files.size() < MAX_FILES)
        return;
    // Oldest first, with the path breaking ties so the order is the same on every run.
    std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
        return a.created != b.created ? a.created < b.created : a.path < b.path;
    });
    // Keeps MAX_FILES - 1 so that the file about to be opened makes MAX_FILES; with MAX_FILES + 2
    // candidates, excess is 3 and the three oldest go.
    auto excess = files.size() - (MAX_FILES - 1);
    for (std::size_t i = 0; i < excess; ++i) {
        std::error_code remove_error;
        // remove returns false without an error when the file is already gone, which is reported
        // as such.
        if (!fs::remove(files[i].path, remove_error) || remove_error)
            complain(fmt::format("Failed to delete old log file {}: {}", files[i].path.string(),
                remove_error ? remove_error.message() : "already gone"));
    }
}

Result<std::unique_ptr<DailyFiles>> DailyFiles::open(fs::path folder, TimePoint now, CreationTime creation_time)
{
    // The constructor is private, so instances come only from here, already holding the current
    // day's file; a failed open returns no object.
    std::unique_ptr<DailyFiles> files(new DailyFiles(std::move(folder), std::move(creation_time)));
    TRY(files->open_day(std::chrono::floor<std::chrono::days>(now)));
    return files;
}

DailyFiles::~DailyFiles()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<void> DailyFiles::open_day(std::chrono::sys_days day)
{
    // Pruning runs each time a day's file is opened, at start and on every rollover.
    prune(m_folder, m_creation_time);
    auto path = m_folder / file_name_for(day);
    // Owner only: the lines hold device names and addresses.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // Recorded even when the open fails, so write_line does not retry until a later day.
    m_day = day;
    if (fd < 0)
        return Failure { AppError(fmt::format("cannot open {}: {}", path.string(), errno_text(errno))) };
    // A day's file made before files were private becomes private too.
    (void)::fchmod(fd, 0600);
    // The old descriptor is replaced only once the new one is open.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_path = std::move(path);
    return {};
}

void DailyFiles::write_line(std::string_view line, TimePoint when)
{
    auto day = std::chrono::floor<std::chrono::days>(when);
    // Only a later day rolls over; a line stamped earlier, as after the clock steps back, goes to
    // the current file.
    if (day > m_day) {
        // On failure the old file goes on; the next day tries again.
        auto opened = open_day(day);
        if (!opened)
            complain(fmt::format("Failed to roll the log over: {}", opened.error().message()));
    }
    // m_fd is always open here, since open() yields no object unless the first day's file opened.
    platform::runtime::write_all(m_fd, line);
}

struct Writer::Pipeline {
    // Set by the writer thread as it ends, everything queued before the stop written.
    // First, so that it outlives the pool: a pipeline dropped unused joins its thread
    // in the pool's destructor, and the thread sets this as it ends.
    std::promise<void> finished;
    std::shared_ptr<spdlog::details::thread_pool> pool;
    // Routes each message from the pool to the formatting sink.
    std::shared_ptr<spdlog::async_logger> logger;
};

std::shared_ptr<Writer::Pipeline> Writer::make_pipeline(std::size_t capacity)
{
    auto pipeline = std::make_shared<Pipeline>();
    // One worker thread, named as it starts; its stop hook fulfils finished. A raw pointer
    // suffices because the pool belongs to the pipeline it points into.
    pipeline->pool = std::make_shared<spdlog::details::thread_pool>(
        capacity, 1, [] { pthread_setname_np(pthread_self(), "velto-log"); },
        [pipeline = pipeline.get()] { pipeline->finished.set_value(); });
    return pipeline;
}

std::shared_ptr<Writer> Writer::start(std::unique_ptr<LineOutput> output, std::size_t capacity, Clock clock)
{
    return start(std::move(output), make_pipeline(capacity), std::move(clock));
}

std::shared_ptr<Writer> Writer::start(std::unique_ptr<LineOutput> output, std::shared_ptr<Pipeline> pipeline, Clock clock)
{
    // Writer's constructor is private; the shared pointer is made here so that install can share
    // the writer.
    std::shared_ptr<Writer> writer(new Writer());
    writer->m_clock = std::move(clock);
    auto sink = std::make_shared<FormattingSink>(std::move(output));
    // A full queue drops the oldest queued line and counts it, so logging never blocks; dropped()
    // reports that count.
    pipeline->logger = std::make_shared<spdlog::async_logger>("", std::move(sink), pipeline->pool,
        spdlog::async_overflow_policy::overrun_oldest);
    writer->m_pipeline = std::move(pipeline);
    return writer;
}

PreparedPipeline prepare_pipeline(std::size_t capacity)
{
    try {
        // Builds the pipeline, and so starts its thread, on another thread; when no thread can be
        // started an empty future comes back and pipeline_for builds it in place.
        return std::async(std::launch::async, [capacity] { return Writer::make_pipeline(capacity); }).share();
    } catch (const std::system_error&) {
        return {};
    }
}

Writer::~Writer()
{
    // Same bound as LogGuard; after an earlier stop this returns at once.
    stop(std::chrono::milliseconds(1100));
}

// Announces a call before it checks for a stop, so that stop() can wait for
// the calls already inside.
class Writer::CallScope {
public:
    explicit CallScope(const Writer& writer)
        : m_writer(writer)
    {
        // Counted before open() reads the flag: a call that finds it open is already seen by
        // stop()'s wait, and one that arrives later sees the flag set.
        m_writer.m_callers.fetch_add(1);
    }
    ~CallScope() { m_writer.m_callers.fetch_sub(1); }
    bool open() const { return !m_writer.m_stopped.load(); }

private:
    const Writer& m_writer;
};

void Writer::log(Level level, std::string_view target, std::string_view message)
{
    CallScope call(*this);
    if (!call.open())
        return;
    // The target travels as the logger name, which %n prints.
    spdlog::details::log_msg msg(m_clock(), spdlog::source_loc {}, spdlog::string_view_t(target.data(), target.size()),
        to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
    msg.thread_id = thread_number();
    auto logger = m_pipeline->logger;
    // Posts without waiting; on a full queue the oldest line is overrun.
    m_pipeline->pool->post_log(std::move(logger), msg, spdlog::async_overflow_policy::overrun_oldest);
}

std::size_t Writer::dropped() const
{
    CallScope call(*this);
    // After stop the pipeline has been moved away, so 0 is returned instead of reading it.
    return call.open() ? m_pipeline->pool->overrun_counter() : 0;
}

bool Writer::stop(std::chrono::milliseconds bound)
{
    // Only the first stop does the work; later ones report success.
    if (m_stopped.exchange(true))
        return true;
    // Callers only ever push without waiting, so this ends promptly.
    while (m_callers.load() != 0)
        std::this_thread::yield();

    // The pool's destructor queues a stop behind every pending line, joins the
    // thread and frees the queue, with no bound of its own: run it aside and
    // wait, bounded, only for the thread to have written everything.
    auto finished = m_pipeline->finished.get_future();
    // The pipeline moves into the detached thread, which drops the logger and then the pool; the
    // pool's destructor joins the writer thread, whose stop hook fulfils the future waited on
    // below.
    std::thread([pipeline = std::move(m_pipeline)] {
        pipeline->logger.reset();
        pipeline->pool.reset();
    }).detach();
    // False when the lines were not all written within the bound; the detached thread still
    // finishes on its own.
    return finished.wait_for(bound) == std::future_status::ready;
}

void install(std::shared_ptr<Writer> writer)
{
    // A second install ends the process.
    if (installed().exchange(true))
        platform::runtime::fatal("failed to set global default subscriber");
    // The sink closure keeps the writer alive, and passes is handed over as the filter.
    platform::log::set_sink(
        [writer = std::move(writer)](Level level, std::string_view target, std::string_view message) {
            writer->log(level, target, message);
        },
        passes);
}

LogGuard::~LogGuard()
{
    if (!m_writer)
        return;
    // Waits up to 1.1 seconds; a guard without a writer does nothing.
    if (!m_writer->stop(std::chrono::milliseconds(1100))) {
        std::fputs("Log writer did not stop in time; the last lines may be lost\n", stdout);
        std::fflush(stdout);
    }
}

namespace {

Result<std::shared_ptr<Writer::Pipeline>> pipeline_for(const Options& options)
{
    // No prepared pipeline, so it is built here, on this thread.
    if (!options.pipeline.valid())
        return Writer::make_pipeline(options.capacity);
    try {
        // get() waits for the prepared pipeline and rethrows whatever its making threw, which
        // becomes an error.
        return options.pipeline.get();
    } catch (const std::exception& e) {
        return Failure { AppError(fmt::format("cannot start the log writer: {}", e.what())) };
    }
}

}

Result<LogGuard> init_at(const fs::path& folder, Options options)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Failure { AppError(fmt::format("cannot create {}: {}", folder.string(), error.message())) };
    // Opens the current day's file first, at the time from the options' clock; any failure returns
    // before a writer exists or anything is installed.
    auto files = TRY(DailyFiles::open(folder, options.clock(), options.creation_time));
    auto pipeline = TRY(pipeline_for(options));
    auto writer = Writer::start(std::move(files), std::move(pipeline), options.clock);
    // From here every log call goes to this writer; the two lines below are its first.
    install(writer);
    platform::log::info(TARGET, "VELTO Finder logging initialized");
    platform::log::debug(TARGET, "Log directory: {}", folder.string());
    return LogGuard(std::move(writer));
}

namespace {

std::optional<LogGuard> held_or_reported(Result<LogGuard> guard)
{
    if (!guard) {
        // The failure goes to stderr and the application runs without file logging.
        complain(fmt::format("Failed to initialize logging: {}", guard.error().message()));
        return std::nullopt;
    }
    return std::move(*guard);
}

}

std::optional<LogGuard> set_up_at(const fs::path& folder, Options options)
{
    return held_or_reported(init_at(folder, std::move(options)));
}

void shut_down(LogGuardState& state)
{
    std::optional<LogGuard> guard;
    {
        auto locked = state.lock();
        // A state whose lock cannot be taken is left as it is.
        if (!locked)
            return;
        // The guard is taken out under the lock and destroyed when the function returns, so the
        // stop of up to 1.1 seconds runs without holding the lock.
        guard = std::exchange(**locked, std::nullopt);
    }
}

platform::shell::Plugin plugin()
{
    platform::shell::Plugin plugin;
    plugin.name = "logging";
    // Made while the shell starts its display and web context, ready by the setup.
    plugin.setup = [pipeline = prepare_pipeline()](platform::shell::App& app) -> platform::shell::Result<void> {
        app.manage(std::make_shared<LogGuardState>(held_or_reported(init(app, { .pipeline = pipeline }))));
        return {};
    };
    return plugin;
}

Result<LogGuard> init(platform::shell::App& app, Options options)
{
    // A log folder that cannot be resolved fails before anything is created.
    return init_at(TRY(app.app_log_dir()), std::move(options));
}

void shut_down(platform::shell::App& app)
{
    // Without that managed state, as when the plugin's setup never ran, nothing happens.
    if (auto state = app.try_state<LogGuardState>())
        shut_down(*state);
}

}
