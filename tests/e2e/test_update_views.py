"""The about and update windows in the real application, as the user meets them.

The update test runs inside tests/netns/update-test.sh, which serves VFU_UPDATE_ROOT
under the real stable download host name; it is skipped anywhere else.
"""

import os

import pytest

from update_bed import GOOD, NOTES, TAMPERED, VERSION, build_setting, installed, opened, opener_env, sha256  # noqa: F401
from update_bed import update_packages  # noqa: F401
from velto_e2e import wait_for_restart, wait_until

# The update window as read: its text with white space runs as one space, then each
# button's label and whether it takes a click.
UPDATE_STATE = """
    const text = document.querySelector('main p');
    return [text ? text.innerText.replace(/\\s+/g, ' ').trim() : null,
            [...document.querySelectorAll('main button')].map((b) => [b.innerText.trim(), !b.disabled])]"""
OFFERED = [f"VELTO Finder {VERSION} is available. (Release Note)", [["Update Now", True], ["Close", True]]]


def open_child(app, helper, label):
    """Opens a child window from the main window's page and makes its page the current one."""
    assert app.switch_to("main")
    assert app.shell(helper) == ("ok", None)
    assert app.switch_to(label), f"the {label} window opens: {app.labels()}"
    assert app.wait_for_page()


def test_about_window_links_reach_the_default_handler(launch, xvfb, home, opened, artefacts):
    privacy = build_setting("about_links", "privacy_policy")
    app = launch(env=opener_env(xvfb, home))
    assert app.wait_for_page()
    open_child(app, "openAboutWindow", "about")
    assert app.wait_for("return document.querySelector('h1 + p').innerText.trim() === 'Version 1.0.4'")
    app.screenshot(os.path.join(artefacts, "about-window.png"))

    app.driver.find_element("css selector", f"a[href='{privacy}']").click()
    assert wait_until(lambda: opened() == [privacy], 10), f"the privacy link reaches the default handler {opened()}"
    assert app.run("return location.hash") == "#/about", "the about window keeps its page"
    assert app.page_errors() == []


@pytest.mark.skipif("VFU_UPDATE_ROOT" not in os.environ, reason="needs the update testbed")
def test_update_now_refuses_a_tampered_package_then_installs_and_restarts(launch, xvfb, home, installed, update_packages,
                                                                          opened, artefacts):
    path, _ = installed
    app = launch(env=opener_env(xvfb, home), binary=path)
    assert app.wait_for_page(60), "the installed copy runs"

    update_packages.publish(TAMPERED)
    open_child(app, "checkForUpdates", "update")
    assert wait_until(lambda: app.run(UPDATE_STATE) == OFFERED, 15), app.run(UPDATE_STATE)
    assert app.x_windows("New Version Available"), "the window carries the title of an offered version"
    app.screenshot(os.path.join(artefacts, "update-window.png"))
    app.driver.find_element("css selector", "main p a").click()
    assert wait_until(lambda: opened() == [NOTES], 10), f"the release-note link reaches the default handler {opened()}"

    before = sha256(path)
    app.driver.find_element("css selector", "main button.a-primary-button").click()
    assert app.wait_for("return window.__VELTO_TEST__.errors.length > 0", 60), "Update Now ends"
    assert app.page_errors() == ["Update failed: Cannot verify the update: the package does not match its signature"]
    assert wait_until(lambda: app.run(UPDATE_STATE) == OFFERED, 15), f"the button reads Update Now again {app.run(UPDATE_STATE)}"
    assert sha256(path) == before and os.listdir(os.path.dirname(path)) == ["velto-finder"], \
        "nothing is installed and nothing is left beside the executable"

    update_packages.publish(GOOD)
    app.driver.find_element("css selector", "main button.a-primary-button").click()
    assert wait_for_restart(home), "the application restarts"
    assert sha256(path) == update_packages.sha256(), "Update Now installed the signed package"
    assert os.path.exists(f"/proc/{app.pid}") and os.stat(f"/proc/{app.pid}/exe").st_ino == os.stat(path).st_ino \
        and sha256(f"/proc/{app.pid}/exe") == update_packages.sha256(), "the application runs the installed package"
