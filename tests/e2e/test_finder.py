"""The device list in the real application on the LAN testbed (tests/netns/lan-test.sh):
three avahi peers on the client's LAN, 192.0.2.0/24, and a stranger on another subnet
of the same wire that must stay unseen. The peers announce their TXT entries as the
testbed's "expected" file lists them; they can be stopped through VFM_NETNS_CTL.

The test that stops peers runs last: the testbed is shared by the whole module.
"""

import json
import os
import re
import subprocess

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from test_page_shell import LANGUAGES, text
from update_bed import opened, opener_env  # noqa: F401
from velto_e2e import MAIN_PAGE, wait_until

NETNS_DIR = os.environ.get("VFM_NETNS_DIR")
NETNS_CTL = os.environ.get("VFM_NETNS_CTL")
# Multicast browse answers come within a few seconds; the list settles 3 s after it opens.
BROWSE_TIME = 20

pytestmark = pytest.mark.skipif(not NETNS_DIR, reason="runs in the LAN testbed: tests/netns/lan-test.sh")


def peers():
    """What the testbed's peers announce: {instance: {"ip", "port", "txt"}}."""
    found = {}
    with open(os.path.join(NETNS_DIR, "expected"), encoding="utf-8") as f:
        for line in f.read().splitlines():
            instance, ip, port, *entries = line.split("\t")
            found[instance] = {"ip": ip, "port": int(port), "txt": dict(entry.split("=", 1) for entry in entries)}
    return found


# The table's rows as shown, top to bottom.
ROWS = """
    return [...document.querySelectorAll('.finder-table tbody.p-datatable-tbody > tr')]
      .filter((tr) => tr.querySelector('[data-row-key]'))
      .map((tr) => ({
        name: tr.cells[1].innerText.trim(),
        status: tr.querySelector('.finder-status').getAttribute('aria-label'),
        ip: tr.cells[2].innerText.trim(),
        mac: tr.cells[3].innerText.trim(),
        version: tr.cells[4].innerText.trim(),
        model: tr.cells[5].innerText.trim(),
        offline: tr.classList.contains('finder-row--offline'),
        selected: tr.classList.contains('p-datatable-row-selected'),
        bookmarked: tr.querySelector('.finder-star').getAttribute('aria-pressed') === 'true',
      }))"""


class Finder:
    """The main window's device list."""

    def __init__(self, app):
        self.app = app
        assert app.wait_for_page()

    def rows(self):
        return self.app.run(ROWS)

    def names(self):
        return [row["name"] for row in self.rows()]

    def wait_for_names(self, names, timeout=BROWSE_TIME):
        found = wait_until(lambda: sorted(self.names()) == sorted(names), timeout, 0.3)
        assert found, f"the list shows {sorted(names)}, not {self.names()}"

    def selected(self):
        return [row["name"] for row in self.rows() if row["selected"]]

    def count(self):
        return self.app.run("return document.querySelectorAll('.finder-footer-button')[1].innerText.trim()")

    def row(self, name):
        row = self.app.run("""
            return [...document.querySelectorAll('.finder-table tbody.p-datatable-tbody > tr')]
              .find((tr) => tr.querySelector('[data-row-key]') && tr.cells[1].innerText.trim() === arguments[0])""", name)
        assert row, f"no row {name}"
        return row

    def name_cell(self, name):
        # WebKitWebDriver takes no click on a table row itself, only on what it holds.
        return self.row(name).find_element(By.CSS_SELECTOR, "td:nth-child(2)")

    def keys(self, *keys):
        ActionChains(self.app.driver).send_keys(*keys).perform()

    def search(self, query):
        box = self.app.driver.find_element(By.ID, "finder-search")
        box.click()
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.BACKSPACE)
        if query:
            box.send_keys(query)

    def header(self, key):
        return self.app.driver.find_element(By.XPATH, f"//th[.//text()[normalize-space()='{text('en-US', key)}']]")

    def screenshot(self, artefacts, name):
        # The status dots pulse and rows glide; the shot waits for a still page.
        self.app.wait_for("return document.getAnimations().every((a) => a.playState !== 'running' || a.effect"
                          " && a.effect.getTiming().iterations === Infinity)", 5)
        assert self.app.screenshot(os.path.join(artefacts, name))


