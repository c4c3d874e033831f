"""The real application's updater, opener and restart, in the update testbed.

Usage (inside tests/netns/update-test.sh): updater_test.py <velto-finder-e2e binary> <artefact folder>
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_test import Driver, Session, Xvfb, application_pid, wait_for_restart  # noqa: E402
from update_bed import GOOD, HOST, NOTES, TAMPERED, VERSION, UpdateBed, sha256  # noqa: E402


def main():
    binary, artefacts = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(artefacts, exist_ok=True)
    home = tempfile.mkdtemp(prefix="velto-update-")
    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what, flush=True)
        if not condition:
            failures.append(what)

    try:
        bed = UpdateBed(binary, home, os.environ["VFU_UPDATE_ROOT"])
        check(bed.carries_key, "the binary carries the built-in updater key")
        installed, bin_dir, opened = bed.installed, bed.bin_dir, bed.opened

        with Xvfb() as xvfb:
            env = bed.env(xvfb.display)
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
                check(session.run("return location.href.split('#')[0]") == "velto://app/index.html", "a plain link away is refused")
                for url in ("javascript:alert(1)", "file:///etc/passwd"):
                    answer = session.call({"cmd": "plugin:opener|open_url", "args": {"url": url}})
                    check(answer == ("err", f"opening {url} is not allowed"), f"open_url refuses {url} {answer}")
                check(len(opened()) == 1, "nothing else reached the handler")

                def offer(package_name):
                    bed.publish(package_name)
                    return session.call({"cmd": "plugin:updater|check", "args": {}})

                before = sha256(installed)
                offered = offer(TAMPERED)
                check(offered[0] == "ok" and offered[1]["version"] == VERSION and offered[1]["currentVersion"] == "1.0.4"
                      and offered[1]["body"] == NOTES, f"the check offers {VERSION} from {HOST} {offered}")
                if offered[0] == "ok" and offered[1]:
                    refused = session.call({"cmd": "plugin:updater|download_and_install",
                                            "args": {"rid": offered[1]["rid"], "onEvent": {"__channel__": 1}}})
                    check(refused == ("err", "Cannot verify the update: the package does not match its signature"),
                          f"a tampered package is refused {refused}")
                check(sha256(installed) == before and os.listdir(bin_dir) == ["velto-finder"],
                      "after a refusal the installed file is unchanged and nothing else is there")

                offered = offer(GOOD)
                if offered[0] == "ok" and offered[1]:
                    done = session.call({"cmd": "plugin:updater|download_and_install",
                                         "args": {"rid": offered[1]["rid"], "onEvent": {"__channel__": 2}}})
                    check(done == ("ok", None), f"the signed package installs {done}")
                check(sha256(installed) == bed.package_sha256() and os.stat(installed).st_mode & 0o777 == 0o755,
                      "the installed file is the package, mode 0755")
                check(os.listdir(bin_dir) == ["velto-finder"], "no staged file is left")

                app = application_pid(driver.proc.pid, "velto-finder")
                check(app is not None, "the application's process is found")
                check(session.call({"cmd": "plugin:process|restart", "args": {}}) == ("ok", None), "the page asks for a restart")
                wait_for_restart(home)
                running = app is not None and os.path.exists(f"/proc/{app}")
                check(running and os.stat(f"/proc/{app}/exe").st_ino == os.stat(installed).st_ino,
                      "the restarted application runs the installed package")
                check(running and sha256(f"/proc/{app}/exe") == bed.package_sha256(),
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
