"""The shell under the page: the wire, the grant, the policy, the store, windows,
menus, the tray, single instance and restart, called raw from the main window."""

import json
import os
import subprocess
import time

from velto_e2e import MAIN_PAGE, wait_for_restart, wait_until


def test_wire_and_grant(app):
    assert app.run("return location.href").startswith(MAIN_PAGE), "main window shows the embedded page"
    assert app.call({"cmd": "get_update_channel", "args": {}}) == ("ok", "stable")
    assert app.call({"cmd": "plugin:window|set_size", "args": {}}) == ("err", "window.set_size not allowed"), \
        "an ungranted shell operation is refused"
    assert app.call({"cmd": "plugin:os|platform", "args": {}}) == ("ok", "linux"), "a granted shell operation answers"
    assert app.call({"cmd": "no_such_command", "args": {}}) == ("err", "command no_such_command not found")
    assert app.call({"cmd": "close_window", "args": {"label": "update"}}) == ("err", "Window 'update' not found")
    assert app.call({"cmd": "set_dock_visible", "args": {"visible": "true"}})[0] == "err", "a mistyped argument is refused"
    for bad in ["garbage", 42, None, [], {"args": {}}, {"cmd": 7}]:
        assert app.call(bad)[0] in ("err", "rejected"), f"malformed call {json.dumps(bad)} gets an error"
    huge = {"cmd": "get_update_channel", "args": {"pad": "x" * (8 << 20)}}
    assert app.call(huge) == ("ok", "stable"), "a huge payload is handled"
    assert app.run("return window.__VELTO__.label") == "main", "the page knows its window label"
    assert app.invoke("plugin:window|inner_size") == ("ok", {"width": 800, "height": 600})


def test_content_security_policy(app):
    assert app.page_errors_but_the_update_check() == [], "no console error and no policy violation"
    blocked = app.run("""
        const s = document.createElement('script'); s.textContent = 'window.inlineRan = 1';
        document.head.appendChild(s); return window.inlineRan === undefined""")
    assert blocked, "the policy blocks an inline script"
    app.run("location.href = 'https://example.com/'")
    time.sleep(1)
    assert app.run("return location.href").startswith(MAIN_PAGE), "navigation away is refused"


def test_settings_store(app, home):
    rid = app.invoke("plugin:store|load", {"path": "settings.json"})
    assert rid[0] == "ok", f"the page opens the settings store {rid}"
    assert app.invoke("plugin:store|load", {"path": "../escape.json"})[0] == "err", \
        "a store outside the data folder is refused"
    app.invoke("plugin:store|set", {"rid": rid[1], "key": "finder.sort", "value": {"column": "name"}})
    assert app.invoke("plugin:store|get", {"rid": rid[1], "key": "finder.sort"}) == \
        ("ok", {"exists": True, "value": {"column": "name"}}), "a stored value reads back"
    settings = os.path.join(home, "data", "com.velto.finder", "settings.json")

    def saved_sort():
        try:
            with open(settings) as f:
                return json.load(f).get("finder.sort")
        except (OSError, ValueError):
            return None
    # The file may already exist: the main window's placement is saved there too.
    assert wait_until(saved_sort, 5) == {"column": "name"}, "the store saves itself to the data folder"


def test_child_windows_and_close_requests(app):
    created = app.invoke("plugin:webview|create_webview_window",
                         {"label": "about", "url": "index.html#/about", "width": 400, "height": 300})
    assert created == ("ok", None), "the page opens a child window"
    assert app.invoke("plugin:webview|create_webview_window", {"label": "evil", "url": "https://example.com/"})[0] == "err", \
        "a child window cannot show a foreign page"
    assert app.invoke("plugin:webview|create_webview_window", {"label": "evil", "url": "#/about"}) == \
        ("err", "`evil` is not one of the application's windows")
    assert app.invoke("plugin:webview|create_webview_window", {"label": "about", "url": "#/about"}) == \
        ("err", "a webview with label `about` already exists")
    assert app.labels() == ["about", "main"], "windows by label"
    assert app.invoke("close_window", {"label": "about"}) == ("ok", None), "close_window closes"
    assert app.wait_for_labels(["main"], 5), "a window without a close handler goes away"
    # The finder view of the main window listens for close requests: its window stays.
    app.invoke("plugin:window|close")
    time.sleep(1)
    assert app.labels() == ["main"], "a page listening for close requests keeps its window"


def test_menus_and_tray_calls(app):
    menu = app.invoke("plugin:menu|new", {"kind": "menu", "items": [
        {"kind": "item", "id": "show", "text": "Show"}, {"kind": "item", "id": "quit", "text": "Quit"}]})
    assert menu[0] == "ok", f"the page builds a menu {menu}"
    # The page made the tray icon "main" at start-up.
    tray = wait_until(lambda: (lambda t: t if t[1] is not None else None)(
        app.invoke("plugin:tray|get_by_id", {"id": "main"})), 10)
    assert tray and tray[0] == "ok", f"the tray icon is found by id {tray}"
    other = app.invoke("plugin:tray|new", {"id": "other", "menu": menu[1], "tooltip": "VELTO Finder"})
    assert other[0] == "ok", f"the page makes a tray icon {other}"
    assert app.invoke("plugin:tray|get_by_id", {"id": "other"}) == other
    items = app.invoke("plugin:menu|items", {"rid": menu[1]})
    assert items[0] == "ok" and [i["id"] for i in items[1]] == ["show", "quit"], f"menu items {items}"


def test_second_launch_and_restart(app, velto_binary, app_env, home, artefacts):
    app.invoke("plugin:window|hide")
    assert app.invoke("plugin:window|is_visible") == ("ok", False), "main window hidden"
    second = subprocess.run([velto_binary], env=app_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    assert second.returncode == 0, "a second launch exits with status 0"
    assert wait_until(lambda: app.invoke("plugin:window|is_visible") == ("ok", True), 5), \
        "the second launch shows the running instance's main window"
    app.screenshot(os.path.join(artefacts, "main-window.png"))
    subprocess.run(["import", "-window", "root", os.path.join(artefacts, "screen.png")], env=app_env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

    assert app.invoke("plugin:process|restart") == ("ok", None), "the page asks for a restart"
    wait_for_restart(home)
    assert app.pid is not None and os.path.exists(f"/proc/{app.pid}"), "the application runs again after a restart"
    with open(f"/proc/{app.pid}/cmdline") as f:
        assert f.read().startswith(velto_binary), "the same process runs the installed program again"
    again = subprocess.run([velto_binary], env=app_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    assert again.returncode == 0, "the restarted application is the running instance"


def test_focus_changes_reach_the_window_page(app):
    assert app.run_async("""
        window.__focus = [];
        const ipc = window.__VELTO_IPC__;
        const deliver = ipc.event;
        ipc.event = (name, payload) => {
          if (name === 'shell://focus-changed') window.__focus.push(JSON.parse(payload));
          return deliver(name, payload);
        };
        window.webkit.messageHandlers.velto.postMessage(
          { cmd: 'plugin:event|listen', args: { event: 'shell://focus-changed', target: 'main' } })
          .then(() => done(true), (e) => done(String(e)))""") is True
    focus = lambda: app.run("return window.__focus")  # noqa: E731
    assert app.shell("openAboutWindow")[0] == "ok"
    assert wait_until(lambda: False in focus(), 15), f"main hears that it lost the focus: {focus()}"
    assert app.invoke("plugin:window|set_focus", {"label": "main"})[0] == "ok"
    assert wait_until(lambda: focus()[-1:] == [True], 15), f"and that it has it again: {focus()}"