def settings(home):
    try:
        with open(os.path.join(home, "data", "com.velto.finder", "settings.json"), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def ctl(*args):
    subprocess.run([NETNS_CTL, NETNS_DIR, *args], check=True, timeout=60, stdout=subprocess.DEVNULL)


def test_lists_every_lan_peer_as_announced(app, artefacts):
    finder = Finder(app)
    announced = peers()
    finder.wait_for_names(list(announced))
    for row in finder.rows():
        peer = announced[row["name"]]
        assert row == {
            "name": row["name"],
            # "production" is no lifecycle the list knows.
            "status": text("en-US", "_finder.status.unknown"),
            "ip": peer["ip"],
            "mac": peer["txt"]["if0_mac"],
            "version": peer["txt"]["platform_ver"],
            "model": peer["txt"]["model"],
            "offline": False,
            "selected": False,
            "bookmarked": False,
        }
    assert finder.count() == f"{len(announced)} devices"
    assert app.run("return document.querySelector('.finder-footer-button').innerText.trim()") == "192.0.2.1 – 192.0.2.254"
    finder.screenshot(artefacts, "finder-en-US.png")


# The testbed's peer with long texts (tests/netns/lan.sh): a server name longer than its
# column and the 15-character address, once as a choice among two and else as plain
# text, beside MAC addresses of the widest digits and of upper-case hex.
WIDE_HOST = "d5"
WIDE_MACS = {"KIV wide 5b": "88:88:88:88:88:88", "KIV wide 5c": "DD:DD:DD:DD:DD:DD", "KIV wide 5d": "DC:A6:32:AB:CD:EF"}
WIDE_NAMES = ["KIV wide 5 with a server name longer than its column", *WIDE_MACS]
WIDE_ADDRESS = "223.255.255.254"
# The main window's default and minimum inner sizes.
SIZES = [(800, 600), (800, 480)]

# The texts under the elements that `arguments[0]` selects which do not show whole: a text
# that runs past its element's content box (cut with an ellipsis or hidden) or is broken
# inside a word, an element whose text is taller than its box (lines clamped away), and an
# element that sticks out of its table cell.
CUT_TEXTS = """
    const edges = (e) => {
      const box = e.getBoundingClientRect(), s = getComputedStyle(e), px = (v) => parseFloat(v) || 0;
      return { left: box.left + px(s.borderLeftWidth) + px(s.paddingLeft),
               right: box.right - px(s.borderRightWidth) - px(s.paddingRight) };
    };
    const cut = [];
    for (const root of document.querySelectorAll(arguments[0])) {
      const cell = root.closest('td, th'), inCell = cell && edges(cell);
      for (const e of [root, ...root.querySelectorAll('*')]) {
        if (e instanceof SVGElement) continue;
        const name = (e.innerText || e.textContent || '').trim() || e.className;
        const own = [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
        if (own) {
          const range = document.createRange();
          range.selectNodeContents(e);
          const text = range.getBoundingClientRect(), box = edges(e);
          if (text.left < box.left - 0.5 || text.right > box.right + 0.5) cut.push(`${name}: runs past its box`);
          // A text may wrap between its words, never inside one (Chinese, Japanese and Korean
          // texts wrap between any two characters).
          for (const node of [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE)) {
            for (const word of node.textContent.matchAll(/\\S+/g)) {
              if (/[\\p{Script=Han}\\p{Script=Hiragana}\\p{Script=Katakana}\\p{Script=Hangul}]/u.test(word[0])) continue;
              range.setStart(node, word.index);
              range.setEnd(node, word.index + word[0].length);
              if (new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1) cut.push(`${name}: broken inside ${word[0]}`);
            }
          }
        }
        if (e.scrollWidth > e.clientWidth + 1 || (own && e.scrollHeight > e.clientHeight + 1)) cut.push(`${name}: overflows`);
        const outer = e.getBoundingClientRect();
        if (e !== cell && inCell && outer.width && (outer.left < inCell.left - 0.5 || outer.right > inCell.right + 0.5))
          cut.push(`${name}: sticks out of its cell`);
      }
    }
    return [...new Set(cut)]"""
COLUMN_WIDTHS = "return [...document.querySelectorAll('.finder-table th')].map((th) => th.getBoundingClientRect().width)"
# What must show whole in the main window: the header, the toolbar, the footer, the
# column headers, and the address and MAC cells of every row.
MUST_SHOW = (".finder-header, .finder-toolbar, .finder-footer, .finder-table th,"
             " .finder-table tbody tr td:nth-child(3), .finder-table tbody tr td:nth-child(4)")


LOOKS = """
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    const light = style('html').color;
    document.documentElement.classList.add('a-dark');
    const dark = style('html').color;
    document.documentElement.classList.remove('a-dark');
    return { root: style('html').fontSize, body: [style('body').overflow, style('body').webkitUserSelect],
             mac: style('.finder-mac').webkitUserSelect, table: style('.finder-table td').fontSize,
             dark: dark !== light && !document.querySelector('.a-dark') }"""
TOOLTIP_LOOKS = """
    const tip = document.querySelector('.v-popper__popper--shown');
    const inner = getComputedStyle(tip.querySelector('.v-popper__inner'));
    return { background: inner.backgroundColor, size: inner.fontSize,
             arrow: getComputedStyle(tip.querySelector('.v-popper__arrow-container')).display }"""


def resize(app, width, height):
    """Gives the main window the inner size `width` x `height`."""
    window = wait_until(lambda: app.x_windows("VELTO Finder"), 10)
    assert window, "the main window is on screen"
    app.x_do("windowsize", window[0], width, height)
    assert wait_until(lambda: app.run("return [innerWidth, innerHeight]") == [width, height], 5), \
        app.run("return [innerWidth, innerHeight]")


def test_every_language_shows_the_filled_list_with_nothing_cut(app, artefacts):
    finder = Finder(app)
    announced = peers()
    ctl("start", WIDE_HOST)
    try:
        for language in LANGUAGES:
            app.driver.get(f"{MAIN_PAGE}?locale={language}")
            finder.wait_for_names(list(announced) + WIDE_NAMES)
            title = app.run("return document.querySelector('.finder-title').innerText.trim()")
            assert title == text(language, "_finder.title")
            word = text(language, "_finder.devices").split(" | ")[1]
            assert finder.count() == f"{len(announced) + len(WIDE_NAMES)} {word}"
            rows = {row["name"]: row for row in finder.rows()}
            assert [rows[name]["ip"] for name in WIDE_NAMES] == [WIDE_ADDRESS] * len(WIDE_NAMES)
            assert re.fullmatch(r"([0-9a-f]{2}:){5}[0-9a-f]{2}", rows[WIDE_NAMES[0]]["mac"])
            assert {name: rows[name]["mac"] for name in WIDE_MACS} == WIDE_MACS
            assert app.run("return document.querySelectorAll('.finder-table .finder-address.p-select').length") == 1, \
                "one row offers a choice of addresses"
            # Only the cells' own texts may be cut, and they show themselves in full on hover.
            for width, height in SIZES:
                resize(app, width, height)
                cut = app.run(CUT_TEXTS, MUST_SHOW)
                assert cut == [], f"{language} at {width} x {height}: cut texts {cut}, column widths {app.run(COLUMN_WIDTHS)}"
                # Beside the address columns, the server name keeps its 8 rem.
                assert app.run(COLUMN_WIDTHS)[1] >= 8 * 17, f"{language} at {width} x {height}: {app.run(COLUMN_WIDTHS)}"
            resize(app, *SIZES[0])
            finder.screenshot(artefacts, f"finder-{language}.png")

        # The page's own style sheet: 1 rem is 17 px, the body never scrolls and its text is
        # not selectable, but a MAC address is; the dark variant waits for a class nothing sets.
        assert app.run(LOOKS) == {"root": "17px", "body": ["hidden", "none"], "mac": "text", "table": "12.75px",
                                  "dark": True}

        # A cut server name shows itself whole in the tooltip, a light bubble without arrow.
        long_name = finder.row(WIDE_NAMES[0]).find_element(By.CSS_SELECTOR, "td:nth-child(2) .finder-cut")
        ActionChains(app.driver).move_to_element(long_name).perform()
        assert app.wait_for("const tip = document.querySelector('.v-popper__popper--shown');"
                            f" return !!tip && tip.innerText.trim() === {json.dumps(WIDE_NAMES[0])}", 5), \
            "the tooltip of the cut server name"
        assert app.run(TOOLTIP_LOOKS) == {"background": "rgba(255, 255, 255, 0.8)", "size": "12.75px", "arrow": "none"}
        finder.screenshot(artefacts, "finder-tooltip.png")
    finally:
        ctl("stop", WIDE_HOST)


# Where the address column's header text and a row's plain address text begin, in px
# from the window's left edge (null without such a row).
ADDRESS_COLUMN_PLACES = """
    const left = (element) => {
      if (!element) return null;
      const range = document.createRange();
      range.selectNodeContents(element);
      return range.getBoundingClientRect().left;
    };
    const header = [...document.querySelectorAll('.finder-table th')].find((th) => th.innerText.trim() === arguments[0]);
    const row = [...document.querySelectorAll('.finder-table tbody.p-datatable-tbody > tr')]
      .find((tr) => tr.querySelector('[data-row-key]') && tr.cells[1].innerText.trim() === arguments[1]);
    return { header: left(header.querySelector('.p-datatable-column-header-content') || header),
             address: left(row && row.querySelector('.finder-address--plain')) }"""


def test_the_address_column_keeps_its_place_whatever_rows_it_holds(app, artefacts):
    finder = Finder(app)
    announced = peers()
    plain = sorted(announced)[0]
    header = text("en-US", "_finder.device.ipAddress")
    # Nothing in this page has shown an address choice yet: first the rows of one address each.
    finder.wait_for_names(list(announced))
    assert app.run("return document.querySelectorAll('.finder-address.p-select').length") == 0
    single = app.run(ADDRESS_COLUMN_PLACES, header, plain)
    finder.screenshot(artefacts, "finder-address-column-single.png")

    finder.search("no device is called this")
    assert wait_until(lambda: finder.names() == [], 5)
    empty = app.run(ADDRESS_COLUMN_PLACES, header, plain)
    finder.screenshot(artefacts, "finder-address-column-empty.png")

    finder.search("")
    ctl("start", WIDE_HOST)
    try:
        finder.wait_for_names(list(announced) + WIDE_NAMES)
        assert app.run("return document.querySelectorAll('.finder-address.p-select').length") == 1
        chosen = app.run(ADDRESS_COLUMN_PLACES, header, plain)
        finder.screenshot(artefacts, "finder-address-column-choice.png")
    finally:
        ctl("stop", WIDE_HOST)

    assert empty["address"] is None and None not in (single["address"], chosen["address"])
    assert abs(empty["header"] - chosen["header"]) < 0.5 and abs(single["header"] - chosen["header"]) < 0.5, \
        f"the header stands at {empty['header']} (empty), {single['header']} (single addresses), {chosen['header']} (a choice)"
    assert abs(single["address"] - chosen["address"]) < 0.5, \
        f"a plain address stands at {single['address']} (single addresses) and {chosen['address']} (beside a choice)"


def test_keyboard_moves_bookmarks_and_clears(app, home):
    finder = Finder(app)
    finder.wait_for_names(list(peers()))
    order = finder.names()
    finder.keys(Keys.ARROW_DOWN)
    assert wait_until(lambda: finder.selected() == order[:1], 5)
    finder.keys(Keys.ARROW_UP)
    assert wait_until(lambda: finder.selected() == order[:1], 5), "Up on the first row stays there"
    finder.keys(Keys.ARROW_DOWN)
    assert wait_until(lambda: finder.selected() == order[1:2], 5)
    finder.keys(Keys.END)
    assert wait_until(lambda: finder.selected() == order[-1:], 5)
    finder.keys(Keys.HOME)
    assert wait_until(lambda: finder.selected() == order[:1], 5)
    finder.keys(Keys.END)
    ActionChains(app.driver).key_down(Keys.CONTROL).send_keys("b").key_up(Keys.CONTROL).perform()
    last = order[-1]
    assert wait_until(lambda: finder.names()[0] == last and finder.rows()[0]["bookmarked"], 5), \
        "the bookmarked row moves to the top"
    assert wait_until(lambda: [b["serverName"] for b in settings(home).get("finder.bookmarks", [])] == [last], 5)
    finder.keys(Keys.ESCAPE)
    assert wait_until(lambda: finder.selected() == [], 5)


# Every click on a star, with how many row moves were playing when it came.
RECORD_STAR_CLICKS = """
    window.__starClicks = [];
    document.addEventListener('click', (event) => {
      const star = event.target.closest && event.target.closest('.finder-star');
      if (!star) return;
      const moving = document.getAnimations().filter((a) => a.playState === 'running'
        && a.effect && a.effect.getTiming().iterations !== Infinity).length;
      window.__starClicks.push({ row: star.closest('tr').cells[1].innerText.trim(), moving });
    }, true)"""


def bookmarked(finder):
    return [row["name"] for row in finder.rows() if row["bookmarked"]]


def still(app, timeout=5):
    return app.wait_for("return document.getAnimations().every((a) => a.playState !== 'running' || a.effect"
                        " && a.effect.getTiming().iterations === Infinity)", timeout)


SLOW_MOVES = """
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (keyframes, options) {
      return animate.call(this, keyframes, { ...options, duration: options.duration * 10 });
    }"""


def test_a_star_takes_one_click_per_move(app, home):
    finder = Finder(app)
    finder.wait_for_names(list(peers()))
    app.run(RECORD_STAR_CLICKS)
    order = finder.names()

    # The first click moves the row to the top and the one above slides under the pointer:
    # the second click of the double click bookmarks nothing more.
    last = order[-1]
    ActionChains(app.driver).double_click(finder.row(last).find_element(By.CSS_SELECTOR, ".finder-star")).perform()
    assert wait_until(lambda: finder.names()[0] == last, 5)
    assert still(app)
    assert [click["row"] for click in app.run("return window.__starClicks")] == [last, order[-2]], \
        "both clicks of the double click came on stars, the second on the row that slid under the pointer"
    assert bookmarked(finder) == [last]
    assert wait_until(lambda: [b["serverName"] for b in settings(home).get("finder.bookmarks", [])] == [last], 5)

    # A click on another star while the rows still glide toggles nothing. The moves take
    # ten times as long here, so that the second click surely comes while they play.
    app.run(SLOW_MOVES)
    app.run("window.__starClicks = []")
    first, other = [name for name in finder.names() if name != last][:2]
    ActionChains(app.driver).click(finder.row(first).find_element(By.CSS_SELECTOR, ".finder-star")) \
        .click(finder.row(other).find_element(By.CSS_SELECTOR, ".finder-star")).perform()
    assert still(app, 15)
    clicks = app.run("return window.__starClicks")
    assert [click["row"] for click in clicks] == [first, other] and clicks[1]["moving"] > 0, clicks
    assert sorted(bookmarked(finder)) == sorted([last, first])
    assert wait_until(lambda: sorted(b["serverName"] for b in settings(home).get("finder.bookmarks", []))
                      == sorted([last, first]), 5)

    # Once the rows are still, the next click toggles again.
    finder.row(other).find_element(By.CSS_SELECTOR, ".finder-star").click()
    assert wait_until(lambda: sorted(bookmarked(finder)) == sorted([last, first, other]), 5)


# The element that has the focus, told apart as the tests need it.
FOCUS = """
    const e = document.activeElement;
    const row = e.closest('.finder-table tbody.p-datatable-tbody > tr');
    if (row && row === e) {
      const s = getComputedStyle(e);
      return { row: e.cells[1].innerText.trim(), selected: e.classList.contains('p-datatable-row-selected'),
               outline: [s.outlineStyle, s.outlineWidth, s.outlineColor], background: s.backgroundColor };
    }
    return { element: e.tagName.toLowerCase() + (e.className ? '.' + String(e.className).trim().split(/\\s+/).join('.') : ''),
             scroller: e.matches('.p-virtualscroller, .p-datatable-table-container, .p-datatable-wrapper') };"""


def test_tab_goes_from_the_toolbar_to_the_first_row_which_shows_its_focus(app, artefacts):
    finder = Finder(app)
    finder.wait_for_names(list(peers()))
    order = finder.names()
    app.driver.find_element(By.ID, "finder-search").click()
    stops = []
    for _ in range(20):
        finder.keys(Keys.TAB)
        stops.append(app.run(FOCUS))
        if "row" in stops[-1]:
            break
    assert not any(stop.get("scroller") for stop in stops), f"a Tab stop shows nothing: {stops}"
    focused = stops[-1]
    # The kit's focus colour: the primary colour, green 500.
    assert focused == {"row": order[0], "selected": False, "outline": ["solid", "1px", "rgb(38, 174, 128)"],
                       "background": focused.get("background")}, stops
    finder.screenshot(artefacts, "finder-focused-row.png")

    # The arrow keys go on from the focused row; a selected row keeps its own look.
    finder.keys(Keys.ARROW_DOWN)
    assert wait_until(lambda: finder.selected() == order[1:2], 5)
    selected = app.run(FOCUS)
    assert (selected["row"], selected["selected"], selected["outline"][0], selected["background"]) == \
        (order[1], True, "none", "rgb(229, 245, 240)"), selected


def test_pressing_the_mouse_on_a_star_keeps_the_focus_where_it_was(app):
    finder = Finder(app)
    finder.wait_for_names(list(peers()))
    finder.keys(Keys.ARROW_DOWN)
    assert wait_until(lambda: finder.selected() == finder.names()[:1], 5)
    first = finder.row(finder.names()[0])
    assert app.run("return document.activeElement === arguments[0]", first)
    star = finder.row(finder.names()[1]).find_element(By.CSS_SELECTOR, ".finder-star")
    ActionChains(app.driver).click_and_hold(star).perform()
    try:
        assert app.run("return document.activeElement === arguments[0]", first), \
            app.run("return document.activeElement.outerHTML.slice(0, 80)")
    finally:
        ActionChains(app.driver).release().perform()


def test_connect_opens_the_device_once_by_button_enter_and_double_click(launch, xvfb, home, opened):
    app = launch(env=opener_env(xvfb, home))
    finder = Finder(app)
    announced = peers()
    finder.wait_for_names(list(announced))
    names = sorted(announced)
    url = {name: f"http://{announced[name]['ip']}:{announced[name]['port']}" for name in names}

    finder.name_cell(names[0]).click()
    app.driver.find_element(By.CSS_SELECTOR, ".finder-toolbar .a-primary-button").click()
    assert wait_until(lambda: opened() == [url[names[0]]], 10), opened()

    finder.name_cell(names[1]).click()
    finder.keys(Keys.ENTER)
    assert wait_until(lambda: opened() == [url[names[0]], url[names[1]]], 10), opened()

    ActionChains(app.driver).double_click(finder.name_cell(names[2])).perform()
    assert wait_until(lambda: len(opened()) == 3, 10), opened()
    assert opened() == [url[name] for name in names], "each way opens the device once"


def test_sort_and_search_and_the_sort_survives_a_restart(launch, home):
    app = launch()
    finder = Finder(app)
    announced = peers()
    finder.wait_for_names(list(announced))
    by_address = sorted(announced, key=lambda name: tuple(int(part) for part in announced[name]["ip"].split(".")))

    finder.header("_finder.device.ipAddress").click()
    assert wait_until(lambda: finder.names() == by_address, 5), finder.names()
    finder.header("_finder.device.ipAddress").click()
    assert wait_until(lambda: finder.names() == by_address[::-1], 5), finder.names()
    assert wait_until(lambda: settings(home).get("finder.sort") == {"field": "ipSortKey", "order": -1}, 5)

    finder.search(by_address[0][:5].upper())
    assert wait_until(lambda: finder.names() == [by_address[0]], 5), finder.names()
    assert finder.count() == "1 device"
    finder.search("")
    assert wait_until(lambda: finder.names() == by_address[::-1], 5)
    app.quit()

    again = Finder(launch())
    again.wait_for_names(list(announced))
    assert wait_until(lambda: again.names() == by_address[::-1], 5), "the sort survives the restart"


def test_a_stopped_peer_goes_and_a_bookmarked_one_stays_offline_across_a_restart(launch, home):
    app = launch()
    finder = Finder(app)
    announced = peers()
    finder.wait_for_names(list(announced))
    gone, kept = sorted(announced)[:2]
    finder.row(kept).find_element(By.CSS_SELECTOR, ".finder-star").click()
    assert wait_until(lambda: [b["serverName"] for b in settings(home).get("finder.bookmarks", [])] == [kept], 10)

    ctl("stop", netns_host(gone))
    finder.wait_for_names([name for name in announced if name != gone])

    ctl("stop", netns_host(kept))
    app.driver.find_element(By.CSS_SELECTOR, f".finder-toolbar [aria-label='{text('en-US', 'refresh')}']").click()
    still = [name for name in announced if name not in (gone, kept)]
    finder.wait_for_names(still + [kept])
    offline = [row for row in finder.rows() if row["name"] == kept][0]
    assert offline["offline"] and offline["bookmarked"]
    assert offline["status"] == text("en-US", "_finder.status.offline")
    assert finder.count() == f"{len(still)} device" + ("" if len(still) == 1 else "s")
    app.quit()

    again = Finder(launch())
    again.wait_for_names(still + [kept])
    assert [row["name"] for row in again.rows() if row["offline"]] == [kept]


def netns_host(instance):
    """The testbed's host name of the peer announcing `instance`."""
    for host in os.listdir(NETNS_DIR):
        service = os.path.join(NETNS_DIR, host, "services", "kiv.service")
        if os.path.exists(service):
            with open(service, encoding="utf-8") as f:
                if f"<name>{instance}</name>" in f.read():
                    return host
    raise AssertionError(f"no peer announces {instance}")
