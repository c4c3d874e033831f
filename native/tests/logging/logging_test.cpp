/*
 * Tests logging from line format to process set-up. It covers the target filter, daily files and
 * their naming, rollover, permissions and retention, the bounded queue and stop of the background
 * Writer, and installing and shutting down the process-wide sink. Captured and CaptureOutput stand
 * in for a disk whose gate can hold the writer thread inside write_line. That lets tests fill the
 * queue while nothing drains it. A fixed clock gives every line the same timestamp.
 */
#include "logging.hpp"
#include "support/temp_dir.hpp"
#include "support/poison.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace velto_finder_lib::logging;
using platform::log::Level;
using test_support::read_file;
using test_support::TempDir;
using test_support::names_in;
using test_support::write_file;
using testing::ElementsAre;

namespace {

// Builds the time from calendar fields through sys_days, so it is UTC with no time zone involved.
TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int micros = 0)
{
    auto day = std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(mo) / std::chrono::day(d));
    return day + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s)
        + std::chrono::microseconds(micros);
}

// Collects lines; while the gate is closed the writer thread waits inside
// write_line, the way a stuck disk would hold it.
struct Captured {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool gate_open { true };
    // True only while the writer sits inside write_line with the gate closed.
    bool writer_waiting { false };

    void close_gate()
    {
        std::lock_guard lock(mutex);
        gate_open = false;
    }
    void open_gate()
    {
        std::lock_guard lock(mutex);
        gate_open = true;
        changed.notify_all();
    }
    void wait_for_writer_stuck()
    {
        std::unique_lock lock(mutex);
        // Bounded at 10 s, so a writer that never gets stuck fails the test instead of hanging it.
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return writer_waiting; }));
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
};

class CaptureOutput final : public LineOutput {
public:
    explicit CaptureOutput(std::shared_ptr<Captured> captured)
        : m_captured(std::move(captured))
    {
    }
    void write_line(std::string_view line, TimePoint) override
    {
        std::unique_lock lock(m_captured->mutex);
        // Notifies before waiting so that wait_for_writer_stuck wakes. Lines are stored only once
        // the gate opens, so snapshot keeps write order.
        m_captured->writer_waiting = !m_captured->gate_open;
        m_captured->changed.notify_all();
        m_captured->changed.wait(lock, [&] { return m_captured->gate_open; });
        m_captured->writer_waiting = false;
        m_captured->lines.emplace_back(line);
    }

private:
    std::shared_ptr<Captured> m_captured;
};

// The default clock is fixed, so every line carries the same timestamp.
std::shared_ptr<Writer> capture_writer(std::shared_ptr<Captured> captured, std::size_t capacity = QUEUE_CAPACITY,
    Clock clock = [] { return utc(2026, 3, 7, 9, 15, 2, 123456); })
{
    return Writer::start(std::make_unique<CaptureOutput>(std::move(captured)), capacity, std::move(clock));
}

}

TEST(LoggingFormat, LinesHaveUtcMicrosecondsPaddedLevelThreadAndTarget)
{
    auto captured = std::make_shared<Captured>();
    auto writer = capture_writer(captured);
    // {:02} pads to at least two digits, while a number like 123 keeps all three.
    auto main_thread = fmt::format("ThreadId({:02})", thread_number());
    writer->log(Level::info, "velto_finder_lib::logging", "VELTO Finder logging initialized");
    writer->log(Level::warn, "velto_finder_lib::window_state", "Failed to save window state: disk full");
    writer->log(Level::error, "glib", "x");

    // Threads count up from the first that asked; log from the 12th and the 123rd.
    std::size_t first = 0;
    // A fresh thread's number shows the next free one. If it is already past 12, thread 12 can't
    // be reached, so the test skips.
    std::thread([&] { first = thread_number(); }).join();
    if (first > 12)
        GTEST_SKIP() << "thread numbers already used up by earlier tests in this process";
    // Each thread is joined before the next starts, so numbers are taken in order and only the
    // 12th and 123rd threads log.
    for (std::size_t n = first + 1; n <= 123; ++n) {
        std::thread([&] {
            if (thread_number() == 12 || thread_number() == 123)
                writer->log(Level::info, "velto_finder_lib", "from a thread");
        }).join();
    }
    ASSERT_TRUE(writer->stop(10s));

    // Each line has a six-digit fraction with Z, the level right-aligned to five characters, the
    // thread, the target, the message and a newline.
    EXPECT_THAT(captured->snapshot(),
        ElementsAre(
            "2026-03-07T09:15:02.123456Z  INFO " + main_thread
                + " velto_finder_lib::logging: VELTO Finder logging initialized\n",
            "2026-03-07T09:15:02.123456Z  WARN " + main_thread
                + " velto_finder_lib::window_state: Failed to save window state: disk full\n",
            "2026-03-07T09:15:02.123456Z ERROR " + main_thread + " glib: x\n",
            "2026-03-07T09:15:02.123456Z  INFO ThreadId(12) velto_finder_lib: from a thread\n",
            "2026-03-07T09:15:02.123456Z  INFO ThreadId(123) velto_finder_lib: from a thread\n"));
}

