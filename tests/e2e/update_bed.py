"""The application's side of the update testbed (tests/netns/update-test.sh), shared by its suites.

Fixtures (import them into a test module):
- `installed`: the test build installed under the private home as a copy whose built-in
  updater key is replaced by a key made now (as a build with another key setting would
  carry): (path, image).
- `update_packages`: the package on offer, that copy with a trailer signed with the key
  made now, and a copy of it with one flipped byte, both served from VFU_UPDATE_ROOT
  (`UpdatePackages`).
- `opened`: the URLs the desktop's default https handler was asked to open, as a function.

`opener_env` is the environment an installed copy runs with: no session bus, so the
opener finds the recording handler through the data folders alone.
"""

import base64
import hashlib
import json
import os
import subprocess

import pytest

from velto_e2e import application_env

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HOST = "stable.download.velto.example"
VERSION = "1.0.5"
NOTES = f"https://{HOST}/apps/finder/notes/{VERSION}"
GOOD = f"velto-finder-{VERSION}"
TAMPERED = f"velto-finder-{VERSION}-tampered"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def build_setting(*keys):
    with open(os.path.join(ROOT, "native", "config", "build-settings.json")) as f:
        value = json.load(f)
    for key in keys:
        value = value[key]
    return value


def opener_env(xvfb, home):
    return application_env(xvfb.display, home, extra={"XDG_DATA_DIRS": f"{home}/data:/usr/local/share:/usr/share"})


@pytest.fixture
def installed(velto_binary, home):
    keys = os.path.join(home, "keys")
    os.makedirs(keys)
    built_in_key = build_setting("updater_pubkey").encode()
    # minisign writes the key id in its comment without leading zeros, so one key in sixteen comes out
    # shorter than the built-in one and cannot take its place in the binary: make another.
    for _ in range(20):
        subprocess.run(["minisign", "-G", "-f", "-W", "-p", f"{keys}/test.pub", "-s", f"{keys}/test.key"],
                       check=True, stdout=subprocess.DEVNULL, timeout=30)
        with open(f"{keys}/test.pub", "rb") as f:
            test_key = base64.b64encode(f.read())
        if len(test_key) == len(built_in_key):
            break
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


class UpdatePackages:
    def __init__(self, serve, package, signature):
        self.serve, self.package, self.signature = serve, package, signature

    def sha256(self):
        return hashlib.sha256(self.package).hexdigest()

    def publish(self, package_name, version=VERSION):
        """Offers `version` as the file `package_name`, with the signature of the good package."""
        entry = {"url": f"https://{HOST}/apps/finder/{package_name}", "signature": self.signature}
        manifest = {"version": version, "notes": f"https://{HOST}/apps/finder/notes/{version}",
                    "pub_date": "2026-12-01T12:00:00Z", "platforms": {"linux-x86_64": entry, "linux-aarch64": entry}}
        path = os.path.join(self.serve, "apps", "finder", "latest.json")
        with open(path + ".tmp", "w") as f:
            json.dump(manifest, f)
        os.replace(path + ".tmp", path)


@pytest.fixture
def update_packages(installed, home):
    serve = os.environ["VFU_UPDATE_ROOT"]
    package = installed[1] + f"\nvelto-finder {VERSION} test package\n".encode()
    folder = os.path.join(serve, "apps", "finder")
    os.makedirs(folder, exist_ok=True)
    good = os.path.join(folder, GOOD)
    with open(good, "wb") as f:
        f.write(package)
    subprocess.run(["minisign", "-S", "-s", f"{home}/keys/test.key", "-m", good, "-t", f"velto-finder {VERSION}"],
                   check=True, stdout=subprocess.DEVNULL, timeout=30)
    with open(good + ".minisig") as f:
        signature = f.read()
    tampered = bytearray(package)
    tampered[-5] ^= 0x01
    with open(os.path.join(folder, TAMPERED), "wb") as f:
        f.write(bytes(tampered))
    return UpdatePackages(serve, package, signature)


@pytest.fixture
def opened(home):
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
