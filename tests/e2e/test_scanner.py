"""The network scanner in the real application, run inside the client namespace of the
routed testbed (tests/netns/routed.sh): the client's one usable address is 192.0.2.1/30,
so its host range is 192.0.2.1..192.0.2.2; 198.51.100.0/24 lies behind the router, with
answering devices in 198.51.100.8/29; nothing local covers 198.18.0.0/15."""

import json
import os
import subprocess

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from velto_e2e import MAIN_PAGE, wait_until

LOCALES = os.path.join(os.path.dirname(__file__), "..", "..", "src-frontend", "packages", "velto-finder", "locales")

CLIENT_INTERFACE = {"name": "eth0", "address": "192.0.2.1", "netmask": "255.255.255.252",
                    "range_start": "192.0.2.1", "range_end": "192.0.2.2"}
ROUTED_SUBNET = ("198.51.100.0", "198.51.100.255")
# None of these addresses is local: 1024 may be swept, 1025 may not.
AT_THE_LIMIT = ("198.18.0.0", "198.18.3.255")
OVER_THE_LIMIT = ("198.18.0.0", "198.18.4.0")


def in_routed_client():
    out = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", "eth0"], capture_output=True, text=True).stdout
    return "192.0.2.1/30" in out


pytestmark = pytest.mark.skipif(not in_routed_client(),
                                reason="runs in the routed testbed's client: tests/netns/routed-test.sh")


def text(language, key, **values):
    with open(os.path.join(LOCALES, f"{language}.json"), encoding="utf-8") as f:
        node = json.load(f)
    for part in key.split("."):
        node = node[part]
    for name, value in values.items():
        node = node.replace("{" + name + "}", str(value))
    return node


class Scanner:
    """The scanner window's page, opened the way the menu and the device list open it."""

    def __init__(self, app):
        self.app = app
        assert app.shell("openScanWindow") == ("ok", None)
        assert app.switch_to("scan"), f"no scanner window among {app.labels()}"
        self.wait_until_shown()

    def wait_until_shown(self):
        assert self.app.wait_for_page()
        # Mounted and done with its reads: the default interface is shown.
        assert self.app.wait_for("return !!document.querySelector('[data-test=interface-address]')"), \
            "the scanner shows no interface"

    def element(self, name):
        return self.app.driver.find_element(By.CSS_SELECTOR, f"[data-test={name}]")

    def text(self, name):
        return self.element(name).get_property("textContent").strip()

    def fields(self):
        return tuple(self.element(name).get_property("value") for name in ("from", "to"))

    def type(self, name, value):
        field = self.element(name)
        field.click()
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.BACKSPACE)
        field.send_keys(value)

    def enter(self, start, end):
        self.type("from", start)
        self.type("to", end)
        assert wait_until(lambda: self.fields() == (start, end), 5)

    def enabled(self, name):
        return self.element(name).is_enabled()

    def invalid(self):
        return [name for name in ("from", "to") if "p-invalid" in self.element(name).get_attribute("class").split()]

    def message(self):
        return self.text("message")

    def saved_range_labels(self):
        """The saved-range dropdown's options as listed, the blank one first."""
        self.element("saved-range-select").click()
        options = wait_until(lambda: self.app.driver.find_elements(By.CSS_SELECTOR, ".p-select-overlay .p-select-option"))
        labels = [option.get_attribute("aria-label") for option in options]
        # The dropdown takes the Escape; the window stays open.
        self.app.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        assert wait_until(lambda: not self.app.driver.find_elements(By.CSS_SELECTOR, ".p-select-overlay"), 20)
        return labels

    def screenshot(self, artefacts, name):
        # Buttons fade between their enabled and disabled colours.
        assert self.app.wait_for("return document.getAnimations().every((a) => a.playState !== 'running')", 5)
        assert self.app.screenshot(os.path.join(artefacts, name))


def settings_file(home):
    return os.path.join(home, "data", "com.velto.finder", "settings.json")


def stored_ranges(home):
    try:
        with open(settings_file(home), encoding="utf-8") as f:
            return json.load(f).get("scan.savedRanges")
    except (OSError, ValueError):
        return None


