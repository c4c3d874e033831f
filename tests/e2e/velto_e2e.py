"""The real application under test: a private X server and session bus, a private
home folder, and the application's test build driven through WebKitWebDriver
with Selenium. Used by the pytest fixtures (conftest.py) and by the benchmarks.

Everything here waits with a bound and cleans up after itself.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ET

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.remote.webdriver import WebDriver
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.webkitgtk.service import Service

APP_ORIGIN = "velto://app"
MAIN_PAGE = APP_ORIGIN + "/index.html"


def wait_until(condition, timeout=15, interval=0.1):
    """Polls `condition` until it gives a truthy value (returned) or `timeout` passes (None)."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def descendants(pid):
    """`pid` and every process below it."""
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        try:
            tasks = os.listdir(f"/proc/{current}/task")
        except OSError:
            continue
        for task in tasks:
            try:
                with open(f"/proc/{current}/task/{task}/children") as f:
                    todo.extend(int(c) for c in f.read().split())
            except OSError:
                pass
    return found


def processes_named(root, name):
    """The processes below `root` whose command name is `name` (as the kernel cuts it)."""
    found = []
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == name[:15]:
                    found.append(pid)
        except OSError:
            pass
    return found


def process_named(root, name):
    """The first process below `root` whose command name is `name`."""
    return next(iter(processes_named(root, name)), None)


def stop_process(proc, grace=5):
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(grace)


class Xvfb:
    """A private X server; `display` is its name (":N")."""

    def __init__(self, screen="1280x800x24"):
        self.screen = screen
        self.display = None
        self.proc = None

    def __enter__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", self.screen, "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        if not number.strip():
            stop_process(self.proc)
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        stop_process(self.proc)