TEST(LoggingFormat, FilterPassesOwnTargetsAtInfoAndOthersAtWarn)
{
    struct Case {
        Level level;
        const char* target;
        bool passes;
    };
    // The rule the cases show: warn and above always pass, and info passes only for targets with
    // the app's own prefix. Matching is case-sensitive and untrimmed, so any longer name with that
    // prefix also passes.
    Case cases[] = {
        { Level::warn, "glib", true },
        { Level::info, "glib", false },
        { Level::error, "platform::runtime", true },
        { Level::debug, "velto_finder_lib::x", false },
        { Level::info, "velto_finder_lib::x", true },
        { Level::info, "velto_finder", true },
        { Level::info, "velto_finderish", true },
        { Level::info, "Velto_finder_lib", false },
        { Level::info, " velto_finder_lib", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(passes(c.level, c.target), c.passes) << platform::log::level_text(c.level) << " " << c.target;
}

TEST(LoggingFiles, NamesAreUtcDays)
{
    // The last microsecond before midnight still belongs to the earlier day, and a leap day forms
    // a valid name.
    EXPECT_EQ(file_name_for(utc(2026, 3, 7, 23, 59, 59, 999999)), "velto-finder.2026-03-07.log");
    EXPECT_EQ(file_name_for(utc(2026, 3, 8, 0, 0, 0)), "velto-finder.2026-03-08.log");
    EXPECT_EQ(file_name_for(utc(2028, 2, 29, 12, 0, 0)), "velto-finder.2028-02-29.log");
}

TEST(LoggingFiles, LinesAroundMidnightLandInTheirOwnDaysAndTheFileIsAppended)
{
    TempDir dir;
    // The existing content is kept, so opening appends rather than truncates.
    write_file(dir / "velto-finder.2026-03-07.log", "earlier start\n");
    {
        // The day file is chosen by the time given here, not by the system clock.
        auto files = DailyFiles::open(dir.path(), utc(2026, 3, 7, 23, 0, 0));
        ASSERT_TRUE(files);
        (*files)->write_line("before\n", utc(2026, 3, 7, 23, 59, 59, 500000));
        (*files)->write_line("after\n", utc(2026, 3, 8, 0, 0, 0, 500000));
        // A late line never takes the writer back to an earlier day.
        (*files)->write_line("late\n", utc(2026, 3, 7, 23, 59, 59, 900000));
    }
    EXPECT_EQ(read_file(dir / "velto-finder.2026-03-07.log"), "earlier start\nbefore\n");
    EXPECT_EQ(read_file(dir / "velto-finder.2026-03-08.log"), "after\nlate\n");
}

TEST(LoggingFiles, NewDayFileThatCannotBeOpenedKeepsTheOldFile)
{
    TempDir dir;
    // A directory takes the next day's file name, so that file can't be opened.
    std::filesystem::create_directory(dir / "velto-finder.2026-03-08.log");
    auto files = DailyFiles::open(dir.path(), utc(2026, 3, 7, 12, 0, 0));
    ASSERT_TRUE(files);
    testing::internal::CaptureStderr();
    (*files)->write_line("one\n", utc(2026, 3, 8, 0, 0, 1));
    (*files)->write_line("two\n", utc(2026, 3, 8, 0, 0, 2));
    auto complaints = testing::internal::GetCapturedStderr();
    // Both lines stay in the old file, and only one complaint line is printed for the two writes.
    EXPECT_EQ(read_file(dir / "velto-finder.2026-03-07.log"), "one\ntwo\n");
    EXPECT_THAT(complaints, testing::StartsWith("Failed to roll the log over: cannot open "));
    EXPECT_EQ(std::count(complaints.begin(), complaints.end(), '\n'), 1);
}

TEST(LoggingFiles, DayFilesAreOwnerOnlyWhenCreatedAndWhenLeftOpenToOthersBefore)
{
    namespace fs = std::filesystem;
    TempDir dir;
    write_file(dir / "velto-finder.2026-03-07.log", "earlier start\n");
    // A file left readable by group and others before opening.
    fs::permissions(dir / "velto-finder.2026-03-07.log", fs::perms::owner_read | fs::perms::owner_write
            | fs::perms::group_read | fs::perms::others_read);
    // A zero umask stops the process mask from producing the owner-only mode by itself.
    auto old_mask = ::umask(0);
    {
        auto files = DailyFiles::open(dir.path(), utc(2026, 3, 7, 23, 0, 0));
        ASSERT_TRUE(files);
        (*files)->write_line("after midnight\n", utc(2026, 3, 8, 0, 0, 1));
    }
    ::umask(old_mask);
    for (auto name : { "velto-finder.2026-03-07.log", "velto-finder.2026-03-08.log" })
        EXPECT_EQ(fs::status(dir / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << name;
    // The line after midnight went to the new day's file, so the old file is unchanged.
    EXPECT_EQ(read_file(dir / "velto-finder.2026-03-07.log"), "earlier start\n");
}

TEST(LoggingRetention, OldestByCreationTimeGoUntilSixRemainOthersAreUntouched)
{
    TempDir dir;
    // Creation order is the reverse of the dates in the names, so a sort by
    // name would pick the wrong files.
    std::map<std::string, TimePoint> created;
    for (int i = 0; i < 8; ++i) {
        // Names run from the 20th down to the 13th while creation hours run up from 0.
        auto name = fmt::format("velto-finder.2026-02-{:02}.log", 20 - i);
        write_file(dir / name, "x\n");
        created[name] = utc(2026, 1, 1, 0, 0, 0) + std::chrono::hours(i);
    }
    // No creation time: dated by its name, the oldest of all.
    write_file(dir / "velto-finder.2025-12-31.log", "x\n");
    // No creation time and no date in the name: left alone, not counted.
    write_file(dir / "velto-finder-undated.log", "x\n");
    write_file(dir / "other.log", "x\n");
    write_file(dir / "velto-finder-notes.txt", "x\n");
    std::filesystem::create_directory(dir / "velto-finder.x.log");
    // Gives injected creation times and returns nullopt for files outside the map.
    auto creation = [&](const std::filesystem::path& path) -> std::optional<TimePoint> {
        auto found = created.find(path.filename().string());
        if (found == created.end())
            return std::nullopt;
        return found->second;
    };

    auto files = DailyFiles::open(dir.path(), utc(2026, 3, 7, 9, 0, 0), creation);
    ASSERT_TRUE(files);
    // Nine dated files are counted, so three go before the day's file opens: the name-dated one
    // and the two created first. The other six stay beside the new file.
    EXPECT_THAT(names_in(dir.path()),
        ElementsAre("other.log", "velto-finder-notes.txt", "velto-finder-undated.log", "velto-finder.2026-02-13.log",
            "velto-finder.2026-02-14.log", "velto-finder.2026-02-15.log", "velto-finder.2026-02-16.log",
            "velto-finder.2026-02-17.log", "velto-finder.2026-02-18.log", "velto-finder.2026-03-07.log",
            "velto-finder.x.log"));
}

TEST(LoggingRetention, RealCreationTimesAndADayChangeDeleteBeforeOpening)
{
    TempDir dir;
    // Names say nothing about age here: only the file system's creation order does.
    for (auto name : { "velto-finder.2026-01-09.log", "velto-finder.2026-01-03.log", "velto-finderlog",
             "velto-finder.2026-01-01.log", "velto-finder.2026-01-05.log", "velto-finder.2026-01-02.log",
             "velto-finder.2026-01-04.log", "velto-finder.2026-01-06.log" }) {
        // Files are written in this order, which is the only age order the test relies on.
        write_file(dir / name, "x\n");
        // File times tick with the kernel's coarse clock (up to 10 ms): wait past a tick.
        std::this_thread::sleep_for(25ms);
    }
    // Checks on one file whether the file system records creation times at all.
    if (!file_creation_time(dir / "velto-finderlog"))
        GTEST_SKIP() << "this file system keeps no creation times";

    auto files = DailyFiles::open(dir.path(), utc(2026, 3, 7, 23, 0, 0));
    ASSERT_TRUE(files);
    // Of eight counted files, the two created first are deleted so six remain. velto-finderlog is
    // counted too, then the day's file is opened.
    EXPECT_THAT(names_in(dir.path()),
        ElementsAre("velto-finder.2026-01-01.log", "velto-finder.2026-01-02.log", "velto-finder.2026-01-04.log",
            "velto-finder.2026-01-05.log", "velto-finder.2026-01-06.log", "velto-finder.2026-03-07.log",
            "velto-finderlog"));

    (*files)->write_line("next day\n", utc(2026, 3, 8, 0, 0, 1));
    // On the day change, the oldest remaining file, velto-finderlog, goes first, keeping six
    // before the new file opens.
    EXPECT_THAT(names_in(dir.path()),
        ElementsAre("velto-finder.2026-01-01.log", "velto-finder.2026-01-02.log", "velto-finder.2026-01-04.log",
            "velto-finder.2026-01-05.log", "velto-finder.2026-01-06.log", "velto-finder.2026-03-07.log",
            "velto-finder.2026-03-08.log"));
}

TEST(LoggingWriter, FloodFromSeveralThreadsNeverWaitsAndDropsOnlyBeyondCapacity)
{
    constexpr std::size_t capacity = 1000;
    auto captured = std::make_shared<Captured>();
    // Worked numbers: "stuck" is held by the writer, 1000 lines fill the queue, and 4 × 500 more
    // are dropped. After opening, 1 + 1000 lines are written.
    auto writer = capture_writer(captured, capacity);
    captured->close_gate();
    writer->log(Level::info, "velto_finder_lib", "stuck");
    captured->wait_for_writer_stuck();

    // Exactly a queue's worth while the writer is stuck: nothing lost.
    for (std::size_t i = 0; i < capacity; ++i)
        writer->log(Level::info, "velto_finder_lib", "fill");
    EXPECT_EQ(writer->dropped(), 0u);

    // Four threads pour in more while the writer still cannot move: every one
    // of them finishes, so no caller waited for it.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                writer->log(Level::info, "velto_finder_lib", fmt::format("flood {} {}", t, i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(writer->dropped(), 2000u);

    captured->open_gate();
    ASSERT_TRUE(writer->stop(10s));
    EXPECT_EQ(captured->snapshot().size(), 1 + capacity);
}

// The plugin has its queue made while the shell starts: the writer then keeps
// that queue's bound and order, and a stop still writes out what was queued.
TEST(LoggingWriter, PipelinePreparedAheadKeepsItsCapacityOrderAndStop)
{
    constexpr std::size_t capacity = 3;
    // Made ahead as a future whose result the Writer then adopts.
    auto prepared = prepare_pipeline(capacity);
    ASSERT_TRUE(prepared.valid());
    auto captured = std::make_shared<Captured>();
    auto writer = Writer::start(std::make_unique<CaptureOutput>(captured), prepared.get());
    captured->close_gate();
    writer->log(Level::info, "velto_finder_lib", "stuck");
    captured->wait_for_writer_stuck();
    for (int i = 0; i < 5; ++i)
        writer->log(Level::info, "velto_finder_lib", fmt::format("line {}", i));
    // With 3 slots, 5 lines drop 2. The expected output shows the two oldest queued lines were the
    // ones dropped.
    EXPECT_EQ(writer->dropped(), 2u);

    captured->open_gate();
    ASSERT_TRUE(writer->stop(10s));
    EXPECT_THAT(captured->snapshot(),
        ElementsAre(testing::EndsWith("stuck\n"), testing::EndsWith("line 2\n"), testing::EndsWith("line 3\n"),
            testing::EndsWith("line 4\n")));
}

// A plugin that is made but never set up drops its queue unused; its thread
// still ends cleanly (under the sanitizers, with nothing freed under it).
TEST(LoggingWriter, PipelineDroppedUnusedEndsItsThread)
{
    auto prepared = prepare_pipeline(3);
    ASSERT_TRUE(prepared.valid());
    // Taking the pipeline and letting it go unused is the whole test.
    EXPECT_NE(prepared.get(), nullptr);
}

TEST(LoggingWriter, StopIsBoundedWhenTheWriterIsStuckAndLaterLinesAreLost)
{
    auto captured = std::make_shared<Captured>();
    auto writer = capture_writer(captured);
    captured->close_gate();
    writer->log(Level::info, "velto_finder_lib", "stuck");
    captured->wait_for_writer_stuck();

    // Stop gives up after 50 ms while the writer is stuck.
    EXPECT_FALSE(writer->stop(50ms));
    writer->log(Level::info, "velto_finder_lib", "after stop");
    // The test expects the second stop to return true. The line logged between the stops is never
    // written.
    EXPECT_TRUE(writer->stop(50ms));
    captured->open_gate();

    // Polls for up to about 5 s for the released writer to store "stuck".
    for (int i = 0; i < 1000 && captured->snapshot().empty(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_THAT(captured->snapshot(), ElementsAre(testing::EndsWith("stuck\n")));
}

TEST(LoggingSetUp, UnusableFolderComplainsOnceOnStderrAndWritesNothing)
{
    TempDir dir;
    // A regular file where a directory is needed makes directory creation fail.
    write_file(dir / "state", "a regular file where the folder should be");
    auto folder = dir / "state" / "logs";
    testing::internal::CaptureStderr();
    auto guard = set_up_at(folder);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "Failed to initialize logging: cannot create " + folder.string() + ": Not a directory\n");
    EXPECT_FALSE(guard);
    // Nothing besides the blocking file was created.
    EXPECT_THAT(names_in(dir.path()), ElementsAre("state"));

    LogGuardState state;
    shut_down(state);
    // Shutting down an empty state, even twice, is expected to do nothing.
    shut_down(state);
}

// Installs the process-wide sink, so it owns its test process.
TEST(LoggingSetUp, FirstStartWritesTheInitializedLineFirstAndShutDownFlushes)
{
    TempDir dir;
    auto folder = dir / "state" / "com.velto.finder" / "logs";
    Options options;
    options.clock = [] { return utc(2026, 3, 7, 9, 15, 2, 123456); };
    // Installs the process-wide sink, which platform::log calls below reach.
    auto guard = init_at(folder, options);
    ASSERT_TRUE(guard) << guard.error().message();

    platform::log::warn("glib", "a platform warning");
    platform::log::info("glib", "a platform notice");
    platform::log::debug("velto_finder_lib::x", "debug");
    // The glib notice and the own debug line are filtered out, while the warning and own info
    // pass.
    platform::log::info("velto_finder_lib::x", "info");

    LogGuardState state(std::move(*guard));
    shut_down(state);
    // The second shut-down is expected to do nothing, and the line logged after it never reaches
    // the file.
    shut_down(state);
    platform::log::info("velto_finder_lib::x", "after shut-down");

    auto thread = fmt::format("ThreadId({:02})", thread_number());
    // The initialized line comes first, ahead of every line logged after init_at.
    EXPECT_EQ(read_file(folder / "velto-finder.2026-03-07.log"),
        "2026-03-07T09:15:02.123456Z  INFO " + thread
            + " velto_finder_lib::logging: VELTO Finder logging initialized\n"
              "2026-03-07T09:15:02.123456Z  WARN "
            + thread
            + " glib: a platform warning\n"
              "2026-03-07T09:15:02.123456Z  INFO "
            + thread + " velto_finder_lib::x: info\n");
}

TEST(LoggingSetUp, PoisonedGuardStateIsLeftAlone)
{
    auto captured = std::make_shared<Captured>();
    auto writer = capture_writer(captured);
    LogGuardState state(LogGuard { writer });
    // After poisoning, shut_down is expected to leave the writer running, so the next line is
    // still written.
    velto_tests::poison(state);
    shut_down(state);
    writer->log(Level::info, "velto_finder_lib", "still running");
    EXPECT_TRUE(writer->stop(10s));
    EXPECT_EQ(captured->snapshot().size(), 1u);
}

TEST(LoggingSetUpDeathTest, SecondSubscriberIsFatal)
{
    // Installing a second writer exits with code 101 and this message.
    EXPECT_EXIT(
        {
            auto captured = std::make_shared<Captured>();
            install(capture_writer(captured));
            install(capture_writer(captured));
        },
        testing::ExitedWithCode(101), "failed to set global default subscriber");
}
