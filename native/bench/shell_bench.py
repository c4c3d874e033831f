#!/usr/bin/python3
"""The real application as its user meets it, against floors measured in the same run.

Usage (as root, from anywhere):
    /usr/bin/python3 shell_bench.py <velto-finder-e2e binary> <webkit_floor binary> [runs]

It builds two network testbeds in turn and runs itself inside each (under its own Xvfb):

- LAN (lan-bed.sh: six KIV peers next to the client), per run:
  - the floor: a bare GTK + WebKitGTK program, compositing as the application does, from its
    process start to its tiny page's first paint (webkit_floor);
  - the application from its process start to the first paint of the finder route (the page's
    "velto:first-paint" mark) and to the first device row painted ("velto:first-row");
  - opening the about window from the main window's page to the about page's first paint;
  - memory of the application and all its WebKit processes with the main window, then with the
    four windows: PSS (shared pages counted once) and the plain sum of their resident sets.
- routed (tests/netns/routed-test.sh), one application, alternately per run:
  - a sweep of the routed 198.51.100.0/24 (a few devices answer) and of the silent
    198.18.4.0/24: from the native log's "Sweeping" line to "scan-finished" reaching the page,
    against the native sweep itself (its log, "Sweeping" to "found");
  - the page's main thread meanwhile: the longest wait of a chain of setTimeout(0), and real key
    presses (Down, through the X server) to the next animation frame; the floor is the same
    probe on the idle page just before.
Prints medians and each figure's ratio to its floor.
"""

import datetime
import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from velto_e2e import Application, SessionBus, Xvfb, application_env, descendants, wait_until  # noqa: E402

FIRST_PAINT = "velto:first-paint"
FIRST_ROW = "velto:first-row"
ROUTED_DEVICES = ("198.51.100.0", "198.51.100.255")
ROUTED_SILENT = ("198.18.4.0", "198.18.4.255")
KEY_INTERVAL = 0.25
IDLE_SECONDS = 3.0

median = statistics.median


# ---- helpers -------------------------------------------------------------------------------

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


def mark_at(app, name):
    """The current page's user-timing mark `name` as seconds since the epoch, or None."""
    return app.run(f"""const mark = performance.getEntriesByName({name!r})[0];
                       return mark ? (performance.timeOrigin + mark.startTime) / 1000 : null""")


# Marks the first device row as the page does ("velto:first-row"), for a page built without
# that mark; a page that has one keeps its own, the earlier of the two.
ROW_PROBE = """
const row = '.finder-table tbody.p-datatable-tbody > tr [data-row-key]';
if (document.querySelector(row)) return false;
const observer = new MutationObserver(() => {
  if (!document.querySelector(row)) return;
  observer.disconnect();
  requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('velto:first-row')));
});
observer.observe(document, { subtree: true, childList: true });
return true
"""


def spread(values, scale=1.0, digits=2):
    return f"{min(values) * scale:.{digits}f}-{max(values) * scale:.{digits}f}"


def start_application(binary, display, bus, home):
    app = Application(binary, application_env(display, home, bus), os.path.join(home, "driver.log"))
    try:
        if not wait_until(lambda: mark_at(app, FIRST_PAINT), 60):
            raise RuntimeError("the finder was never painted")
        app.run_async("window.__VELTO_TEST__.settled.then(() => done(true))")
    except Exception:
        app.quit()
        raise
    return app


# ---- LAN: launch, about window, memory ---------------------------------------------------

def bare_page(floor_binary, env):
    """The floor's seconds to its first paint; a start that never paints (rare, under load) is tried once more."""
    for attempt in range(2):
        try:
            return float(subprocess.run([floor_binary], env=env, capture_output=True, text=True, timeout=60).stdout)
        except subprocess.TimeoutExpired:
            if attempt:
                raise
    return None


def launch_run(binary, floor_binary, display, bus):
    # Both start from an empty home: no cache of an earlier run helps either.
    home = tempfile.mkdtemp(prefix="velto-bench-")
    floor_home = tempfile.mkdtemp(prefix="velto-bench-floor-")
    try:
        floor = bare_page(floor_binary, application_env(display, floor_home, bus))
        app = Application(binary, application_env(display, home, bus), os.path.join(home, "driver.log"))
        try:
            start = started_at(app.pid)
            app.run(ROW_PROBE)
            painted = wait_until(lambda: mark_at(app, FIRST_PAINT), 60) - start
            row = wait_until(lambda: mark_at(app, FIRST_ROW), 60) - start
            app.run_async("window.__VELTO_TEST__.settled.then(() => done(true))")
            time.sleep(2)
            one = memory_mib(descendants(app.pid))

            opened = app.run("return (performance.timeOrigin + performance.now()) / 1000")
            app.shell("openAboutWindow")
            app.switch_to("about", 30)
            about = wait_until(lambda: mark_at(app, FIRST_PAINT), 30) - opened
            app.switch_to("main")
            app.shell("openScanWindow")
            app.shell("openUpdateWindow")
            app.wait_for_labels(["about", "main", "scan", "update"], 30)
            time.sleep(3)
            tree = descendants(app.pid)
            four = memory_mib(tree)
        finally:
            app.quit()
        return {"floor": floor, "paint": painted, "row": row, "about": about, "one": one, "four": four,
                "processes": len(tree)}
    finally:
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(floor_home, ignore_errors=True)


