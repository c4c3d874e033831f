"""The device list's two update checks in the update testbed (tests/netns/update-test.sh):
its download server, under the real download host names, offers a newer application and
lists a platform's firmware releases; a device announced on the client's own link runs
older firmware of that platform."""

import importlib.util
import json
import os
import struct
import sys
import threading

import pytest

from update_bed import VERSION, installed, update_packages  # noqa: F401
from velto_e2e import wait_until

NETNS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "netns")
CLIENT = "203.0.113.1"
DEVICE = "kiv-old"
RELEASES = {"2.4.1": {}, "2.5.0": {}, "latest": {}}

pytestmark = pytest.mark.skipif(not os.environ.get("VFU_UPDATE_ROOT"),
                                reason="runs in the update testbed: tests/netns/update-test.sh")


def _mdns_send():
    location = importlib.util.spec_from_file_location("mdns_send", os.path.join(NETNS, "mdns-send.py"))
    module = importlib.util.module_from_spec(location)
    # It builds its packets with the routed responder's helpers.
    sys.path.insert(0, NETNS)
    location.loader.exec_module(module)
    return module


class Device:
    """A KIV device on the stable channel at firmware 2.4.1 of the platform "kivos",
    announcing itself every second from the client's own address."""

    def __enter__(self):
        m = _mdns_send()
        instance = m.name(f"{DEVICE}.{m.SERVICE}")
        host = m.name(f"{DEVICE}.local")
        txt = m.txt_rdata(["device_id=KIV-OLD", "channel=stable", "platform=kivos", "platform_ver=2.4.1", "model=K1",
                           "lifecycle=ready", "health=healthy", f"if0_ipv4={CLIENT}", "if0_mac=02:00:00:00:00:01",
                           "api_port=8443"])
        answers = [
            m.record(m.name(m.SERVICE), m.TYPES["PTR"], instance, 4500),
            m.record(instance, m.TYPES["TXT"], txt, 4500, 1 | m.FLUSH),
            m.record(instance, m.TYPES["SRV"], struct.pack("!HHH", 0, 0, 443) + host, 120, 1 | m.FLUSH),
            m.record(host, m.TYPES["A"], bytes(int(part) for part in CLIENT.split(".")), 120, 1 | m.FLUSH),
        ]
        packet = struct.pack("!HHHHHH", 0, 0x8400, 0, len(answers), 0, 0) + b"".join(answers)
        self.sock = m.open_socket(CLIENT)
        self.stop = threading.Event()

        def announce():
            while not self.stop.is_set():
                self.sock.sendto(packet, m.GROUP)
                self.stop.wait(1)

        self.thread = threading.Thread(target=announce, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(5)
        self.sock.close()


def publish_releases():
    folder = os.path.join(os.environ["VFU_UPDATE_ROOT"], "kiv", "kivos")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "metadata.json"), "w") as f:
        json.dump({"versions": RELEASES}, f)


def test_a_device_with_older_firmware_shows_the_newer_release(app, artefacts):
    publish_releases()
    with Device():
        hint = "const hint = document.querySelector('.finder-firmware-hint'); return hint && hint.getAttribute('aria-label')"
        assert wait_until(lambda: app.run(hint), 30) == "↑ 2.5.0", app.run(
            "return document.querySelector('.finder-table tbody').innerText")
        row = app.run("return document.querySelector('.finder-firmware-hint').closest('tr').cells[1].innerText.trim()")
        assert row == DEVICE
        app.screenshot(os.path.join(artefacts, "finder-firmware-hint.png"))


@pytest.mark.parametrize("offered,opens", [(VERSION, True), ("1.0.4", False)], ids=["newer", "same"])
def test_the_update_window_opens_at_start_only_for_a_newer_version(launch, update_packages, offered, opens):  # noqa: F811
    update_packages.publish("velto-finder-offered", version=offered)
    app = launch()
    assert app.wait_for_page()
    if opens:
        assert app.wait_for_labels(["main", "update"], 30), app.labels()
        assert app.switch_to("update") and app.wait_for_page()
        assert app.wait_for(f"return document.querySelector('main p').innerText.includes('{offered}')")
        assert app.x_windows("New Version Available")
    else:
        assert not wait_until(lambda: app.labels() != ["main"], 10), app.labels()
        assert app.page_errors() == [], "an up-to-date check says nothing"
