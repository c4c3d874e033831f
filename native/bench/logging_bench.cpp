// Lines per second through the logger from 4 threads, and how long a caller
// waits at worst while the writer is flooded or stuck. Prints figures and
// ratios against a floor measured in the same run: one write(2) of a line.

#include "logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using namespace velto_finder_lib::logging;
using platform::log::Level;

namespace {

// The number of caller threads. Every run logs THREADS × per_thread lines, for example 4 × 100000
// = 400000.
constexpr int THREADS = 4;

struct Waits {
    std::vector<nanoseconds> samples;
    // Sorts the samples in place and indexes at p × (n − 1), truncated. With 400000 samples, p =
    // 0.5 gives index 199999 and p = 1.0 the maximum. The samples must not be empty.
    nanoseconds percentile(double p)
    {
        std::sort(samples.begin(), samples.end());
        return samples[static_cast<std::size_t>(p * (samples.size() - 1))];
    }
};

struct Run {
    double seconds_to_submit { 0 };
    double seconds_to_drain { 0 };
    std::size_t dropped { 0 };
    Waits waits;
};

template<typename Log>
Waits timed_calls(int per_thread, Log log)
{
    // Each thread pushes only into its own waits[t], so no lock is needed; they are merged after
    // every thread has joined.
    std::vector<Waits> waits(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value so each thread keeps its own index; everything else is shared by
        // reference.
        threads.emplace_back([&, t] {
            waits[t].samples.reserve(per_thread);
            for (int i = 0; i < per_thread; ++i) {
                auto before = steady_clock::now();
                // The formatting happens inside the timed span, which is why the formatting-only
                // peer run is the fair comparison.
                log(fmt::format("Unicast query to 198.18.{}.{} answered with {} records", t, i % 256, i % 7));
                waits[t].samples.push_back(steady_clock::now() - before);
            }
        });
    }
    // Merging must wait for every join, or it would read vectors still being filled.
    for (auto& thread : threads)
        thread.join();
    Waits all;
    for (auto& w : waits)
        all.samples.insert(all.samples.end(), w.samples.begin(), w.samples.end());
    return all;
}

// Both times are measured from the same start: seconds_to_submit ends when every caller has
// returned, and seconds_to_drain after stop, so it includes the submit phase. The written rate is
// (total − dropped) / seconds_to_drain.
Run flood(Writer& writer, int per_thread)
{
    auto start = steady_clock::now();
    Run run;
    run.waits = timed_calls(per_thread, [&](std::string message) {
        writer.log(Level::info, "velto_finder_lib::commands::refresh_devices", message);
    });
    run.seconds_to_submit = duration<double>(steady_clock::now() - start).count();
    // Read before stop, so this is the count at the moment the callers finished.
    run.dropped = writer.dropped();
    writer.stop(seconds(60));
    run.seconds_to_drain = duration<double>(steady_clock::now() - start).count();
    return run;
}

// A disk that takes 2 ms for every line.
class StuckDisk final : public LineOutput {
public:
    // The line is ignored. At 2 ms each, 400000 lines would need 800 s of writing.
    void write_line(std::string_view, TimePoint) override { std::this_thread::sleep_for(milliseconds(2)); }
};

// Resident memory of this process in kB.
long resident_kb()
{
    // Works only where /proc exists. If the file cannot be opened the result is 0, which skews the
    // queue_kb difference.
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status)) {
        // sscanf returns 1 only on the line that starts with VmRSS:. If no line matches, kb stays
        // 0.
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            break;
    }
    std::fclose(status);
    return kb;
}

double us(nanoseconds d)
{
    // For example, 1500 ns gives 1.5.
    return duration<double, std::micro>(d).count();
}

}

