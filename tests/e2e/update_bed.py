"""The client side of the update testbed (tests/netns/update-test.sh).

The test build is installed as a copy whose built-in updater key is replaced by
a key made now (as a build with another key setting would carry); the package
on offer is that copy with a trailer, signed with the key made now, beside a
copy of it with one flipped byte. Web addresses go to a recording default
handler (a desktop entry and mimeapps.list in the private XDG folders).
"""

import base64
import hashlib
import json
import os
import subprocess

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HOST = "stable.download.velto.example"
VERSION = "1.0.5"
GOOD = f"velto-finder-{VERSION}"
TAMPERED = f"velto-finder-{VERSION}-tampered"
NOTES = f"https://{HOST}/apps/finder/notes/{VERSION}"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def build_setting(*keys):
    with open(os.path.join(ROOT, "native", "config", "build-settings.json")) as f:
        value = json.load(f)
    for key in keys:
        value = value[key]
    return value


class UpdateBed:
    def __init__(self, binary, home, serve):
        self.home, self.serve = home, serve
        keys = os.path.join(home, "keys")
        os.makedirs(keys)
        self.secret_key = f"{keys}/test.key"
        subprocess.run(["minisign", "-G", "-W", "-p", f"{keys}/test.pub", "-s", self.secret_key], check=True,
                       stdout=subprocess.DEVNULL)
        with open(f"{keys}/test.pub", "rb") as f:
            test_key = base64.b64encode(f.read())
        built_in_key = build_setting("updater_pubkey").encode()
        with open(binary, "rb") as f:
            image = f.read()
        self.carries_key = len(test_key) == len(built_in_key) and built_in_key in image
        image = image.replace(built_in_key, test_key)

        self.bin_dir = os.path.join(home, ".local", "bin")
        os.makedirs(self.bin_dir)
        self.installed = os.path.join(self.bin_dir, "velto-finder")
        with open(self.installed, "wb") as f:
            f.write(image)
        os.chmod(self.installed, 0o755)

        self.package = image + f"\nvelto-finder {VERSION} test package\n".encode()
        folder = os.path.join(serve, "apps", "finder")
        os.makedirs(folder, exist_ok=True)
        good = os.path.join(folder, GOOD)
        with open(good, "wb") as f:
            f.write(self.package)
        subprocess.run(["minisign", "-S", "-s", self.secret_key, "-m", good, "-t", f"velto-finder {VERSION}"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(good + ".minisig") as f:
            self.signature = f.read()
        tampered = bytearray(self.package)
        tampered[-5] ^= 0x01
        with open(os.path.join(folder, TAMPERED), "wb") as f:
            f.write(bytes(tampered))

        self.record = os.path.join(home, "opened.txt")
        recorder = os.path.join(home, "record.sh")
        with open(recorder, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {self.record}\n")
        os.chmod(recorder, 0o755)
        os.makedirs(f"{home}/data/applications")
        os.makedirs(f"{home}/config")
        with open(f"{home}/data/applications/velto-recorder.desktop", "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={recorder} %u\n"
                    "MimeType=x-scheme-handler/https;x-scheme-handler/http;\n")
        with open(f"{home}/config/mimeapps.list", "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=velto-recorder.desktop\n"
                    "x-scheme-handler/http=velto-recorder.desktop\n")
        os.makedirs(f"{home}/run", mode=0o700)

    def env(self, display):
        env = dict(os.environ, DISPLAY=display, HOME=self.home, XDG_DATA_HOME=f"{self.home}/data",
                   XDG_DATA_DIRS=f"{self.home}/data:/usr/local/share:/usr/share", XDG_STATE_HOME=f"{self.home}/state",
                   XDG_CONFIG_HOME=f"{self.home}/config", XDG_CACHE_HOME=f"{self.home}/cache",
                   XDG_RUNTIME_DIR=f"{self.home}/run")
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return env

    def publish(self, package_name):
        """Offers VERSION with the package `package_name` and the good package's signature."""
        entry = {"url": f"https://{HOST}/apps/finder/{package_name}", "signature": self.signature}
        manifest = {"version": VERSION, "notes": NOTES, "pub_date": "2026-12-01T12:00:00Z",
                    "platforms": {"linux-x86_64": entry, "linux-aarch64": entry}}
        path = os.path.join(self.serve, "apps", "finder", "latest.json")
        with open(path + ".tmp", "w") as f:
            json.dump(manifest, f)
        os.replace(path + ".tmp", path)

    def opened(self):
        """The addresses the default handler received, in order."""
        try:
            with open(self.record) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def package_sha256(self):
        return hashlib.sha256(self.package).hexdigest()