def test_opens_on_the_clients_interface_and_range(app, artefacts):
    assert app.invoke("list_interfaces") == ("ok", [CLIENT_INTERFACE]), \
        "only eth0: not the address of an interface without a link, nor the /32"
    scanner = Scanner(app)
    assert "eth0" in scanner.text("interface-select")
    assert scanner.text("interface-address") == "192.0.2.1"
    assert scanner.text("interface-netmask") == "255.255.255.252"
    assert scanner.fields() == ("192.0.2.1", "192.0.2.2")
    assert scanner.enabled("scan") and scanner.enabled("save")
    assert not scanner.enabled("delete-saved-range")
    assert scanner.message() == ""
    assert app.page_errors_but_the_update_check() == []
    scanner.screenshot(artefacts, "scanner-en-US.png")


def test_more_than_1024_uncovered_addresses_disable_scan_and_save(app, artefacts):
    scanner = Scanner(app)
    scanner.enter(*OVER_THE_LIMIT)
    too_large = text("en-US", "_scan.rangeTooLarge", max=1024)
    assert wait_until(lambda: scanner.message() == too_large, 5), scanner.message()
    assert scanner.invalid() == ["from", "to"]
    assert not scanner.enabled("scan")
    assert not scanner.enabled("save")
    scanner.screenshot(artefacts, "scanner-en-US-too-large.png")

    scanner.type("to", AT_THE_LIMIT[1])
    assert wait_until(lambda: scanner.message() == "", 5)
    assert scanner.invalid() == []
    assert scanner.enabled("scan") and scanner.enabled("save")


def test_german_texts(app, artefacts):
    # The main window's choice reaches the scanner through the cookie all pages share.
    app.driver.get(MAIN_PAGE + "?locale=de-DE")
    assert app.wait_for_page()
    scanner = Scanner(app)
    page = app.run("return document.body.innerText")
    for key in ("_scan.interfaces", "_scan.subrange", "_scan.from", "_scan.to", "_scan.netmask", "_scan.reset",
                "_scan.scan"):
        assert text("de-DE", key) in page
    scanner.screenshot(artefacts, "scanner-de-DE.png")
    scanner.enter(*OVER_THE_LIMIT)
    assert wait_until(lambda: scanner.message() == text("de-DE", "_scan.rangeTooLarge", max=1024), 5)
    scanner.screenshot(artefacts, "scanner-de-DE-too-large.png")


def test_saved_ranges_survive_a_restart_newest_first(launch, home):
    first = launch()
    assert first.wait_for_page()
    scanner = Scanner(first)
    for saved in (ROUTED_SUBNET, AT_THE_LIMIT):
        scanner.enter(*saved)
        scanner.element("save").click()
        assert wait_until(lambda: not scanner.enabled("save"), 5), "a saved range cannot be saved again"
    newest_first = [{"from": start, "to": end} for start, end in (AT_THE_LIMIT, ROUTED_SUBNET)]
    assert wait_until(lambda: stored_ranges(home) == newest_first, 10), stored_ranges(home)
    first.quit()

    second = launch()
    assert second.wait_for_page()
    scanner = Scanner(second)
    assert scanner.saved_range_labels() == [" "] + [f"{start} – {end}" for start, end in (AT_THE_LIMIT, ROUTED_SUBNET)]
    # The fields hold the interface's range, which is not saved: the placeholder shows.
    assert text("en-US", "_scan.savedRanges") in scanner.text("saved-range-select")


# Native events as they reach a page, recorded where the native side delivers them.
RECORD_EVENTS = """
    window.__scanEvents = [];
    const ipc = window.__VELTO_IPC__;
    const deliver = ipc.event;
    const events = ['scan-range-changed', 'scan-started', 'scan-progress', 'scan-finished'];
    ipc.event = (name, payload) => {
      if (events.includes(name)) window.__scanEvents.push([name, JSON.parse(payload)]);
      return deliver(name, payload);
    };
    Promise.all(events.map((event) => window.webkit.messageHandlers.velto.postMessage(
      { cmd: 'plugin:event|listen', args: { event, target: 'any' } }))).then(() => done(true), (e) => done(String(e)))
"""