int main()
{
    thread_number();
    // The process id keeps concurrent runs apart, and remove_all clears a leftover folder from an
    // earlier run with the same id.
    auto folder = std::filesystem::temp_directory_path() / fmt::format("velto-logging-bench-{}", ::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);

    // Floor: the median time of one write(2) of a typical line to a file.
    Waits disk;
    {
        int fd = ::open((folder / "floor.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        std::string line = "2026-03-07T09:15:02.123456Z  INFO ThreadId(03) velto_finder_lib::commands::refresh_devices: "
                           "Unicast query to 198.18.0.1 answered with 3 records\n";
        for (int i = 0; i < 20000; ++i) {
            auto before = steady_clock::now();
            (void)!::write(fd, line.data(), line.size());
            disk.samples.push_back(steady_clock::now() - before);
        }
        ::close(fd);
    }
    // The median of 20000 samples is element 9999 after sorting.
    auto disk_median = disk.percentile(0.5);

    constexpr int per_thread = 100000;
    // Peer: the same calls doing only the formatting, which nothing can block,
    // so their worst case is the machine's own scheduling noise.
    std::atomic<std::size_t> sink { 0 };
    // Adding the sizes keeps each formatted message in use. The counter is atomic because all four
    // threads add to it.
    auto peer = timed_calls(per_thread, [&](std::string message) { sink += message.size(); });
    auto files = DailyFiles::open(folder, system_clock::now());
    if (!files) {
        fmt::print(stderr, "cannot open log folder: {}\n", files.error().message());
        return 1;
    }
    // The resident memory just before and after Writer::start; the difference is reported as the
    // idle writer's share.
    auto before_start = resident_kb();
    auto writer = Writer::start(std::move(*files));
    auto queue_kb = resident_kb() - before_start;
    auto real = flood(*writer, per_thread);
    // A double, so the rates below divide without integer truncation.
    double total = THREADS * per_thread;

    // A second writer, started after the first has been stopped, flooded with the same number of
    // lines.
    auto stuck_writer = Writer::start(std::make_unique<StuckDisk>());
    auto stuck = flood(*stuck_writer, per_thread);

    fmt::print("logging, {} threads x {} lines, queue {}\n", THREADS, per_thread, QUEUE_CAPACITY);
    fmt::print("  an idle writer with its queue: {:.1f} MB resident\n", queue_kb / 1024.0);
    fmt::print("  floor: one write(2) of a line, median {:.2f} us\n", us(disk_median));
    fmt::print("  peer: formatting only, median {:.2f} us, p99.9 {:.2f} us, max {:.1f} us\n", us(peer.percentile(0.5)),
        us(peer.percentile(0.999)), us(peer.percentile(1.0)));
    fmt::print("  to a file: callers {:.0f} lines/s, written {:.0f} lines/s, dropped {}\n",
        total / real.seconds_to_submit, (total - real.dropped) / real.seconds_to_drain, real.dropped);
    fmt::print("    caller wait: median {:.2f} us, p99.9 {:.2f} us, max {:.1f} us ({:.1f}x / {:.1f}x / {:.0f}x the floor)\n",
        us(real.waits.percentile(0.5)), us(real.waits.percentile(0.999)), us(real.waits.percentile(1.0)),
        us(real.waits.percentile(0.5)) / us(disk_median), us(real.waits.percentile(0.999)) / us(disk_median),
        us(real.waits.percentile(1.0)) / us(disk_median));
    fmt::print("  to a disk stuck 2 ms per line: callers {:.0f} lines/s, dropped {}\n", total / stuck.seconds_to_submit,
        stuck.dropped);
    // 2000 µs is one stuck write, so a ratio of 1.0 means the worst caller waited as long as one
    // write of the stuck disk.
    fmt::print("    caller wait: median {:.2f} us, p99.9 {:.2f} us, max {:.1f} us (max is {:.3f}x one stuck write, {:.1f}x the peer's max)\n",
        us(stuck.waits.percentile(0.5)), us(stuck.waits.percentile(0.999)), us(stuck.waits.percentile(1.0)),
        us(stuck.waits.percentile(1.0)) / 2000.0, us(stuck.waits.percentile(1.0)) / us(peer.percentile(1.0)));
    std::filesystem::remove_all(folder);
}