_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionBus:
    """A private session bus without service activation (nothing starts behind the
    tests' back); the tray icon publishes itself and its menu there."""

    def __init__(self):
        self.address = None
        self.proc = None
        self.folder = None

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="velto-bus-")
        config = os.path.join(self.folder, "bus.conf")
        with open(config, "w") as f:
            f.write(_BUS_CONFIG.format(folder=self.folder))
        self.proc = subprocess.Popen(["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = wait_until(lambda: self.proc.stdout.readline(), timeout=15)
        if not line:
            stop_process(self.proc)
            raise RuntimeError("dbus-daemon did not start")
        self.address = line.decode().strip()
        return self

    def __exit__(self, *exc):
        stop_process(self.proc)
        self.proc.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def wait_for_restart(home):
    """Until a restarted instance takes later launches: it owns the hand-over socket again."""
    socket_path = os.path.join(home, "run", "com.velto.finder.sock")
    wait_until(lambda: not os.path.exists(socket_path), 10, 0.2)
    return wait_until(lambda: os.path.exists(socket_path), 60, 0.2) is not None


def private_home(folder):
    """Environment variables that give the application `folder` as its whole home:
    settings under data/, logs under state/, the hand-over socket under run/."""
    os.makedirs(os.path.join(folder, "run"), mode=0o700, exist_ok=True)
    os.makedirs(os.path.join(folder, "cache"), exist_ok=True)
    return {
        "HOME": folder,
        "XDG_DATA_HOME": os.path.join(folder, "data"),
        "XDG_STATE_HOME": os.path.join(folder, "state"),
        "XDG_CONFIG_HOME": os.path.join(folder, "config"),
        "XDG_CACHE_HOME": os.path.join(folder, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(folder, "run"),
    }


def application_env(display, home, bus_address=None, extra=None):
    env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", GTK_A11Y="none", LANG="C.UTF-8", LANGUAGE="")
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    if bus_address:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
    env.update(private_home(home))
    env.update(extra or {})
    return env


class _AppOptions(Options):
    # WebKitWebDriver matches no browser named "MiniBrowser" (Selenium's default) and
    # needs none of the legacy keys; only the browser options are sent.
    def to_capabilities(self):
        return {Options.KEY: super().to_capabilities()[Options.KEY]}


class Application:
    """The application's test build, started by WebKitWebDriver and driven by Selenium.

    `driver` is the Selenium WebDriver; its first window is the main window's page.
    """

    def __init__(self, binary, env, log_path, args=()):
        self.binary = os.path.abspath(binary)
        self.env = env
        self.log_path = log_path
        self.ended = False
        self.args = args
        self.services = []
        self.driver = self._session()
        self.pid = process_named(self.services[0].process.pid, os.path.basename(self.binary))

    def _session(self, target=None):
        """A WebDriver session: on a new application, or on the running one whose
        inspector server is `target` ("host:port")."""
        # Loopback by address: a network namespace may have no IPv6 at all.
        service_args = ["--host=127.0.0.1"] + ([f"--target={target}"] if target else [])
        service = Service("WebKitWebDriver", port=free_port(), service_args=service_args, env=self.env,
                          log_path=self.log_path)
        service.start()
        options = _AppOptions()
        options.binary_location = self.binary
        for arg in self.args:
            options.add_argument(arg)
        try:
            driver = WebDriver(command_executor=f"http://127.0.0.1:{service.port}", options=options)
        except Exception:
            service.stop()
            raise
        self.services.append(service)
        driver.set_script_timeout(30)
        return driver

    def reattach(self):
        """Drives the running application through a new session. WebKit ends a session
        whose page's web process ended, although the application lives on."""
        with open(f"/proc/{self.pid}/environ", "rb") as f:
            variables = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        try:
            self.driver.quit()
        except WebDriverException:
            pass
        self.driver = self._session(variables[b"WEBKIT_INSPECTOR_SERVER"].decode())

    # ---- pages ----

    def run(self, script, *args):
        """Runs `script` in the current page and returns its value."""
        return self.driver.execute_script(script, *args)

    def run_async(self, script, *args):
        """Runs `script` in the current page; it ends by calling `done(value)`."""
        return self.driver.execute_async_script("const done = arguments[arguments.length - 1];\n" + script, *args)

    def wait_for(self, script, timeout=15):
        """Waits until `script` returns true in the current page."""
        def holds():
            try:
                return self.run(script) is True
            except WebDriverException:
                return False
        return wait_until(holds, timeout, 0.2) is not None

    def wait_for_page(self, timeout=30):
        """Waits until the current page has mounted the application."""
        return self.wait_for("return document.readyState === 'complete' && !!document.querySelector('#app')"
                             " && document.querySelector('#app').children.length > 0", timeout)

    def call(self, message):
        """Posts one raw message to the native side from the current page:
        ("ok", value), ("err", text) or ("rejected", text)."""
        return tuple(self.run_async("""
            window.webkit.messageHandlers.velto.postMessage(arguments[0]).then(
              (reply) => { const r = JSON.parse(reply); done('err' in r ? ['err', r.err] : ['ok', r.ok]) },
              (error) => done(['rejected', String(error)]))""", message))

    def invoke(self, cmd, args=None):
        return self.call({"cmd": cmd, "args": args or {}})

    def shell(self, helper, *args):
        """Calls one of the page shell's window helpers in the current page (test build only):
        ("ok", value) or ("err", text)."""
        return tuple(self.run_async("""
            const [name, ...rest] = arguments;
            window.__VELTO_TEST__.shell[name](...rest).then((v) => done(['ok', v ?? null]), (e) => done(['err', String(e)]))""",
                                    helper, *args))

    def page_errors_but_the_update_check(self):
        """`page_errors` without the start-up update check's failure: the main window's page
        asks the download host for an update, which no testbed without it can reach."""
        return [error for error in self.page_errors() if not error.startswith("Failed to check for updates:")]

    def page_errors(self):
        """Console errors, uncaught errors and policy violations the current page recorded."""
        return self.run("return window.__VELTO_TEST__.errors.concat(window.__VELTO_TEST__.violations)")

    # ---- windows ----

    def labels(self):
        return self.invoke("plugin:window|get_all_windows")[1]

    def wait_for_labels(self, expected, timeout=15):
        return wait_until(lambda: self.labels() == expected, timeout, 0.2) is not None

    def switch_to(self, label, timeout=15):
        """Makes the page of window `label` the current one; True when found."""
        def find():
            for handle in self.driver.window_handles:
                try:
                    self.driver.switch_to.window(handle)
                    if self.run("return window.__VELTO__ && window.__VELTO__.label") == label:
                        return True
                except WebDriverException:
                    pass
            return False
        return wait_until(find, timeout, 0.2) is not None

    def x_windows(self, title):
        """X window ids of the application's windows on screen titled exactly `title`. (The tray's
        fallback icon, an unmapped window without a tray to embed it, carries the tooltip as title.)"""
        out = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name",
                              f"^{_regex(title)}$"],
                             env=self.env, capture_output=True, text=True, timeout=15).stdout
        return [int(line) for line in out.split()]

    def x_geometry(self, window):
        """(x, y, width, height) of an X window, on the root window."""
        out = subprocess.run(["xwininfo", "-id", str(window)], env=self.env, capture_output=True, text=True,
                             timeout=15).stdout
        fields = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]), int(fields["Width"]),
                int(fields["Height"]))

    def x_property(self, window, name):
        return subprocess.run(["xprop", "-id", str(window), name], env=self.env, capture_output=True, text=True,
                              timeout=15).stdout

    def x_do(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True, capture_output=True, timeout=15)

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # WebKit takes the picture at the page's next rendering update; a page painted without
        # compositing that shows nothing moving would never have one.
        self.run("""setTimeout(() => {
                      document.body.style.opacity = '0.999';
                      requestAnimationFrame(() => requestAnimationFrame(() => { document.body.style.opacity = ''; }));
                    }, 100)""")
        return self.driver.save_screenshot(path)

    # ---- the end ----

    def quit(self):
        if self.ended:
            return
        self.ended = True
        # Ending the session asks pages to close, which the main window's page turns
        # into a hide; the application then ends by signal, its normal exit path.
        try:
            self.driver.quit()
        except WebDriverException:
            pass
        if self.pid and os.path.exists(f"/proc/{self.pid}"):
            try:
                os.kill(self.pid, 15)
            except ProcessLookupError:
                pass
            wait_until(lambda: not os.path.exists(f"/proc/{self.pid}") or _zombie(self.pid), 10)
        for service in reversed(self.services):
            service.stop()


