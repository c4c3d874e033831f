#!/usr/bin/python3
"""Multicast DNS traffic of other hosts on the LAN testbed, from port 5353.

    mdns-send.py FROM ask NAME TYPE
        one query (multicast answers wanted), as a host looking NAME up
    mdns-send.py FROM flood COUNT RATE SECONDS
        announcements of COUNT services of its own (each a whole service:
        pointer, TXT, SRV and address), RATE packets per second for SECONDS,
        cycling through them; prints how many it sent
    mdns-send.py FROM spread FIRST COUNT PER RATE SECONDS
        the same from COUNT addresses of its own, FIRST and those after it
        (already on the interface), PER services each, RATE packets per
        second in all

FROM is the namespace's own IPv4 address, on the interface to send from. Only
ever run inside a namespace of tests/netns.
"""

import socket
import struct
import sys
import time

from responder import SERVICE, name, record, txt_rdata

GROUP = ("224.0.0.251", 5353)
TYPES = {"A": 1, "PTR": 12, "TXT": 16, "AAAA": 28, "SRV": 33, "ANY": 255}
FLUSH = 0x8000


def open_socket(address, bind_to="0.0.0.0"):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
    sock.bind((bind_to, 5353))
    return sock


def announcement(index, address, label="flood-%d"):
    instance = name((label + ".%s") % (index, SERVICE))
    host = name((label + ".local") % index)
    txt = txt_rdata(["api_port=8443", "model=F1", "seq=%d" % index])
    answers = [
        record(name(SERVICE), TYPES["PTR"], instance, 4500),
        record(instance, TYPES["TXT"], txt, 4500, 1 | FLUSH),
        record(instance, TYPES["SRV"], struct.pack("!HHH", 0, 0, 443) + host, 120, 1 | FLUSH),
        record(host, TYPES["A"], socket.inet_aton(address), 120, 1 | FLUSH),
    ]
    return struct.pack("!HHHHHH", 0, 0x8400, 0, len(answers), 0, 0) + b"".join(answers)


def ask(sock, text, rtype):
    question = name(text) + struct.pack("!HH", TYPES[rtype], 1)
    sock.sendto(struct.pack("!HHHHHH", 0, 0, 1, 0, 0, 0) + question, GROUP)


def flood(sock, address, count, rate, seconds):
    send_all([(sock, announcement(i, address)) for i in range(count)], rate, seconds)


def spread(first, count, per, rate, seconds):
    start = struct.unpack("!I", socket.inet_aton(first))[0]
    addresses = [socket.inet_ntoa(struct.pack("!I", start + a)) for a in range(count)]
    sockets = [open_socket(address, bind_to=address) for address in addresses]
    # The addresses take turns, each cycling through its own services.
    packets = [(sockets[a], announcement(i, addresses[a], "spread-%d-%%d" % a))
               for i in range(per) for a in range(count)]
    send_all(packets, rate, seconds)


def send_all(packets, rate, seconds):
    count = len(packets)
    sent = 0
    start = time.monotonic()
    told = 0
    print("flooding", flush=True)
    while True:
        elapsed = time.monotonic() - start
        if elapsed >= seconds:
            break
        due = min(int(elapsed * rate) + 1, int(seconds * rate))
        while sent < due:
            sock, packet = packets[sent % count]
            sock.sendto(packet, GROUP)
            sent += 1
        if int(elapsed) > told:
            told = int(elapsed)
            print("sent %d packets in %d s" % (sent, told), flush=True)
        time.sleep(0.002)
    print("sent %d packets in %.1f s" % (sent, time.monotonic() - start), flush=True)
    print("done", flush=True)


def main(argv):
    address, command = argv[0], argv[1]
    sock = open_socket(address)
    if command == "ask":
        ask(sock, argv[2], argv[3])
    elif command == "flood":
        flood(sock, address, int(argv[2]), int(argv[3]), float(argv[4]))
    elif command == "spread":
        spread(argv[2], int(argv[3]), int(argv[4]), int(argv[5]), float(argv[6]))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv[1:])
