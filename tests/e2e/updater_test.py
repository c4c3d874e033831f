#!/usr/bin/env python3
"""The real application's updater, opener and restart, in the update testbed.

Usage (inside tests/netns/update-test.sh): updater_test.py <velto-finder-e2e binary> <artefact folder>

The binary is installed as a copy whose built-in updater key is replaced by a
key made now (as a build with another key setting would carry); the package
on offer is that copy with a trailer, signed with the key made now.
"""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_test import Driver, Session, Xvfb, application_pid, wait_for_restart  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HOST = "stable.download.velto.example"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def publish(root, version, package_name, signature):
    os.makedirs(os.path.join(root, "apps", "finder"), exist_ok=True)
    manifest = {"version": version, "notes": f"https://{HOST}/apps/finder/notes/{version}",
                "pub_date": "2026-12-01T12:00:00Z",
                "platforms": {"linux-x86_64": {"url": f"https://{HOST}/apps/finder/{package_name}", "signature": signature},
                              "linux-aarch64": {"url": f"https://{HOST}/apps/finder/{package_name}", "signature": signature}}}
    path = os.path.join(root, "apps", "finder", "latest.json")
    with open(path + ".tmp", "w") as f:
        json.dump(manifest, f)
    os.replace(path + ".tmp", path)


