"""The real application's updater, opener and restart, in the update testbed.

Runs inside tests/netns/update-test.sh, which serves VFU_UPDATE_ROOT under the real
stable download host name; skipped anywhere else.

The binary is installed as a copy whose built-in updater key is replaced by a
key made now (as a build with another key setting would carry); the package
on offer is that copy with a trailer, signed with the key made now.
"""

import base64
import hashlib
import json
import os
import subprocess
import time

import pytest

from velto_e2e import MAIN_PAGE, application_env, wait_for_restart, wait_until

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HOST = "stable.download.velto.example"

pytestmark = pytest.mark.skipif("VFU_UPDATE_ROOT" not in os.environ, reason="needs the update testbed")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def publish(root, version, package_name, signature):
    os.makedirs(os.path.join(root, "apps", "finder"), exist_ok=True)
    manifest = {"version": version, "notes": f"https://{HOST}/apps/finder/notes/{version}",
                "pub_date": "2026-12-01T12:00:00Z",
                "platforms": {"linux-x86_64": {"url": f"https://{HOST}/apps/finder/{package_name}", "signature": signature},
                              "linux-aarch64": {"url": f"https://{HOST}/apps/finder/{package_name}", "signature": signature}}}
    path = os.path.join(root, "apps", "finder", "latest.json")
    with open(path + ".tmp", "w") as f:
        json.dump(manifest, f)
    os.replace(path + ".tmp", path)


@pytest.fixture
def installed(velto_binary, home):
    """The test build installed under the private home with the key made now: (path, image)."""
    keys = os.path.join(home, "keys")
    os.makedirs(keys)
    subprocess.run(["minisign", "-G", "-W", "-p", f"{keys}/test.pub", "-s", f"{keys}/test.key"], check=True,
                   stdout=subprocess.DEVNULL, timeout=30)
    with open(f"{keys}/test.pub", "rb") as f:
        test_key = base64.b64encode(f.read())
    with open(os.path.join(ROOT, "native", "config", "build-settings.json")) as f:
        built_in_key = json.load(f)["updater_pubkey"].encode()
    with open(velto_binary, "rb") as f:
        image = f.read()
    assert len(test_key) == len(built_in_key) and built_in_key in image, "the binary carries the built-in updater key"
    image = image.replace(built_in_key, test_key)
    bin_dir = os.path.join(home, ".local", "bin")
    os.makedirs(bin_dir)
    path = os.path.join(bin_dir, "velto-finder")
    with open(path, "wb") as f:
        f.write(image)
    os.chmod(path, 0o755)
    return path, image


@pytest.fixture
def opened(home):
    """The URLs the desktop's default https handler was asked to open, as a function."""
    record = os.path.join(home, "opened.txt")
    recorder = os.path.join(home, "record.sh")
    with open(recorder, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {record}\n")
    os.chmod(recorder, 0o755)
    os.makedirs(f"{home}/data/applications")
    os.makedirs(f"{home}/config")
    with open(f"{home}/data/applications/velto-recorder.desktop", "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={recorder} %u\n"
                "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
    with open(f"{home}/config/mimeapps.list", "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=velto-recorder.desktop\n"
                "x-scheme-handler/http=velto-recorder.desktop\n")

    def lines():
        try:
            with open(record) as f:
                return f.read().splitlines()
        except OSError:
            return []
    return lines


def test_opener_updater_and_restart(launch, xvfb, home, installed, opened):
    path, image = installed
    serve = os.environ["VFU_UPDATE_ROOT"]
    package = image + b"\nvelto-finder 1.0.5 test package\n"
    os.makedirs(os.path.join(serve, "apps", "finder"), exist_ok=True)
    good = os.path.join(serve, "apps", "finder", "velto-finder-1.0.5")
    with open(good, "wb") as f:
        f.write(package)
    subprocess.run(["minisign", "-S", "-s", f"{home}/keys/test.key", "-m", good, "-t", "velto-finder 1.0.5"], check=True,
                   stdout=subprocess.DEVNULL, timeout=30)
    with open(good + ".minisig") as f:
        signature = f.read()
    tampered = bytearray(package)
    tampered[-5] ^= 0x01
    with open(os.path.join(serve, "apps", "finder", "velto-finder-1.0.5-tampered"), "wb") as f:
        f.write(bytes(tampered))

    # No session bus: the opener finds the default handler through the data folders alone.
    env = application_env(xvfb.display, home, extra={"XDG_DATA_DIRS": f"{home}/data:/usr/local/share:/usr/share"})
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
        publish(serve, "1.0.5", package_name, signature)
        return app.invoke("plugin:updater|check")

    bin_dir = os.path.dirname(path)
    before = sha256(path)
    offered = offer("velto-finder-1.0.5-tampered")
    assert offered[0] == "ok" and offered[1]["version"] == "1.0.5" and offered[1]["currentVersion"] == "1.0.4" \
        and offered[1]["body"] == f"https://{HOST}/apps/finder/notes/1.0.5", \
        f"the check offers 1.0.5 from the stable download host {offered}"
    refused = app.invoke("plugin:updater|download_and_install", {"rid": offered[1]["rid"], "onEvent": {"__channel__": 1}})
    assert refused == ("err", "Cannot verify the update: the package does not match its signature")
    assert sha256(path) == before and os.listdir(bin_dir) == ["velto-finder"], \
        "after a refusal the installed file is unchanged and nothing else is there"

    offered = offer("velto-finder-1.0.5")
    assert offered[0] == "ok" and offered[1]
    done = app.invoke("plugin:updater|download_and_install", {"rid": offered[1]["rid"], "onEvent": {"__channel__": 2}})
    assert done == ("ok", None), "the signed package installs"
    assert sha256(path) == hashlib.sha256(package).hexdigest() and os.stat(path).st_mode & 0o777 == 0o755, \
        "the installed file is the package, mode 0755"
    assert os.listdir(bin_dir) == ["velto-finder"], "no staged file is left"

    assert app.pid is not None, "the application's process is found"
    assert app.invoke("plugin:process|restart") == ("ok", None), "the page asks for a restart"
    wait_for_restart(home)
    assert os.path.exists(f"/proc/{app.pid}") and os.stat(f"/proc/{app.pid}/exe").st_ino == os.stat(path).st_ino, \
        "the restarted application runs the installed package"
    assert sha256(f"/proc/{app.pid}/exe") == hashlib.sha256(package).hexdigest(), "its executable is byte for byte the package"
    again = subprocess.run([path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    assert again.returncode == 0, "the restarted application takes later launches"
