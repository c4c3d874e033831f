#!/usr/bin/env python3
"""The real application under its own Xvfb, driven through WebKitWebDriver.

Usage: e2e_test.py <velto-finder-e2e binary> <artefact folder>
Exits 0 when every check passes; prints what failed otherwise.
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        for task in os.listdir(f"/proc/{current}/task"):
            try:
                with open(f"/proc/{current}/task/{task}/children") as f:
                    todo.extend(int(c) for c in f.read().split())
            except OSError:
                pass
    return found


def application_pid(driver_pid, name):
    for pid in descendants(driver_pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == name[:15]:
                    return pid
        except OSError:
            pass
    return None


def wait_for_restart(home):
    """Until the restarted instance takes later launches: it owns the hand-over socket again."""
    socket_path = os.path.join(home, "run", "com.velto.finder.sock")
    for _ in range(50):
        if not os.path.exists(socket_path):
            break
        time.sleep(0.2)
    for _ in range(300):
        if os.path.exists(socket_path):
            break
        time.sleep(0.2)


class Xvfb:
    def __enter__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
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
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Driver:
    def __init__(self, env, options=()):
        self.port = free_port()
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", *options], env=env,
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), 0.2).close()
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not start")

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as resp:
                return json.load(resp)["value"]
        except urllib.error.HTTPError as e:
            return json.load(e)["value"]

    def output(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Session:
    def __init__(self, driver, binary):
        self.driver = driver
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        value = driver.request("POST", "/session", caps)
        if "sessionId" not in value:
            raise RuntimeError(f"no session: {value}")
        self.id = value["sessionId"]

    def run(self, script, *args):
        return self.driver.request("POST", f"/session/{self.id}/execute/sync", {"script": script, "args": list(args)})

    def call(self, message):
        """Posts one raw message to the native side; returns ("ok"|"err"|"rejected", value)."""
        script = """
            const done = arguments[arguments.length - 1];
            window.webkit.messageHandlers.velto.postMessage(arguments[0]).then(
              (reply) => { const r = JSON.parse(reply); done('err' in r ? ['err', r.err] : ['ok', r.ok]) },
              (error) => done(['rejected', String(error)]))
        """
        return tuple(self.driver.request("POST", f"/session/{self.id}/execute/async",
                                         {"script": script, "args": [message]}))

    def wait_for(self, script, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.run(script) is True:
                return True
            time.sleep(0.2)
        return False

    def screenshot(self, path):
        data = self.driver.request("GET", f"/session/{self.id}/screenshot")
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))

    def close(self):
        self.driver.request("DELETE", f"/session/{self.id}")


def main():
    binary, artefacts = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(artefacts, exist_ok=True)
    home = tempfile.mkdtemp(prefix="velto-e2e-")
    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    try:
        with Xvfb() as xvfb:
            env = dict(os.environ, DISPLAY=xvfb.display, HOME=home, XDG_DATA_HOME=f"{home}/data",
                       XDG_STATE_HOME=f"{home}/state", XDG_CONFIG_HOME=f"{home}/config",
                       XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/run")
            os.makedirs(f"{home}/run", mode=0o700)
            env.pop("WAYLAND_DISPLAY", None)
            driver = Driver(env)
            try:
                session = Session(driver, binary)
                check(session.run("return location.href") == "velto://app/index.html", "main window shows the embedded page")
                check(session.wait_for("return document.querySelector('#app') !== null && document.querySelector('#app').children.length > 0"),
                      "the page mounted")
                check(session.wait_for("return !!document.querySelector('[data-test=update-channel]')"),
                      "the page shows a native call's result")
                check(session.call({"cmd": "get_update_channel", "args": {}}) == ("ok", "stable"),
                      "get_update_channel answers \"stable\"")
                check(session.call({"cmd": "plugin:window|set_size", "args": {}}) == ("err", "window.set_size not allowed"),
                      "an ungranted shell operation is refused")
                check(session.call({"cmd": "plugin:os|platform", "args": {}}) == ("ok", "linux"),
                      "a granted shell operation answers")
                check(session.call({"cmd": "no_such_command", "args": {}}) == ("err", "command no_such_command not found"),
                      "an unknown command is not found")
                check(session.call({"cmd": "close_window", "args": {"label": "update"}}) == ("err", "Window 'update' not found"),
                      "close_window names a missing window")
                check(session.call({"cmd": "set_dock_visible", "args": {"visible": "true"}})[0] == "err",
                      "a mistyped argument is refused")
                for bad in ["garbage", 42, None, [], {"args": {}}, {"cmd": 7}]:
                    check(session.call(bad)[0] in ("err", "rejected"), f"malformed call {json.dumps(bad)} gets an error")
                huge = {"cmd": "get_update_channel", "args": {"pad": "x" * (8 << 20)}}
                check(session.call(huge) == ("ok", "stable"), "a huge payload is handled")
                check(session.run("return window.__VELTO__.label") == "main", "the page knows its window label")
                size = session.call({"cmd": "plugin:window|inner_size", "args": {}})
                check(size == ("ok", {"width": 800, "height": 600}), f"main window's inner size is 800 x 600 ({size})")
                violations = session.run("return window.__VELTO_TEST__.violations")
                errors = session.run("return window.__VELTO_TEST__.errors")
                check(violations == [], f"no content-security-policy violation {violations}")
                check(errors == [], f"no console error {errors}")
                blocked = session.run("""
                    const s = document.createElement('script'); s.textContent = 'window.inlineRan = 1';
                    document.head.appendChild(s); return window.inlineRan === undefined""")
                check(blocked, "the policy blocks an inline script")
                session.run("location.href = 'https://example.com/'")
                time.sleep(1)
                check(session.run("return location.href") == "velto://app/index.html", "navigation away is refused")
                rid = session.call({"cmd": "plugin:store|load", "args": {"path": "settings.json"}})
                check(rid[0] == "ok", f"the page opens the settings store {rid}")
                check(session.call({"cmd": "plugin:store|load", "args": {"path": "../escape.json"}})[0] == "err",
                      "a store outside the data folder is refused")
                session.call({"cmd": "plugin:store|set", "args": {"rid": rid[1], "key": "finder.sort", "value": {"column": "name"}}})
                check(session.call({"cmd": "plugin:store|get", "args": {"rid": rid[1], "key": "finder.sort"}})
                      == ("ok", {"exists": True, "value": {"column": "name"}}), "a stored value reads back")
                settings = os.path.join(home, "data", "com.velto.finder", "settings.json")
                def saved_sort():
                    try:
                        return json.load(open(settings)).get("finder.sort")
                    except (OSError, ValueError):
                        return None
                # The file may already exist: the main window's placement is saved there too.
                deadline = time.monotonic() + 5
                while saved_sort() is None and time.monotonic() < deadline:
                    time.sleep(0.1)
                check(saved_sort() == {"column": "name"}, "the store saves itself to the data folder")

                created = session.call({"cmd": "plugin:webview|create_webview_window",
                                        "args": {"label": "about", "url": "index.html#/about", "width": 400, "height": 300}})
                check(created == ("ok", None), f"the page opens a child window {created}")
                check(session.call({"cmd": "plugin:webview|create_webview_window",
                                    "args": {"label": "evil", "url": "https://example.com/"}})[0] == "err",
                      "a child window cannot show a foreign page")
                labels = session.call({"cmd": "plugin:window|get_all_windows", "args": {}})
                check(labels == ("ok", ["about", "main"]), f"windows by label {labels}")
                check(session.call({"cmd": "close_window", "args": {"label": "about"}}) == ("ok", None), "close_window closes")
                gone = False
                for _ in range(25):
                    if session.call({"cmd": "plugin:window|get_all_windows", "args": {}}) == ("ok", ["main"]):
                        gone = True
                        break
                    time.sleep(0.2)
                check(gone, "a window without a close handler goes away")
                session.call({"cmd": "plugin:event|listen", "args": {"event": "shell://close-requested", "target": "main"}})
                session.call({"cmd": "plugin:window|close", "args": {}})
                time.sleep(1)
                check(session.call({"cmd": "plugin:window|is_visible", "args": {}}) == ("ok", True),
                      "a page listening for close requests keeps its window")

                menu = session.call({"cmd": "plugin:menu|new", "args": {"kind": "menu", "items": [
                    {"kind": "item", "id": "show", "text": "Show"}, {"kind": "item", "id": "quit", "text": "Quit"}]}})
                check(menu[0] == "ok", f"the page builds a menu {menu}")
                tray = session.call({"cmd": "plugin:tray|new", "args": {"id": "main", "menu": menu[1], "tooltip": "VELTO Finder"}})
                check(tray[0] == "ok", f"the page makes a tray icon {tray}")
                check(session.call({"cmd": "plugin:tray|get_by_id", "args": {"id": "main"}}) == tray, "the tray icon is found by id")
                items = session.call({"cmd": "plugin:menu|items", "args": {"rid": menu[1]}})
                check(items[0] == "ok" and [i["id"] for i in items[1]] == ["show", "quit"], f"menu items {items}")

                session.call({"cmd": "plugin:window|hide", "args": {}})
                check(session.call({"cmd": "plugin:window|is_visible", "args": {}}) == ("ok", False), "main window hidden")
                second = subprocess.run([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
                check(second.returncode == 0, f"a second launch exits with status 0 ({second.returncode})")
                check(session.wait_for("return true") and any(
                    session.call({"cmd": "plugin:window|is_visible", "args": {}}) == ("ok", True) or time.sleep(0.2)
                    for _ in range(25)), "the second launch shows the running instance's main window")
                session.screenshot(os.path.join(artefacts, "main-window.png"))
                subprocess.run(["import", "-window", "root", os.path.join(artefacts, "screen.png")], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

                app = application_pid(driver.proc.pid, os.path.basename(binary))
                check(session.call({"cmd": "plugin:process|restart", "args": {}}) == ("ok", None), "the page asks for a restart")
                wait_for_restart(home)
                alive = app is not None and os.path.exists(f"/proc/{app}")
                check(alive and open(f"/proc/{app}/cmdline").read().startswith(binary), "the application runs again after a restart")
                again = subprocess.run([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
                check(again.returncode == 0, "the restarted application is the running instance")
                if alive:
                    os.kill(app, 15)
            finally:
                driver.stop()
                output = driver.output()
                with open(os.path.join(artefacts, "application-output.txt"), "w") as log:
                    log.write(output)
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
