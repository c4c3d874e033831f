"""The main window when its web process ends: the page comes back, a few times in a
row, and the application log says what happened each time."""

import glob
import os
import signal
import subprocess

import pytest
from selenium.common.exceptions import WebDriverException

from velto_e2e import processes_named, wait_until

WEB_PROCESS = "WebKitWebProcess"


def web_processes(app):
    return processes_named(app.pid, WEB_PROCESS)


def kill_web_processes(app):
    """SIGKILLs every web process of the application."""
    pids = web_processes(app)
    assert pids, f"no {WEB_PROCESS} below process {app.pid}"
    for pid in pids:
        os.kill(pid, signal.SIGKILL)


def app_log(home):
    text = ""
    for path in sorted(glob.glob(os.path.join(home, "state", "*", "logs", "*.log"))):
        with open(path, encoding="utf-8", errors="replace") as f:
            text += f.read()
    return text


def log_lines(home, words):
    return [line for line in app_log(home).splitlines() if words in line]


RELOADING = "web process of window main crashed; reloading the page"
GIVING_UP = "web process of window main crashed; not reloading after 3 reloads in a row"
SHOWN_AGAIN = "window main shown again; reloading its page once more"
PAGE_IS_BACK = "return document.readyState === 'complete' && !!document.querySelector('#app > main')"


def post_deep_value(app):
    """Takes the web process down the way a page can: a native call with a value nested
    30,000 deep."""
    try:
        app.run("""let value = 0;
                   for (let i = 0; i < 30000; i++) value = [value];
                   window.webkit.messageHandlers.velto.postMessage(
                     { cmd: 'plugin:window|is_visible', args: { value } });""")
    except WebDriverException:
        pass  # the session may end with the process before it answers


def kill_and_come_back(app, home, reloads, end=kill_web_processes):
    """Ends the page's web process with `end` and waits until the application has logged
    its `reloads`-th reload and a fresh finder page (without the old page's marker) runs
    in a new web process. WebKit ends the WebDriver session with the web process, so the
    page is looked at through a new session on the same application."""
    app.run("window.__marker = 'old page'")
    ended = web_processes(app)
    end(app)
    assert wait_until(lambda: len(log_lines(home, RELOADING)) == reloads, 15), \
        f"the log says why: {app_log(home)[-2000:]}"
    app.reattach()
    assert app.wait_for("return window.__marker === undefined && " + PAGE_IS_BACK.removeprefix("return "), 30), \
        "the finder's page is back"
    assert set(web_processes(app)).isdisjoint(ended)


@pytest.mark.parametrize("end", [kill_web_processes, post_deep_value], ids=["SIGKILL", "deep-value"])
def test_ended_web_process_brings_the_page_back(app, home, end):
    kill_and_come_back(app, home, 1, end)
    assert app.run("return location.hash") == "#/"
    # The new page talks to the native side.
    assert app.invoke("plugin:window|is_visible") == ("ok", True)


def test_reloads_in_a_row_are_bounded_and_a_later_launch_tries_again(app, home, velto_binary, app_env):
    for reloads in range(1, 4):
        kill_and_come_back(app, home, reloads)
    kill_web_processes(app)
    assert wait_until(lambda: log_lines(home, GIVING_UP), 15), f"the fourth end gives up: {app_log(home)[-2000:]}"
    assert len(log_lines(home, RELOADING)) == 3

    # The user launches the application again: the running instance shows its window and loads the page once more.
    later = subprocess.run([velto_binary], env=app_env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=60)
    assert later.returncode == 0, later.stderr
    assert wait_until(lambda: log_lines(home, SHOWN_AGAIN), 15), f"the log says why: {app_log(home)[-2000:]}"
    app.reattach()
    assert app.wait_for(PAGE_IS_BACK, 30), "the finder's page is back"
