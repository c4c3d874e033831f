#!/usr/bin/python3
"""Launch time, child-window time and memory of the real application under its own Xvfb.

Usage: /usr/bin/python3 shell_bench.py <velto-finder-e2e binary> <webkit_floor binary> [runs]

Per run, in this order:
- the floor: a bare GTK + WebKitGTK program from its process start to its tiny page's
  first paint (webkit_floor);
- the application from its process start to the first paint of the finder route, with
  router, texts and component library installed (the page's "velto:first-paint" mark);
- opening the about window from the main window's page to the about page's first paint;
- memory of the application and all its WebKit processes with the main window, then with
  the four windows: PSS (shared pages counted once, what the processes really cost) and the
  plain sum of their resident sets (shared pages counted in every process).
Prints medians and the ratio of the launch to the floor measured in the same run.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from velto_e2e import Application, SessionBus, Xvfb, application_env, descendants, wait_until  # noqa: E402

MARK = "velto:first-paint"


def memory_mib(pids):
    """(PSS, RSS) summed over `pids`, in MiB."""
    pss = rss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            pass
    return pss / 1024, rss / 1024


def started_at(pid):
    """The process's start as seconds since the epoch (10 ms resolution)."""
    with open("/proc/stat") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime"))
    with open(f"/proc/{pid}/stat") as f:
        start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    return boot + start_ticks / os.sysconf("SC_CLK_TCK")


def first_paint(app):
    """The current page's first-paint mark as seconds since the epoch, or None."""
    return app.run(f"""const mark = performance.getEntriesByName({MARK!r})[0];
                       return mark ? (performance.timeOrigin + mark.startTime) / 1000 : null""")


def one_run(binary, floor_binary, display, bus):
    # Both start from an empty home: no cache of an earlier run helps either.
    home = tempfile.mkdtemp(prefix="velto-bench-")
    floor_home = tempfile.mkdtemp(prefix="velto-bench-floor-")
    try:
        floor = float(subprocess.run([floor_binary], env=application_env(display, floor_home, bus), capture_output=True,
                                     text=True, timeout=60).stdout)
        return (floor, *measure_application(binary, display, bus, home))
    finally:
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(floor_home, ignore_errors=True)


def measure_application(binary, display, bus, home):
    app = Application(binary, application_env(display, home, bus), os.path.join(home, "driver.log"))
    try:
        painted = wait_until(lambda: first_paint(app), 60)
        launch = painted - started_at(app.pid)
        app.run_async("window.__VELTO_TEST__.settled.then(() => done(true))")
        time.sleep(2)
        one = memory_mib(descendants(app.pid))

        opened = app.run("return (performance.timeOrigin + performance.now()) / 1000")
        app.shell("openAboutWindow")
        app.switch_to("about", 30)
        about = wait_until(lambda: first_paint(app), 30) - opened
        app.switch_to("main")
        app.shell("openScanWindow")
        app.shell("openUpdateWindow")
        app.wait_for_labels(["about", "main", "scan", "update"], 30)
        time.sleep(3)
        tree = descendants(app.pid)
        four = memory_mib(tree)
        return launch, about, one, four, len(tree)
    finally:
        app.quit()


def main():
    binary = os.path.abspath(sys.argv[1])
    floor_binary = os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    results = []
    with Xvfb() as xvfb, SessionBus() as bus:
        for _ in range(runs):
            results.append(one_run(binary, floor_binary, xvfb.display, bus.address))
    floor, launch, about, one, four, processes = zip(*results)
    median = statistics.median
    ratios = [run_launch / run_floor for run_floor, run_launch in zip(floor, launch)]

    def spread(values, scale=1.0, digits=2):
        return f"{min(values) * scale:.{digits}f}-{max(values) * scale:.{digits}f}"

    print("load average {:.2f} {:.2f} {:.2f} at the end, on {} processors".format(*os.getloadavg(), os.cpu_count()))
    print(f"floor (bare GTK + WebKitGTK page) to first paint: median {median(floor):.2f} s over {runs} runs"
          f" (range {spread(floor)})")
    print(f"launch to the finder's first paint:               median {median(launch):.2f} s (range {spread(launch)});"
          f" ratio to the floor {median(launch) / median(floor):.2f}, per run {spread(ratios)} (goal <= 1.0)")
    print(f"about window, open to first paint:                median {median(about) * 1000:.0f} ms"
          f" (range {spread(about, 1000, 0)}; goal < 300 ms)")
    print(f"memory, main window:  PSS {median(m[0] for m in one):.0f} MiB (range {spread([m[0] for m in one], 1, 0)}),"
          f" RSS sum {median(m[1] for m in one):.0f} MiB (goal < 400 MB)")
    print(f"memory, four windows: PSS {median(m[0] for m in four):.0f} MiB (range {spread([m[0] for m in four], 1, 0)}),"
          f" RSS sum {median(m[1] for m in four):.0f} MiB, {max(processes)} processes (goal < 600 MB)")


if __name__ == "__main__":
    main()
