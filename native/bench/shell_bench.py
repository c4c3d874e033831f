#!/usr/bin/env python3
"""Launch time and memory of the real application under its own Xvfb.

Usage: shell_bench.py <velto-finder-e2e binary> <webkit_floor binary> [runs]
Reports the time from the process's start to the end of the page's load
event (median of the runs),
and the memory (PSS, so shared pages count once) of the application and all
its WebKit processes with the main window, then with four windows.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from e2e_test import Driver, Session, Xvfb, application_pid, descendants  # noqa: E402


def pss_mib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def started_at(pid):
    """The process's start as seconds since the epoch (10 ms resolution)."""
    with open("/proc/stat") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime"))
    with open(f"/proc/{pid}/stat") as f:
        start_ticks = int(f.read().rsplit(")", 1)[1].split()[19])
    return boot + start_ticks / os.sysconf("SC_CLK_TCK")


def main():
    binary = os.path.abspath(sys.argv[1])
    floor_binary = os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    home = tempfile.mkdtemp(prefix="velto-bench-")
    launch, floor, one, four, processes = [], [], [], [], 0
    with Xvfb() as xvfb:
        env = dict(os.environ, DISPLAY=xvfb.display, HOME=home, XDG_DATA_HOME=f"{home}/data",
                   XDG_STATE_HOME=f"{home}/state", XDG_RUNTIME_DIR=f"{home}/run")
        os.makedirs(f"{home}/run", mode=0o700, exist_ok=True)
        for _ in range(runs):
            floor.append(float(subprocess.run([floor_binary], env=env, capture_output=True, text=True, timeout=60).stdout))
            driver = Driver(env)
            try:
                session = Session(driver, binary)
                session.wait_for("return document.readyState === 'complete' && performance.timing.loadEventEnd > 0"
                                 " && document.querySelector('#app').children.length > 0", 30)
                app = application_pid(driver.proc.pid, os.path.basename(binary))
                # From the process's start to the end of the page's load event, both
                # on the wall clock; the driver's own polling is not counted.
                loaded = session.run("return performance.timing.loadEventEnd") / 1000
                launch.append(loaded - started_at(app))
                time.sleep(2)
                one.append(pss_mib(descendants(app)))
                for label in ("about", "scan", "update"):
                    session.call({"cmd": "plugin:webview|create_webview_window",
                                  "args": {"label": label, "url": f"index.html#/{label}", "width": 400, "height": 300}})
                time.sleep(3)
                tree = descendants(app)
                processes = len(tree)
                four.append(pss_mib(tree))
                session.close()
            finally:
                driver.stop()
    print(f"launch to page loaded: median {statistics.median(launch):.2f} s over {runs} runs (goal < 1 s)")
    print(f"floor (bare GTK + WebKitGTK page): median {statistics.median(floor):.2f} s; "
          f"ratio {statistics.median(launch) / statistics.median(floor):.2f}")
    print(f"memory, main window:   median {statistics.median(one):.0f} MiB PSS (goal < 400 MB)")
    print(f"memory, four windows:  median {statistics.median(four):.0f} MiB PSS, {processes} processes (goal < 600 MB)")
    print(f"ratio four/one windows: {statistics.median(four) / statistics.median(one):.2f}")


if __name__ == "__main__":
    main()
