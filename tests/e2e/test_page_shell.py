"""The page shell in the real windows: routes, child windows, the main window's hide
on close and its return from the tray, the keyboard guards, the language choice."""

import json
import os

import pytest
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from velto_e2e import MAIN_PAGE, wait_until

LOCALES = os.path.join(os.path.dirname(__file__), "..", "..", "src-frontend", "packages", "velto-finder", "locales")
LANGUAGES = ["en-US", "zh-TW", "zh-CN", "ja-JP", "ko-KR", "de-DE", "fr-FR", "it-IT", "nl-NL", "pt-PT", "es-ES"]


def text(language, key):
    with open(os.path.join(LOCALES, f"{language}.json"), encoding="utf-8") as f:
        node = json.load(f)
    for part in key.split("."):
        node = node[part]
    return node


def centred(main, width, height):
    """The position of a `width` x `height` window centred on `main` (x, y, w, h), halves upwards."""
    x, y, w, h = main
    return (x + (w - width + 1) // 2, y + (h - height + 1) // 2)


CHILD_WINDOWS = [
    # helper, label, title, width, height
    ("openAboutWindow", "about", "About VELTO Finder", 400, 238),
    ("openScanWindow", "scan", "Network Scanner", 700, 242),
]


def test_main_window_shows_the_finder(app):
    assert app.run("return location.hash") == "#/"
    assert app.run("return document.querySelector('#app > main') !== null")
    assert app.page_errors_but_the_update_check() == []
    assert wait_until(lambda: app.x_windows("VELTO Finder"), 10), "the main window keeps its configured title"


def test_main_window_is_never_smaller_than_800_by_480(launch, home):
    # A placement saved below the minimum, as a hand edit or another version may leave it.
    settings = os.path.join(home, "data", "com.velto.finder", "settings.json")
    os.makedirs(os.path.dirname(settings))
    with open(settings, "w", encoding="utf-8") as f:
        json.dump({"window.main": {"height": 300, "maximized": False, "width": 500, "x": 40, "y": 30}}, f)
    app = launch()
    assert app.wait_for_page()
    main = wait_until(lambda: app.x_windows("VELTO Finder"), 10)
    assert main and len(main) == 1
    assert "minimum size: 800 by 480" in app.x_property(main[0], "WM_NORMAL_HINTS")
    assert wait_until(lambda: app.invoke("plugin:window|inner_size") == ("ok", {"width": 800, "height": 480}), 5), \
        app.invoke("plugin:window|inner_size")
    assert app.run("return [innerWidth, innerHeight]") == [800, 480]


@pytest.mark.parametrize("helper,label,title,width,height", CHILD_WINDOWS, ids=[w[1] for w in CHILD_WINDOWS])
def test_child_window_opens_once_centred_and_closes_on_escape(app, helper, label, title, width, height):
    main = wait_until(lambda: app.x_windows("VELTO Finder"), 10)
    assert main and len(main) == 1, f"one main window of process {app.pid}: {main}"
    # An odd frame at an odd place: the centring rounds halves upwards.
    app.x_do("windowsize", main[0], 801, 601)
    app.x_do("windowmove", main[0], 137, 91)
    assert wait_until(lambda: app.invoke("plugin:window|outer_position") == ("ok", {"x": 137, "y": 91}), 5)
    assert wait_until(lambda: app.invoke("plugin:window|outer_size") == ("ok", {"width": 801, "height": 601}), 5)

    assert app.shell(helper) == ("ok", None)
    assert app.shell(helper) == ("ok", None)
    assert app.wait_for_labels(sorted([label, "main"])), f"one window {label} beside main: {app.labels()}"
    windows = wait_until(lambda: app.x_windows(title), 10)
    assert windows and len(windows) == 1, f"one X window titled {title!r}"
    x, y, w, h = app.x_geometry(windows[0])
    assert (w, h) == (width, height)
    assert (x, y) == centred((137, 91, 801, 601), width, height)
    hints = app.x_property(windows[0], "WM_NORMAL_HINTS")
    assert f"minimum size: {width} by {height}" in hints and f"maximum size: {width} by {height}" in hints, \
        f"not resizable: {hints}"
    assert app.invoke("plugin:window|inner_size", {"label": label}) == ("ok", {"width": width, "height": height})

    assert app.switch_to(label)
    assert app.wait_for_page()
    assert app.run("return location.hash") == f"#/{label}"
    assert app.page_errors_but_the_update_check() == []
    try:
        app.driver.find_element("tag name", "body").send_keys(Keys.ESCAPE)
    except WebDriverException:
        pass  # the window may be gone before the driver has its answer
    assert app.switch_to("main")
    assert app.wait_for_labels(["main"]), "Escape closes the child window"


def test_closing_main_hides_it_and_the_tray_brings_it_back(app, tray):
    main = wait_until(lambda: app.x_windows("VELTO Finder"), 10)[0]
    assert app.shell("closeCurrentWindow") == ("ok", None)
    assert wait_until(lambda: app.invoke("plugin:window|is_visible") == ("ok", False), 5), "closing hides"
    assert app.labels() == ["main"], "the main window is not destroyed"
    # Shown behind the page's back, it reveals the state the close left it in.
    app.invoke("plugin:window|show")
    assert "_NET_WM_STATE_SKIP_TASKBAR" in app.x_property(main, "_NET_WM_STATE"), "left out of the taskbar"
    app.invoke("plugin:window|hide")

    icons = wait_until(tray.icons, 10)
    assert icons
    tray.click(icons[0], "Show")
    assert wait_until(lambda: app.invoke("plugin:window|is_visible") == ("ok", True), 5), "the tray's Show brings it back"
    app.invoke("plugin:window|hide")
    app.invoke("plugin:window|show")
    assert "_NET_WM_STATE_SKIP_TASKBAR" not in app.x_property(main, "_NET_WM_STATE"), "back in the taskbar"


@pytest.mark.parametrize("keys", [(Keys.F5,), (Keys.CONTROL, "r"), (Keys.CONTROL, Keys.SHIFT, "r")],
                         ids=["F5", "Ctrl+R", "Ctrl+Shift+R"])
def test_reload_keys_do_not_reload(app, keys):
    # Last of the window's capture listeners: the guards have had their turn.
    app.run("""window.__marker = 'still here'; window.__prevented = [];
               window.addEventListener('keydown', (e) => window.__prevented.push(e.defaultPrevented), true)""")
    actions = ActionChains(app.driver)
    for key in keys[:-1]:
        actions.key_down(key)
    actions.send_keys(keys[-1])
    for key in reversed(keys[:-1]):
        actions.key_up(key)
    actions.perform()
    assert app.wait_for("return window.__prevented.includes(true)", 5), "the key's default action is prevented"
    assert app.run("return window.__marker") == "still here"


def test_locale_parameter_chooses_german(app):
    app.driver.get(MAIN_PAGE + "?locale=de-DE")
    assert app.wait_for_page()
    assert app.run("return location.search") == "", "the parameter leaves the address"
    assert app.shell("openScanWindow") == ("ok", None)
    assert wait_until(lambda: app.x_windows(text("de-DE", "_scan.title")), 10), "the scanner's title is German"
    assert app.page_errors_but_the_update_check() == []


def test_locale_choice_is_remembered_in_the_cookie(app):
    app.driver.get(MAIN_PAGE + "?locale=de-DE")
    assert app.wait_for_page()
    assert app.run("return document.cookie") == "locale=de-DE"
    # Without the parameter, the cookie keeps the language, in this window and in one opened later.
    app.driver.get(MAIN_PAGE)
    assert app.wait_for_page()
    assert app.run("return document.cookie") == "locale=de-DE"
    assert app.shell("openAboutWindow") == ("ok", None)
    assert wait_until(lambda: app.x_windows(f"{text('de-DE', '_about.title')} VELTO Finder"), 10)
    assert app.switch_to("about") and app.wait_for_page()
    assert app.run("return document.cookie") == "locale=de-DE"


def test_open_windows_share_the_cookies(app):
    assert app.shell("openAboutWindow") == ("ok", None)
    assert app.switch_to("about") and app.wait_for_page()
    assert app.run("return document.cookie") == ""
    # A write is read back at once by its own page, and reaches the other open page.
    assert app.run("document.cookie = 'probe=1; path=/'; return document.cookie") == "probe=1"
    assert app.switch_to("main")
    assert wait_until(lambda: app.run("return document.cookie") == "probe=1", 5), app.run("return document.cookie")
    assert app.run("document.cookie = 'probe=; expires=Thu, 01 Jan 1970 00:00:00 GMT'; return document.cookie") == ""
    assert app.switch_to("about")
    assert wait_until(lambda: app.run("return document.cookie") == "", 5), app.run("return document.cookie")


def test_one_tray_icon_with_two_items(app, tray):
    for helper, label in [("openAboutWindow", "about"), ("openScanWindow", "scan")]:
        assert app.shell(helper) == ("ok", None)
        assert app.switch_to(label) and app.wait_for_page()
        # The child page's start-up has looked for the tray icon, and found it.
        assert app.run_async("window.__VELTO_TEST__.settled.then(() => done(true))")
        assert app.switch_to("main")
    icons = wait_until(tray.icons, 10)
    assert icons and len(icons) == 1, f"one tray icon: {icons}"
    _, _, props = icons[0]
    assert (props["Id"], props["Title"]) == ("main", "VELTO Finder")
    assert [label for _, label in tray.menu(icons[0])] == ["Show", "Quit VELTO Finder"]


def test_main_window_in_every_language(app, artefacts):
    for language in LANGUAGES:
        app.driver.get(f"{MAIN_PAGE}?locale={language}")
        assert app.wait_for_page(), language
        assert app.page_errors_but_the_update_check() == [], language
        assert app.screenshot(os.path.join(artefacts, f"main-{language}.png"))

