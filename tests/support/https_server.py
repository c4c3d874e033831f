#!/usr/bin/env python3
"""A small HTTPS server on loopback for the HTTP client's tests.

Usage: https_server.py DIR HOST[,HOST...]

Makes a throwaway self-signed certificate for the given host names with
openssl in DIR (cert.pem doubles as the CA bundle the client trusts), listens
on an ephemeral port of 127.0.0.1, prints that port on one line and serves
until its standard input closes (or 300 s pass). Every request is appended to
DIR/requests.log as one JSON line.

Paths (the client only reaches paths under /kiv/):
  /kiv/<anything>/metadata.json  200, a release list, and a cookie
  /kiv/status/<code>             that status
  /kiv/size/<n>                  n bytes with a Content-Length
  /kiv/chunked/<n>               n bytes, chunked, no length given
  /kiv/redirect?to=<url>&code=N  redirect (302 unless N) to <url>
  /kiv/loop                      redirect to itself
  /kiv/stall                     promises 10 bytes, sends 1, then waits
"""

import json
import os
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

LIFETIME = 300
STALL = 20

folder, hosts = sys.argv[1], sys.argv[2].split(",")
cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
log_lock = threading.Lock()


def make_certificate():
    names = ",".join("DNS:" + host for host in hosts)
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=velto-test", "-addext", "subjectAltName=" + names],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        entry = {
            "method": self.command,
            "path": self.path,
            "host": self.headers.get("Host"),
            "cookie": self.headers.get("Cookie"),
            "authorization": self.headers.get("Authorization"),
        }
        with log_lock, open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(json.dumps(entry) + "\n")

    def send(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.record()
        url = urlsplit(self.path)
        parts = url.path.split("/")
        if url.path.endswith("/metadata.json"):
            body = json.dumps({"versions": {"1.2.0": {}, "1.10.0": {}}}).encode()
            return self.send(200, body, [("Content-Type", "application/json"), ("Set-Cookie", "session=1; Path=/"),
                                         ("X-Twice", "a"), ("X-Twice", "b")])
        if url.path.startswith("/kiv/status/"):
            return self.send(int(parts[3]), b"status " + parts[3].encode())
        if url.path.startswith("/kiv/size/"):
            return self.send(200, b"x" * int(parts[3]))
        if url.path.startswith("/kiv/chunked/"):
            return self.chunked(int(parts[3]))
        if url.path == "/kiv/redirect":
            query = parse_qs(url.query)
            return self.send(int(query.get("code", ["302"])[0]), b"", [("Location", query["to"][0])])
        if url.path == "/kiv/loop":
            return self.send(302, b"", [("Location", "/kiv/loop")])
        if url.path == "/kiv/stall":
            return self.stall()
        return self.send(404, b"not found")

    def chunked(self, size):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        left = size
        while left > 0:
            piece = min(left, 16384)
            self.wfile.write(b"%x\r\n" % piece + b"x" * piece + b"\r\n")
            left -= piece
        self.wfile.write(b"0\r\n\r\n")

    def stall(self):
        self.send_response(200)
        self.send_header("Content-Length", "10")
        self.end_headers()
        self.wfile.write(b"x")
        self.wfile.flush()
        time.sleep(STALL)


def main():
    make_certificate()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)

    def stop_when_parent_goes():
        sys.stdin.read()
        server.shutdown()

    threading.Thread(target=stop_when_parent_goes, daemon=True).start()
    threading.Timer(LIFETIME, server.shutdown).start()
    server.serve_forever(poll_interval=0.2)
    os._exit(0)


main()
