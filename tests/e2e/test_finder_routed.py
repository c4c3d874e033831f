"""The device list and a sweep of a routed subnet, in the client namespace of the routed
testbed (tests/netns/routed.sh): 198.51.100.8 and .9 behind the router answer unicast
queries for the service type; nothing on the client's own link does."""

from selenium.webdriver.common.by import By

from test_scanner import ROUTED_SUBNET, Scanner, pytestmark  # noqa: F401
from velto_e2e import wait_until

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