def _zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def _regex(text):
    return "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in text)


class Tray:
    """The application's tray icons as published on the session bus (StatusNotifierItem
    with a dbusmenu menu): what a desktop's tray would show and click."""

    ITEM_ROOT = "/org/ayatana/NotificationItem"

    def __init__(self, bus_address):
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        self._GLib = GLib
        flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
        self.bus = Gio.DBusConnection.new_for_address_sync(bus_address, flags, None, None)

    def _call(self, name, path, interface, method, args=None, reply=None):
        GLib = self._GLib
        return self.bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                                  0, 5000, None).unpack()

    def icons(self):
        """[(bus name, object path, properties)] of every tray icon on the bus."""
        GLib = self._GLib
        names = self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                           reply="(as)")[0]
        found = []
        for name in (n for n in names if n.startswith(":")):
            try:
                xml = self._call(name, self.ITEM_ROOT, "org.freedesktop.DBus.Introspectable", "Introspect",
                                 reply="(s)")[0]
            except GLib.Error:
                continue
            for node in ET.fromstring(xml).findall("node"):
                path = f"{self.ITEM_ROOT}/{node.get('name')}"
                props = self._call(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                                   GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")[0]
                found.append((name, path, props))
        return found

    def menu(self, icon):
        """[(item id, label)] of an icon's menu, in order."""
        name, _, props = icon
        _, (_, _, children) = self._call(name, props["Menu"], "com.canonical.dbusmenu", "GetLayout",
                                         self._GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child[0], child[1].get("label", "")) for child in children]

    def click(self, icon, label):
        """Clicks the menu item labelled `label`."""
        name, _, props = icon
        GLib = self._GLib
        for item, text in self.menu(icon):
            if text == label:
                self._call(name, props["Menu"], "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (item, "clicked", GLib.Variant("i", 0), int(time.time()))))
                return
        raise LookupError(f"no tray menu item {label!r}")
