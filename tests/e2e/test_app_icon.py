"""The application's icon where the desktop shows it: the window icon list that window
managers read, and the tray icon's file that tray hosts read."""

import os
import re
import stat
import struct
import time

from velto_e2e import wait_until

WINDOW_ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]


def png_size(path):
    """(width, height) from a PNG file's header; None for anything else."""
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def window_icon_sizes(app, window):
    """The (width, height) of each picture in a window's _NET_WM_ICON, in order."""
    out = app.x_property(window, "_NET_WM_ICON")
    return [(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out)]


def has_the_logo_sizes(sizes):
    """Every size of the list up to 128, in order. GDK leaves out the pictures that would
    make the property longer than the X server takes in one request (256 on some servers)."""
    expected = [(s, s) for s in WINDOW_ICON_SIZES]
    return len(sizes) >= WINDOW_ICON_SIZES.index(128) + 1 and sizes == expected[:len(sizes)]


def test_windows_carry_the_logo_at_every_size(app):
    main = wait_until(lambda: app.x_windows("VELTO Finder"), 10)
    assert main, "the main window is on screen"
    sizes = window_icon_sizes(app, main[0])
    assert has_the_logo_sizes(sizes), sizes
    assert app.shell("openAboutWindow") == ("ok", None)
    about = wait_until(lambda: app.x_windows("About VELTO Finder"), 10)
    assert about and window_icon_sizes(app, about[0]) == sizes


def test_the_icon_keeps_every_size_when_the_tray_brings_the_window_back(app, tray):
    main = wait_until(lambda: app.x_windows("VELTO Finder"), 10)
    assert main
    assert app.shell("closeCurrentWindow") == ("ok", None)
    assert wait_until(lambda: app.invoke("plugin:window|is_visible") == ("ok", False), 5)
    icons = wait_until(tray.icons, 10)
    assert icons
    tray.click(icons[0], "Show")
    assert wait_until(lambda: app.invoke("plugin:window|is_visible") == ("ok", True), 5)
    # Showing puts the application's icon back a moment later (200 ms); let that pass.
    time.sleep(1)
    sizes = window_icon_sizes(app, main[0])
    assert has_the_logo_sizes(sizes), sizes


def test_tray_shows_the_logo_from_a_private_folder(app, tray, home):
    assert app.run_async("window.__VELTO_TEST__.settled.then(() => done(true))")
    icons = wait_until(tray.icons, 10)
    assert icons and len(icons) == 1
    props = icons[0][2]
    folder = os.path.join(home, "run", "com.velto.finder")
    assert (props["IconName"], props["IconThemePath"]) == ("com.velto.finder-tray", folder)
    picture = os.path.join(folder, "com.velto.finder-tray.png")
    assert png_size(picture) == (64, 64)
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(picture).st_mode) == 0o600
    assert os.listdir(folder) == ["com.velto.finder-tray.png"]