def inside_lan(binary, floor_binary, runs):
    with Xvfb() as xvfb, SessionBus() as bus:
        return [launch_run(binary, floor_binary, xvfb.display, bus.address) for _ in range(runs)]


# ---- routed: sweeps as the page sees them ------------------------------------------------

# Wraps the page's event entry to note when each sweep event reaches it, and probes the
# main thread: a chain of setTimeout(0) (nested timers wait at least 4 ms by the HTML rules)
# and, for every key press, the next animation frame.
PROBE = """
const probe = window.__veltoBench = { events: [], keys: [], maxWait: 0, running: false };
const epoch = () => performance.timeOrigin + performance.now();
const ipc = window.__VELTO_IPC__;
const deliver = ipc.event;
ipc.event = (name, json) => {
  if (name === 'scan-started' || name === 'scan-finished') probe.events.push([name, epoch()]);
  return deliver(name, json);
};
window.addEventListener('keydown', () => requestAnimationFrame(() => probe.keys.push(epoch())), true);
probe.start = () => {
  probe.events = []; probe.keys = []; probe.maxWait = 0; probe.running = true;
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    probe.maxWait = Math.max(probe.maxWait, now - last);
    last = now;
    if (probe.running) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
};
probe.stop = () => { probe.running = false; return { events: probe.events, keys: probe.keys, maxWait: probe.maxWait }; };
return true
"""


class KeyPresser:
    """Presses Down on the main window every KEY_INTERVAL through the X server, noting when."""

    def __init__(self, app, window):
        self.app, self.window = app, window
        self.sent = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stopping.wait(KEY_INTERVAL):
            self.sent.append(time.time())
            self.app.x_do("key", "--window", self.window, "Down")

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join()


def key_delays(sent, frames):
    """Each press's delay to the first frame after it (seconds); presses without a frame are left out."""
    frames = sorted(frame / 1000 for frame in frames)
    delays = []
    for at in sent:
        after = next((frame for frame in frames if frame >= at), None)
        if after is not None:
            delays.append(after - at)
    return delays


def log_times(home, text):
    """Epoch seconds of the application's log lines that contain `text`."""
    times = []
    for path in sorted(glob.glob(os.path.join(home, "state", "com.velto.finder", "logs", "*"))):
        with open(path, errors="replace") as f:
            for line in f:
                if text in line:
                    stamp = datetime.datetime.strptime(line.split()[0], "%Y-%m-%dT%H:%M:%S.%fZ")
                    times.append(stamp.replace(tzinfo=datetime.timezone.utc).timestamp())
    return times


def probed(app, window, work):
    app.run("window.__veltoBench.start(); return true")
    with KeyPresser(app, window) as keys:
        work()
    outcome = app.run("return window.__veltoBench.stop()")
    return outcome, key_delays(keys.sent, outcome["keys"])


def sweep(app, home, window, first, last):
    """One sweep of first..last: its native and page-seen durations and the probe's figures."""
    known = len(log_times(home, "Sweep of "))

    def run():
        app.invoke("set_scan_range", {"from": first, "to": last})
        if not wait_until(lambda: len(log_times(home, "Sweep of ")) > known, 60, 0.2):
            raise RuntimeError(f"no sweep of {first}-{last} ended")
        # The page learns of the end after the log line: let it, then let the bar go.
        wait_until(lambda: app.run("return window.__veltoBench.events.some(([name]) => name === 'scan-finished')"),
                   60, 0.5)

    outcome, delays = probed(app, window, run)
    started = log_times(home, "Sweeping ")[-1]
    ended = log_times(home, "Sweep of ")[-1]
    seen = next(at for name, at in outcome["events"] if name == "scan-finished") / 1000
    app.wait_for("return document.querySelector('[role=progressbar]') === null", 30)
    rows = app.run("return document.querySelectorAll('.finder-table tbody.p-datatable-tbody > tr [data-row-key]').length")
    return {"native": ended - started, "page": seen - started, "wait": outcome["maxWait"] / 1000,
            "key": max(delays, default=float("nan")), "rows": rows}


