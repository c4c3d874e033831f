#!/usr/bin/python3
"""Peak memory of the real application for a page call with a huge command name.

Usage: long_name_bench.py <velto-finder-e2e binary> [MiB]   (as root: it resets /proc/PID/clear_refs)
The page builds the name itself (default 50 MiB) and posts it as the command
name of one call, which the native side does not know. The peer is the same
number of bytes sent to a known command in an argument it ignores: what it
costs to take a message of that size in at all. Each case runs in a fresh
application; the figure is the growth of the application process's peak
resident memory during the call (the web process is the same in both).
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
from velto_e2e import Application, Xvfb, application_env  # noqa: E402

CALL = """
    const big = 'x'.repeat(arguments[0]);
    const message = arguments[1] ? { cmd: 'get_update_channel', args: { ignored: big } } : { cmd: big, args: {} };
    window.webkit.messageHandlers.velto.postMessage(message).then((reply) => done(reply.length), () => done(-1));
"""


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} for {pid}")


def peak_growth_mib(binary, env, size, known):
    app = Application(binary, env, os.devnull)
    try:
        app.wait_for_page(30)
        time.sleep(2)
        with open(f"/proc/{app.pid}/clear_refs", "w") as f:
            f.write("5")  # the peak starts again from the current size
        before = status_kib(app.pid, "VmRSS")
        reply = app.run_async(CALL, size, known)
        peak = status_kib(app.pid, "VmHWM")
        return (peak - before) / 1024, reply
    finally:
        app.quit()


def main():
    binary = os.path.abspath(sys.argv[1])
    size = int(float(sys.argv[2]) * 1024 * 1024) if len(sys.argv) > 2 else 50 * 1024 * 1024
    home = tempfile.mkdtemp(prefix="velto-bench-")
    try:
        with Xvfb() as xvfb:
            env = application_env(xvfb.display, home)
            peer, peer_reply = peak_growth_mib(binary, env, size, True)
            unknown, unknown_reply = peak_growth_mib(binary, env, size, False)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    mib = size / 1024 / 1024
    print(f"message of {mib:.0f} MiB to a known command (peer): peak +{peer:.0f} MiB, reply {peer_reply} characters")
    print(f"unknown command name of {mib:.0f} MiB: peak +{unknown:.0f} MiB, reply {unknown_reply} characters")
    print(f"ratio unknown / peer: {unknown / peer:.2f}")


if __name__ == "__main__":
    main()
