#!/usr/bin/env python3
"""The about and update windows of the real application, in the update testbed.

Usage (inside tests/netns/update-test.sh): test_update_views.py <velto-finder-e2e binary> <artefact folder>

The about window's privacy link reaches the default handler; the update window
offers the published version, refuses a tampered package (its button reads
Update Now again) and installs the signed one, restarting into it.
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_test import Driver, Session, Xvfb, application_pid, wait_for_restart  # noqa: E402
from update_bed import GOOD, NOTES, TAMPERED, VERSION, UpdateBed, build_setting, sha256  # noqa: E402

SHELL_READY = "return !!(window.__VELTO_TEST__ && window.__VELTO_TEST__.shell)"
# What the update window shows: its text as read, then each button's label and whether it takes a click.
UPDATE_STATE = """
    const text = document.querySelector('main p');
    return [text ? text.innerText.replace(/\\s+/g, ' ').trim() : null,
            [...document.querySelectorAll('main button')].map((b) => [b.innerText.trim(), !b.disabled])]"""


class Windows:
    def __init__(self, driver, session):
        self.driver, self.session = driver, session
        self.main = self.request("GET", "window")

    def request(self, method, path, body=None):
        return self.driver.request(method, f"/session/{self.session.id}/{path}", body)

    def open(self, script, timeout=30):
        """Runs `script` in the main window and switches to the window it opens; False when none opens."""
        self.request("POST", "window", {"handle": self.main})
        before = set(self.request("GET", "window/handles"))
        self.session.run(script)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            new = set(self.request("GET", "window/handles")) - before
            if new:
                self.request("POST", "window", {"handle": new.pop()})
                return self.session.wait_for(SHELL_READY, 30)
            time.sleep(0.2)
        return False

    def click(self, selector):
        found = self.request("POST", "element", {"using": "css selector", "value": selector})
        self.request("POST", f"element/{list(found.values())[0]}/click", {})


def settled(read, wanted, timeout=15):
    """What `read` gives once it gives `wanted`, or at the end of `timeout` seconds."""
    deadline = time.monotonic() + timeout
    value = read()
    while value != wanted and time.monotonic() < deadline:
        time.sleep(0.2)
        value = read()
    return value


def main():
    binary, artefacts = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(artefacts, exist_ok=True)
    home = tempfile.mkdtemp(prefix="velto-views-")
    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            failures.append(what)

    try:
        bed = UpdateBed(binary, home, os.environ["VFU_UPDATE_ROOT"])
        privacy = build_setting("about_links", "privacy_policy")
        with Xvfb() as xvfb:
            # The client namespace has no IPv6 route.
            driver = Driver(bed.env(xvfb.display), ["--host=127.0.0.1"])
            try:
                session = Session(driver, bed.installed)
                check(session.wait_for(SHELL_READY, 60), "the installed copy runs its page")
                windows = Windows(driver, session)

                check(windows.open("window.__VELTO_TEST__.shell.openAboutWindow()"), "the about window opens")
                check(session.wait_for("return document.querySelector('h1 + p').innerText.trim() === 'Version 1.0.4'"),
                      "the about window shows the version")
                session.screenshot(os.path.join(artefacts, "about-window.png"))
                windows.click(f"a[href='{privacy}']")
                opened = settled(bed.opened, [privacy], 10)
                time.sleep(1)
                check(bed.opened() == opened == [privacy], f"the privacy link reaches the default handler once {bed.opened()}")
                check(session.run("return location.hash") == "#/about", "the about window keeps its page")

                bed.publish(TAMPERED)
                check(windows.open("window.__VELTO_TEST__.shell.checkForUpdates()"), "the update window opens")
                offered = [f"VELTO Finder {VERSION} is available. (Release Note)", [["Update Now", True], ["Close", True]]]
                state = settled(lambda: session.run(UPDATE_STATE), offered)
                check(state == offered, f"the update window offers {VERSION} with Update Now {state}")
                session.screenshot(os.path.join(artefacts, "update-window.png"))
                windows.click("main p a")
                opened = settled(bed.opened, [privacy, NOTES], 10)
                check(opened == [privacy, NOTES], f"the release-note link reaches the default handler {opened}")

                before = sha256(bed.installed)
                windows.click("main button.a-primary-button")
                failed = "return window.__VELTO_TEST__.errors.some((e) => e.startsWith('Update failed:'))"
                check(session.wait_for(failed, 60), "pressing Update Now with a tampered package fails")
                errors = session.run("return window.__VELTO_TEST__.errors")
                check(errors == ["Update failed: Cannot verify the update: the package does not match its signature"],
                      f"the failure goes to the console only {errors}")
                state = settled(lambda: session.run(UPDATE_STATE), offered)
                check(state == offered, f"the button reads Update Now again {state}")
                check(sha256(bed.installed) == before and os.listdir(bed.bin_dir) == ["velto-finder"],
                      "nothing was installed and nothing was left beside the executable")

                bed.publish(GOOD)
                app = application_pid(driver.proc.pid, "velto-finder")
                check(app is not None, "the application's process is found")
                windows.click("main button.a-primary-button")
                wait_for_restart(home)
                running = app is not None and os.path.exists(f"/proc/{app}")
                check(sha256(bed.installed) == bed.package_sha256(), "Update Now installed the signed package")
                check(running and os.stat(f"/proc/{app}/exe").st_ino == os.stat(bed.installed).st_ino
                      and sha256(f"/proc/{app}/exe") == bed.package_sha256(),
                      "the application restarted into the installed package")
                if running:
                    os.kill(app, 15)
            finally:
                driver.stop()
                with open(os.path.join(artefacts, "update-views-output.txt"), "w") as log:
                    log.write(driver.output())
    finally:
        shutil.rmtree(home, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
