#!/usr/bin/python3
"""Runs a built benchmark in a bare WebKitGTK 4.1 page (run it under xvfb-run).

Usage: run-webkit.py [BUNDLE]  (default "bench": dist/BUNDLE.js, with dist/BUNDLE.css when there is one)
The bundle is loaded inline, reports into the page title and the run is bounded.
"""

import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

LIMIT_SECONDS = 280


def main():
    bundle = sys.argv[1] if len(sys.argv) > 1 else "bench"
    dist = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dist")
    with open(os.path.join(dist, bundle + ".js")) as f:
        script = f.read().replace("</script", "<\\/script")
    style = ""
    if os.path.exists(os.path.join(dist, bundle + ".css")):
        with open(os.path.join(dist, bundle + ".css")) as f:
            style = f.read().replace("</style", "<\\/style")
    window = Gtk.Window()
    window.set_default_size(800, 600)
    view = WebKit2.WebView()
    window.add(view)
    window.show_all()
    outcome = {}

    def on_title(*_):
        title = view.get_title() or ""
        if title.startswith("bench"):
            outcome["title"] = title
            Gtk.main_quit()

    def on_timeout():
        outcome["title"] = "bench-failed:no result within %d s" % LIMIT_SECONDS
        Gtk.main_quit()
        return False

    view.connect("notify::title", on_title)
    GLib.timeout_add_seconds(LIMIT_SECONDS, on_timeout)
    view.load_html("<!doctype html><html><head><title>run</title><style>%s</style></head><body><script>%s</script></body></html>"
                   % (style, script),
                   "http://bench.invalid/")
    Gtk.main()
    title = outcome["title"]
    if title.startswith("bench-failed:"):
        print(title, file=sys.stderr)
        return 1
    print(json.loads(title[len("bench:"):]))
    print("  engine: WebKitGTK %d.%d.%d" % (WebKit2.get_major_version(), WebKit2.get_minor_version(), WebKit2.get_micro_version()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
