"""A later launch while the application runs: it hands over to a healthy running instance
without ever creating a window of its own, and it refuses to run as a second instance when
the running one does not answer."""

import os
import re
import signal
import subprocess
import threading

import pytest

from velto_e2e import wait_until

NO_ANSWER = "VELTO Finder is already running but does not answer"
# The X server gives each client a range of resource ids; with Xvfb's default of 256
# clients the low 21 bits are the client's own, the rest names the client.
CLIENT_ID_MASK = 0x1FFFFF


class RootWatch:
    """The windows created on the root window while it runs (xev), read up to a mark."""

    def __init__(self, env):
        self.env = env
        self.proc = subprocess.Popen(["xev", "-root", "-event", "substructure", "-event", "property"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.lock = threading.Lock()
        self.marks = 0
        self.since = 0
        self.known = set()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line)

    def _seen(self, text):
        with self.lock:
            return next((i for i, line in enumerate(self.lines) if text in line), None)

    def _clients(self):
        """The X clients (resource id bases) that own a window now."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, capture_output=True, text=True,
                              check=True, timeout=15)
        return {int(w, 16) & ~CLIENT_ID_MASK for w in re.findall(r"^\s+(0x[0-9a-f]+)", tree.stdout, re.M)}

    def clients_so_far(self):
        """Marks the clients that exist now, so that later marks name only windows of newer ones."""
        self.known = self._clients()

    def mark(self):
        """Waits until every X event before this call has been read; returns the windows
        created since the last mark by clients newer than `clients_so_far`."""
        self.marks += 1
        atom = f"_VELTO_E2E_MARK_{self.marks}"

        def seen():
            # Until xev has selected its events, a change of the root's properties goes unseen: change it again.
            subprocess.run(["xprop", "-root", "-f", atom, "8s", "-set", atom, "x"], env=self.env, check=True,
                           timeout=15)
            return self._seen(f"({atom})")

        at = wait_until(seen, 15, 0.5)
        assert at is not None, "the X event watch never saw its mark"
        with self.lock:
            # xev prints the created window's id on the line after the event's name.
            created = [int(re.search(r"window (0x[0-9a-f]+),", self.lines[i + 1]).group(1), 16)
                       for i in range(self.since, at) if self.lines[i].startswith("CreateNotify")]
        # An instance already running may make windows of its own when it is shown again.
        created = [w for w in created if w & ~CLIENT_ID_MASK not in self.known]
        self.since = at
        return created

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


@pytest.fixture
def root_watch(app_env):
    watch = RootWatch(app_env)
    watch.mark()
    yield watch
    watch.close()


def later_launch(velto_binary, app_env):
    # Far beyond the hand-over's own bound of a few seconds: only a hang reaches it.
    return subprocess.run([velto_binary], env=app_env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=60)


def test_a_later_launch_hands_over_without_a_window(launch, root_watch, velto_binary, app_env):
    first = launch()
    assert first.wait_for_page(), "the main window's page did not mount"
    assert root_watch.mark(), "the watch sees the windows an application creates"
    first.invoke("plugin:window|hide")
    assert first.invoke("plugin:window|is_visible") == ("ok", False), "main window hidden"
    root_watch.mark()
    root_watch.clients_so_far()

    second = later_launch(velto_binary, app_env)
    assert second.returncode == 0, f"a launch handed over exits with status 0: {second.stderr}"
    assert wait_until(lambda: first.invoke("plugin:window|is_visible") == ("ok", True), 10), \
        "the later launch shows the running instance's main window"
    assert root_watch.mark() == [], "the later launch creates no window"


def test_a_later_launch_refuses_to_run_twice_while_the_running_instance_is_stopped(app, root_watch,
                                                                                   velto_binary, app_env):
    root_watch.clients_so_far()
    os.kill(app.pid, signal.SIGSTOP)
    try:
        stopped = later_launch(velto_binary, app_env)
    finally:
        os.kill(app.pid, signal.SIGCONT)
    assert stopped.returncode != 0, "a launch that could not hand over fails"
    lines = stopped.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith(NO_ANSWER), f"one line on standard error: {stopped.stderr!r}"
    assert root_watch.mark() == [], "the refused launch creates no window"

    app.invoke("plugin:window|hide")
    again = later_launch(velto_binary, app_env)
    assert again.returncode == 0, f"once resumed, the running instance takes launches again: {again.stderr}"
    assert wait_until(lambda: app.invoke("plugin:window|is_visible") == ("ok", True), 10), \
        "the resumed instance shows its main window for the next launch"
    assert root_watch.mark() == [], "the next launch creates no window either"
