#!/usr/bin/env python3
"""A small HTTPS file server for the updater's tests.

Usage: update_server.py --root DIR --cert PEM --key PEM [--address A] [--port N]

Serves the files under DIR. DIR/routes.json, read again for every request,
can give a path other behaviour:
  {"/a": {"location": "https://..."}}   answers 302 with that Location
  {"/b": {"truncate": "file"}}          announces the file's length, sends half, closes
Prints "port N" once it listens; every request path is appended to DIR/../requests.log.
"""

import argparse
import http.server
import json
import os
import socket
import ssl
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def send_body(self, status, body, length=None, headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        with open(os.path.join(self.root, "..", "requests.log"), "a") as log:
            log.write(path + "\n")
        try:
            with open(os.path.join(self.root, "routes.json")) as f:
                route = json.load(f).get(path, {})
        except (OSError, ValueError):
            route = {}
        if "location" in route:
            return self.send_body(302, b"", headers=[("Location", route["location"])])
        name = route.get("truncate", path)
        file = os.path.realpath(os.path.join(self.root, name.lstrip("/")))
        if not file.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(file):
            return self.send_body(404, b"not found\n")
        with open(file, "rb") as f:
            body = f.read()
        if "truncate" in route:
            self.send_body(200, body[: len(body) // 2], length=len(body))
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send_body(200, body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that give up mid-transfer (size limits, refused redirects) are expected.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    Handler.root = os.path.abspath(args.root)
    server = Server((args.address, args.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"port {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