def inside_routed(binary, runs):
    home = tempfile.mkdtemp(prefix="velto-bench-")
    results = {"devices": [], "silent": [], "idle": []}
    try:
        with Xvfb() as xvfb, SessionBus() as bus:
            app = start_application(binary, xvfb.display, bus.address, home)
            try:
                app.run(PROBE)
                window = app.x_windows("VELTO Finder")[0]
                app.x_do("windowfocus", "--sync", window)
                for _ in range(runs):
                    outcome, delays = probed(app, window, lambda: time.sleep(IDLE_SECONDS))
                    results["idle"].append({"wait": outcome["maxWait"] / 1000, "key": max(delays, default=float("nan"))})
                    results["devices"].append(sweep(app, home, window, *ROUTED_DEVICES))
                    results["silent"].append(sweep(app, home, window, *ROUTED_SILENT))
            finally:
                app.quit()
    finally:
        shutil.rmtree(home, ignore_errors=True)
    return results


# ---- the whole run -------------------------------------------------------------------------

def in_bed(bed, mode, *args):
    """Runs this program with `mode` inside the testbed `bed`; its JSON result."""
    out = subprocess.run(["bash", bed, sys.executable, os.path.abspath(__file__), mode, *args],
                         capture_output=True, text=True, timeout=3600)
    if out.returncode != 0:
        raise RuntimeError(f"{mode} failed ({out.returncode}):\n{out.stdout[-3000:]}\n{out.stderr[-3000:]}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def report(lan, routed):
    ms = lambda seconds: f"{seconds * 1000:.0f} ms"  # noqa: E731
    runs = len(lan)
    floor = [r["floor"] for r in lan]
    print("load average {:.2f} {:.2f} {:.2f} at the end, on {} processors".format(*os.getloadavg(), os.cpu_count()))
    print(f"bare WebKitGTK page, compositing as the application: median {median(floor):.2f} s over {runs} runs"
          f" (range {spread(floor)})")
    for key, what, goal in (("row", "launch to the first device row (6 LAN peers)", 1.15),
                            ("paint", "launch to the finder's first paint", 1.0)):
        values = [r[key] for r in lan]
        ratios = [r[key] / r["floor"] for r in lan]
        print(f"{what}: median {median(values):.2f} s (range {spread(values)}); {median(ratios):.2f}x the bare page,"
              f" per run {spread(ratios)} (goal <= {goal}x)")
    about = [r["about"] for r in lan]
    print(f"about window, open to first paint: median {ms(median(about))} (range {spread(about, 1000, 0)})")
    for key, what in (("one", "main window"), ("four", "four windows")):
        pss = [r[key][0] for r in lan]
        print(f"memory, {what}: PSS {median(pss):.0f} MiB (range {spread(pss, 1, 0)}),"
              f" RSS sum {median(r[key][1] for r in lan):.0f} MiB")

    for key, what in (("devices", f"sweep of {ROUTED_DEVICES[0]}/24, devices answering"),
                      ("silent", f"sweep of {ROUTED_SILENT[0]}/24, silent")):
        sweeps = routed[key]
        ratios = [s["page"] / s["native"] for s in sweeps]
        print(f"{what}: start to \"scan-finished\" seen by the page median {median(s['page'] for s in sweeps):.2f} s,"
              f" the native sweep {median(s['native'] for s in sweeps):.2f} s; {median(ratios):.2f}x native,"
              f" per sweep {spread(ratios)} (goal <= 1.1x)")
    idle = routed["idle"]
    sweeps = routed["devices"] + routed["silent"]
    for key, what in (("wait", "longest setTimeout(0) wait"), ("key", "longest key press to the next frame")):
        floor_value = median(i[key] for i in idle)
        value = median(s[key] for s in sweeps)
        print(f"main thread during a sweep, {what}: median {ms(value)} (range {spread([s[key] for s in sweeps], 1000, 0)});"
              f" idle page {ms(floor_value)}; {value / floor_value:.1f}x idle (goal < 50 ms)")
    print(f"rows listed after each sweep of {ROUTED_DEVICES[0]}/24: {[s['rows'] for s in routed['devices']]}")


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("--lan", "--routed"):
        mode, args = sys.argv[1], sys.argv[2:]
        result = inside_lan(args[0], args[1], int(args[2])) if mode == "--lan" else inside_routed(args[0], int(args[1]))
        print(json.dumps(result))
        return 0
    if os.getuid() != 0:
        print("SKIP: the testbeds need root")
        return 77
    binary = os.path.abspath(sys.argv[1])
    floor_binary = os.path.abspath(sys.argv[2])
    runs = sys.argv[3] if len(sys.argv) > 3 else "5"
    lan = in_bed(os.path.join(HERE, "lan-bed.sh"), "--lan", binary, floor_binary, runs)
    routed = in_bed(os.path.join(ROOT, "tests", "netns", "routed-test.sh"), "--routed", binary, runs)
    report(lan, routed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