def main():
    binary, artefacts = os.path.abspath(sys.argv[1]), sys.argv[2]
    serve = os.environ["VFU_UPDATE_ROOT"]
    os.makedirs(artefacts, exist_ok=True)
    home = tempfile.mkdtemp(prefix="velto-update-")
    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            failures.append(what)

    try:
        keys = os.path.join(home, "keys")
        os.makedirs(keys)
        subprocess.run(["minisign", "-G", "-W", "-p", f"{keys}/test.pub", "-s", f"{keys}/test.key"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(f"{keys}/test.pub", "rb") as f:
            test_key = base64.b64encode(f.read())
        with open(os.path.join(ROOT, "native", "config", "build-settings.json")) as f:
            built_in_key = json.load(f)["updater_pubkey"].encode()
        with open(binary, "rb") as f:
            image = f.read()
        check(len(test_key) == len(built_in_key) and built_in_key in image, "the binary carries the built-in updater key")
        image = image.replace(built_in_key, test_key)

        bin_dir = os.path.join(home, ".local", "bin")
        os.makedirs(bin_dir)
        installed = os.path.join(bin_dir, "velto-finder")
        with open(installed, "wb") as f:
            f.write(image)
        os.chmod(installed, 0o755)
        package = image + b"\nvelto-finder 1.0.5 test package\n"
        os.makedirs(os.path.join(serve, "apps", "finder"), exist_ok=True)
        good = os.path.join(serve, "apps", "finder", "velto-finder-1.0.5")
        with open(good, "wb") as f:
            f.write(package)
        subprocess.run(["minisign", "-S", "-s", f"{keys}/test.key", "-m", good, "-t", "velto-finder 1.0.5"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(good + ".minisig") as f:
            signature = f.read()
        tampered = bytearray(package)
        tampered[-5] ^= 0x01
        with open(os.path.join(serve, "apps", "finder", "velto-finder-1.0.5-tampered"), "wb") as f:
            f.write(bytes(tampered))

        record = os.path.join(home, "opened.txt")
        recorder = os.path.join(home, "record.sh")
        with open(recorder, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {record}\n")
        os.chmod(recorder, 0o755)
        os.makedirs(f"{home}/data/applications")
        os.makedirs(f"{home}/config")
        with open(f"{home}/data/applications/velto-recorder.desktop", "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={recorder} %u\n"
                    "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
        with open(f"{home}/config/mimeapps.list", "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=velto-recorder.desktop\n"
                    "x-scheme-handler/http=velto-recorder.desktop\n")

        def opened():
            try:
                with open(record) as f:
                    return f.read().splitlines()
            except OSError:
                return []

        with Xvfb() as xvfb:
            env = dict(os.environ, DISPLAY=xvfb.display, HOME=home, XDG_DATA_HOME=f"{home}/data",
                       XDG_DATA_DIRS=f"{home}/data:/usr/local/share:/usr/share", XDG_STATE_HOME=f"{home}/state",
                       XDG_CONFIG_HOME=f"{home}/config", XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/run")
            os.makedirs(f"{home}/run", mode=0o700)
            env.pop("WAYLAND_DISPLAY", None)
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            # The client namespace has no IPv6 route.
            driver = Driver(env, ["--host=127.0.0.1"])
            try:
                session = Session(driver, installed)
                check(session.wait_for("return document.readyState === 'complete'", 60), "the installed copy runs")

                # Links for a new browsing context go to the default handler; other navigation stays refused.
                session.run("""
                    for (const [id, target] of [['blank', '_blank'], ['same', '']]) {
                      const a = document.createElement('a'); a.id = 'velto-' + id; a.textContent = id;
                      a.href = 'https://www.velto.example/' + id; if (target) { a.target = target; a.rel = 'noopener noreferrer' }
                      a.style = 'position:fixed;left:0;top:' + (id === 'blank' ? 0 : 60) + 'px;z-index:99999;font-size:40px;background:#fff';
                      document.body.appendChild(a) }""")
                for link in ("blank", "same"):
                    found = driver.request("POST", f"/session/{session.id}/element",
                                           {"using": "css selector", "value": f"#velto-{link}"})
                    driver.request("POST", f"/session/{session.id}/element/{list(found.values())[0]}/click", {})
                for _ in range(100):
                    if opened():
                        break
                    time.sleep(0.1)
                time.sleep(1)
                check(opened() == ["https://www.velto.example/blank"],
                      f"a _blank link reaches the default handler exactly once {opened()}")
                check(session.run("return location.href") == "velto://app/index.html", "a plain link away is refused")
                for url in ("javascript:alert(1)", "file:///etc/passwd"):
                    answer = session.call({"cmd": "plugin:opener|open_url", "args": {"url": url}})
                    check(answer == ("err", f"opening {url} is not allowed"), f"open_url refuses {url} {answer}")
                check(len(opened()) == 1, "nothing else reached the handler")

                def offer(package_name):
                    publish(serve, "1.0.5", package_name, signature)
                    return session.call({"cmd": "plugin:updater|check", "args": {}})

                before = sha256(installed)
                offered = offer("velto-finder-1.0.5-tampered")
                check(offered[0] == "ok" and offered[1]["version"] == "1.0.5" and offered[1]["currentVersion"] == "1.0.4"
                      and offered[1]["body"] == f"https://{HOST}/apps/finder/notes/1.0.5",
                      f"the check offers 1.0.5 from the stable download host {offered}")
                if offered[0] == "ok" and offered[1]:
                    refused = session.call({"cmd": "plugin:updater|download_and_install",
                                            "args": {"rid": offered[1]["rid"], "onEvent": {"__channel__": 1}}})
                    check(refused == ("err", "Cannot verify the update: the package does not match its signature"),
                          f"a tampered package is refused {refused}")
                check(sha256(installed) == before and os.listdir(bin_dir) == ["velto-finder"],
                      "after a refusal the installed file is unchanged and nothing else is there")

                offered = offer("velto-finder-1.0.5")
                if offered[0] == "ok" and offered[1]:
                    done = session.call({"cmd": "plugin:updater|download_and_install",
                                         "args": {"rid": offered[1]["rid"], "onEvent": {"__channel__": 2}}})
                    check(done == ("ok", None), f"the signed package installs {done}")
                check(sha256(installed) == hashlib.sha256(package).hexdigest() and os.stat(installed).st_mode & 0o777 == 0o755,
                      "the installed file is the package, mode 0755")
                check(os.listdir(bin_dir) == ["velto-finder"], "no staged file is left")

                app = application_pid(driver.proc.pid, "velto-finder")
                check(app is not None, "the application's process is found")
                check(session.call({"cmd": "plugin:process|restart", "args": {}}) == ("ok", None), "the page asks for a restart")
                wait_for_restart(home)
                running = app is not None and os.path.exists(f"/proc/{app}")
                check(running and os.stat(f"/proc/{app}/exe").st_ino == os.stat(installed).st_ino,
                      "the restarted application runs the installed package")
                check(running and sha256(f"/proc/{app}/exe") == hashlib.sha256(package).hexdigest(),
                      "its executable is byte for byte the package")
                again = subprocess.run([installed], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
                check(again.returncode == 0, "the restarted application takes later launches")
                if running:
                    os.kill(app, 15)
            finally:
                driver.stop()
                with open(os.path.join(artefacts, "updater-output.txt"), "w") as log:
                    log.write(driver.output())
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
