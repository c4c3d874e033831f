"""The real application's updater, opener and restart, in the update testbed.

Runs inside tests/netns/update-test.sh, which serves VFU_UPDATE_ROOT under the real
stable download host name; skipped anywhere else.

The installed copy and its packages are update_bed.py's.
"""

import os
import subprocess
import time

import pytest

from update_bed import GOOD, HOST, TAMPERED, installed, opened, opener_env, sha256, update_packages  # noqa: F401
from velto_e2e import MAIN_PAGE, wait_for_restart, wait_until

pytestmark = pytest.mark.skipif("VFU_UPDATE_ROOT" not in os.environ, reason="needs the update testbed")


def test_opener_updater_and_restart(launch, xvfb, home, installed, update_packages, opened):
    path, _ = installed

    # No session bus: the opener finds the default handler through the data folders alone.
    env = opener_env(xvfb, home)
    app = launch(env=env, binary=path)
    assert app.wait_for("return document.readyState === 'complete'", 60), "the installed copy runs"

    # Links for a new browsing context go to the default handler; other navigation stays refused.
    app.run("""
        for (const [id, target] of [['blank', '_blank'], ['same', '']]) {
          const a = document.createElement('a'); a.id = 'velto-' + id; a.textContent = id;
          a.href = 'https://www.velto.example/' + id; if (target) { a.target = target; a.rel = 'noopener noreferrer' }
          a.style = 'position:fixed;left:0;top:' + (id === 'blank' ? 0 : 60) + 'px;z-index:99999;font-size:40px;background:#fff';
          document.body.appendChild(a) }""")
    for link in ("blank", "same"):
        app.driver.find_element("css selector", f"#velto-{link}").click()
    wait_until(opened, 10)
    time.sleep(1)
    assert opened() == ["https://www.velto.example/blank"], "a _blank link reaches the default handler exactly once"
    assert app.run("return location.href").startswith(MAIN_PAGE), "a plain link away is refused"
    for url in ("javascript:alert(1)", "file:///etc/passwd"):
        assert app.invoke("plugin:opener|open_url", {"url": url}) == ("err", f"opening {url} is not allowed")
    assert len(opened()) == 1, "nothing else reached the handler"

    def offer(package_name):
        update_packages.publish(package_name)
        return app.invoke("plugin:updater|check")

    bin_dir = os.path.dirname(path)
    before = sha256(path)
    offered = offer(TAMPERED)
    assert offered[0] == "ok" and offered[1]["version"] == "1.0.5" and offered[1]["currentVersion"] == "1.0.4" \
        and offered[1]["body"] == f"https://{HOST}/apps/finder/notes/1.0.5", \
        f"the check offers 1.0.5 from the stable download host {offered}"
    refused = app.invoke("plugin:updater|download_and_install", {"rid": offered[1]["rid"], "onEvent": {"__channel__": 1}})
    assert refused == ("err", "Cannot verify the update: the package does not match its signature")
    assert sha256(path) == before and os.listdir(bin_dir) == ["velto-finder"], \
        "after a refusal the installed file is unchanged and nothing else is there"

    offered = offer(GOOD)
    assert offered[0] == "ok" and offered[1]
    done = app.invoke("plugin:updater|download_and_install", {"rid": offered[1]["rid"], "onEvent": {"__channel__": 2}})
    assert done == ("ok", None), "the signed package installs"
    assert sha256(path) == update_packages.sha256() and os.stat(path).st_mode & 0o777 == 0o755, \
        "the installed file is the package, mode 0755"
    assert os.listdir(bin_dir) == ["velto-finder"], "no staged file is left"

    assert app.pid is not None, "the application's process is found"
    assert app.invoke("plugin:process|restart") == ("ok", None), "the page asks for a restart"
    wait_for_restart(home)
    assert os.path.exists(f"/proc/{app.pid}") and os.stat(f"/proc/{app.pid}/exe").st_ino == os.stat(path).st_ino, \
        "the restarted application runs the installed package"
    assert sha256(f"/proc/{app.pid}/exe") == update_packages.sha256(), "its executable is byte for byte the package"
    again = subprocess.run([path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    assert again.returncode == 0, "the restarted application takes later launches"