def test_scan_hands_the_routed_subnet_over_and_a_sweep_reaches_the_main_window(app):
    assert app.run_async(RECORD_EVENTS) is True
    scanner = Scanner(app)
    scanner.enter(*ROUTED_SUBNET)
    scanner.element("scan").click()
    assert app.switch_to("main")
    assert app.wait_for_labels(["main"]), "the scanner closes once the range is accepted"
    assert app.invoke("get_scan_range") == ("ok", list(ROUTED_SUBNET))
    events = lambda: app.run("return window.__scanEvents")  # noqa: E731
    assert wait_until(lambda: ["scan-range-changed", None] in events(), 5)
    assert wait_until(lambda: any(name == "scan-finished" for name, _ in events()), 60), events()

    seen = [event for event in events() if event[0] != "scan-range-changed"]
    assert seen[0] == ["scan-started", None]
    assert seen[-1][0] == "scan-finished"
    progress = [payload for name, payload in seen if name == "scan-progress"]
    # All 256 addresses are remote; the silent ones are asked a second time.
    assert progress and progress[-1]["done"] == progress[-1]["total"] >= 256
    # 198.51.100.8 and .9 answer well; the rest of the block answers badly or not at all.
    assert seen[-1][1] >= 2


# Languages whose texts run longest in the scanner's narrow sections.
LONG_LANGUAGES = ["fr-FR", "de-DE", "ja-JP"]
# More saved ranges than the window has room for below the drop-down.
EIGHT_RANGES = [{"from": f"198.18.{i}.0", "to": f"198.18.{i}.255"} for i in range(8)]
# Texts broken inside a word, the tops of the two sections' first fields, and where the
# open drop-down list lies against the window.
LAYOUT = """
    const broken = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (const word of node.textContent.matchAll(/\\S+/g)) {
        if (/[\\p{Script=Han}\\p{Script=Hiragana}\\p{Script=Katakana}\\p{Script=Hangul}]/u.test(word[0])) continue;
        const range = document.createRange();
        range.setStart(node, word.index);
        range.setEnd(node, word.index + word[0].length);
        if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) broken.push(word[0]);
      }
    }
    const top = (name) => document.querySelector(`[data-test=${name}]`).getBoundingClientRect().top;
    return { broken, fields: [top('interface-select'), top('saved-range-select')] }"""
OPEN_LIST = """
    const overlay = document.querySelector('.p-select-overlay'), list = overlay.querySelector('.p-select-list-container');
    const box = overlay.getBoundingClientRect();
    return { top: box.top, bottom: box.bottom, height: innerHeight, scrolls: list.scrollHeight > list.clientHeight }"""


def test_long_languages_keep_words_whole_fields_in_line_and_lists_inside_the_window(launch, home, artefacts):
    os.makedirs(os.path.dirname(settings_file(home)), exist_ok=True)
    with open(settings_file(home), "w", encoding="utf-8") as f:
        json.dump({"scan.savedRanges": EIGHT_RANGES}, f)
    app = launch()
    assert app.wait_for_page()
    for language in LONG_LANGUAGES:
        app.driver.get(MAIN_PAGE + f"?locale={language}")
        assert app.wait_for_page()
        scanner = Scanner(app)
        assert text(language, "_scan.netmask") in app.run("return document.body.innerText")
        layout = app.run(LAYOUT)
        assert layout["broken"] == [], f"{language}: words broken inside themselves: {layout['broken']}"
        assert abs(layout["fields"][0] - layout["fields"][1]) < 0.5, f"{language}: the first fields at {layout['fields']}"
        scanner.screenshot(artefacts, f"scanner-{language}.png")

        scanner.element("saved-range-select").click()
        assert wait_until(lambda: app.driver.find_elements(By.CSS_SELECTOR, ".p-select-overlay .p-select-option"), 5)
        assert app.wait_for("return document.getAnimations().every((a) => a.playState !== 'running')", 5)
        listed = app.run(OPEN_LIST)
        assert listed["top"] >= 0 and listed["bottom"] <= listed["height"] and listed["scrolls"], f"{language}: {listed}"
        scanner.screenshot(artefacts, f"scanner-{language}-saved-ranges.png")
        app.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        assert wait_until(lambda: not app.driver.find_elements(By.CSS_SELECTOR, ".p-select-overlay"), 20)

        # Closed, so that the next language opens a new scanner.
        assert app.switch_to("main")
        assert app.invoke("close_window", {"label": "scan"}) == ("ok", None)
        assert app.wait_for_labels(["main"])
