"""The device list and a sweep of a routed subnet, in the client namespace of the routed
testbed (tests/netns/routed.sh): 198.51.100.8 and .9 behind the router answer unicast
queries for the service type; nothing on the client's own link does."""

from selenium.webdriver.common.by import By

from test_finder import CUT_TEXTS
from test_page_shell import LANGUAGES, text
from test_scanner import ROUTED_SUBNET, Scanner, pytestmark  # noqa: F401
from velto_e2e import MAIN_PAGE, wait_until

ANSWERING = ["kiv-198-51-100-8", "kiv-198-51-100-9"]

ROW_NAMES = """
    return [...document.querySelectorAll('.finder-table tbody.p-datatable-tbody > tr')]
      .filter((tr) => tr.querySelector('[data-row-key]')).map((tr) => tr.cells[1].innerText.trim())"""


def test_the_scanner_sets_the_range_the_sweep_shows_its_progress_and_its_devices(app, artefacts):
    assert app.wait_for("return document.querySelectorAll('.finder-footer-button').length === 2")
    range_button = lambda: app.run("return document.querySelector('.finder-footer-button').innerText.trim()")  # noqa: E731
    assert wait_until(lambda: range_button() == "192.0.2.1 – 192.0.2.2", 10), "the client's own subnet at first"

    app.driver.find_element(By.CSS_SELECTOR, ".finder-footer-button").click()
    assert app.wait_for_labels(["main", "scan"]), "the range button opens the scanner"
    scanner = Scanner(app)
    scanner.enter(*ROUTED_SUBNET)
    scanner.element("scan").click()
    assert app.switch_to("main")
    assert app.wait_for_labels(["main"]), "the scanner closes once the range is accepted"

    # The list refreshes on its own: the sweep's bar takes the search box's place, fills and goes.
    bar = "return document.querySelector('[role=progressbar]') !== null"
    assert app.wait_for(bar, 15), "the sweep shows its progress"
    assert app.run("return document.getElementById('finder-search') === null")
    assert app.wait_for("return document.querySelector('[role=progressbar]') === null", 60), "the bar goes"
    assert app.run("return document.getElementById('finder-search') !== null")

    found = wait_until(lambda: set(ANSWERING) <= set(app.run(ROW_NAMES)), 20)
    assert found, f"the routed devices are listed: {app.run(ROW_NAMES)}"
    assert range_button() == f"{ROUTED_SUBNET[0]} – {ROUTED_SUBNET[1]}"
    app.screenshot(f"{artefacts}/finder-routed-sweep.png")


# 256 addresses behind the router, which drops every query to them: a sweep waits out
# both passes, a few seconds.
SILENT_BLOCK = ("198.18.4.0", "198.18.4.255")
# What must show whole around the table.
AROUND_THE_TABLE = ".finder-header, .finder-toolbar, .finder-footer, .finder-table th"
BAR_SHOWN = "document.querySelector('[role=progressbar]') !== null"


def test_every_language_shows_the_empty_list_and_a_running_sweep(app, artefacts):
    def empty_text():
        return app.run("return document.querySelector('.finder-empty').innerText.replace(/\\s+/g, ' ').trim()")

    for language in LANGUAGES:
        app.driver.get(f"{MAIN_PAGE}?locale={language}")
        assert app.wait_for_page()
        assert app.wait_for("return !!document.querySelector('.finder-empty img')", 15), \
            f"{language}: the empty list shows its picture once the list has settled"
        assert empty_text() == f"{text(language, '_finder.notFound')} 192.0.2.1 – 192.0.2.2"
        assert app.run(CUT_TEXTS, AROUND_THE_TABLE) == [], language
        app.screenshot(f"{artefacts}/finder-empty-{language}.png")

    assert app.invoke("set_scan_range", {"from": SILENT_BLOCK[0], "to": SILENT_BLOCK[1]}) == ("ok", None)
    for language in LANGUAGES:
        app.driver.get(f"{MAIN_PAGE}?locale={language}")
        assert app.wait_for_page()
        refresh = f".finder-toolbar [aria-label='{text(language, 'refresh')}']:not(:disabled)"
        # The sweep of the page before may still run and show here; else a refresh starts one. Both in one
        # step: the button goes disabled the moment a refresh starts on its own.
        start_or_see = (f"if ({BAR_SHOWN}) return true; const refresh = document.querySelector(\"{refresh}\");"
                        " if (refresh) refresh.click(); return false;")
        assert app.wait_for(start_or_see, 15), f"{language}: the sweep shows its progress"
        assert app.wait_for("return Number(document.querySelector('[role=progressbar]').getAttribute('aria-valuenow')) > 0", 15)
        assert empty_text() == text(language, "loading")
        assert app.run(CUT_TEXTS, AROUND_THE_TABLE) == [], language
        app.screenshot(f"{artefacts}/finder-sweep-{language}.png")
