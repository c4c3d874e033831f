"""Fixtures for end-to-end suites of the real application.

Options (or environment variables): --velto-binary / VELTO_E2E_BINARY, the test build
of the application; --velto-artefacts / VELTO_E2E_ARTEFACTS, where screenshots and
logs go (build/e2e-artifacts by default).

Fixtures:
- `velto_binary`, `artefacts` (session): the two paths above.
- `xvfb` (session): a private X server (`.display`).
- `session_bus` (session): a private D-Bus session bus (`.address`), where the tray lives.
- `home` (test): a private, empty home folder for one test's application.
- `app_env` (test): the environment an application of this test runs with.
- `launch` (test): starts the application; `launch(env=None, args=(), binary=None)` returns
  an `Application` (velto_e2e.py), ended after the test. Call it again for a second run;
  `binary` runs another copy (an installed one).
- `app` (test): one application already showing its mounted main window.
- `tray` (test): the session bus's tray icons (`Tray`).
"""

import os
import re
import shutil
import tempfile

import pytest

from velto_e2e import Application, SessionBus, Tray, Xvfb, application_env

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))


def pytest_addoption(parser):
    parser.addoption("--velto-binary", default=os.environ.get("VELTO_E2E_BINARY"),
                     help="the application's test build (velto-finder-e2e)")
    parser.addoption("--velto-artefacts", default=os.environ.get("VELTO_E2E_ARTEFACTS",
                                                                 os.path.join(ROOT, "build", "e2e-artifacts")),
                     help="folder for screenshots and logs")


@pytest.fixture(scope="session")
def velto_binary(request):
    binary = request.config.getoption("--velto-binary")
    if not binary or not os.access(binary, os.X_OK):
        pytest.exit(f"no application test build at {binary!r} (--velto-binary)", returncode=2)
    return os.path.abspath(binary)


@pytest.fixture(scope="session")
def artefacts(request):
    folder = os.path.abspath(request.config.getoption("--velto-artefacts"))
    os.makedirs(folder, exist_ok=True)
    return folder


@pytest.fixture(scope="session")
def xvfb():
    with Xvfb() as server:
        yield server


@pytest.fixture(scope="session")
def session_bus():
    with SessionBus() as bus:
        yield bus


@pytest.fixture
def home():
    folder = tempfile.mkdtemp(prefix="velto-e2e-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def app_env(xvfb, session_bus, home):
    return application_env(xvfb.display, home, session_bus.address)


def _test_name(request):
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.name)


@pytest.fixture
def launch(request, velto_binary, app_env, artefacts):
    started = []

    def start(env=None, args=(), binary=None):
        log = os.path.join(artefacts, f"{_test_name(request)}-{len(started) + 1}.log")
        application = Application(binary or velto_binary, env or app_env, log, args)
        started.append(application)
        return application

    yield start
    for application in reversed(started):
        application.quit()


@pytest.fixture
def app(launch):
    application = launch()
    assert application.wait_for_page(), "the main window's page did not mount"
    return application


@pytest.fixture
def tray(session_bus):
    return Tray(session_bus.address)
