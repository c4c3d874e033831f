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
    mdns-send.py FROM fresh FIRST COUNT RATE
        one announcement each from COUNT addresses (FIRST on, as above), a
        service of its own for each, RATE new addresses per second
    mdns-send.py FROM churn FIRST COUNT RATE SECONDS
        pointers to ever new names that never resolve, one a packet, from
        COUNT addresses (FIRST on) in turn, RATE packets per second
    mdns-send.py FROM device LABEL TTL SECONDS
        a device that announces its service (service and address records
        living TTL seconds) and answers every query for it, 20-120 ms later
        as responders do, for SECONDS; prints how many questions for its
        service record it answered

FROM is the namespace's own IPv4 address, on the interface to send from. Only
ever run inside a namespace of tests/netns.
"""

import random
import resource
import select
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


def service_records(label, address, ttl=120):
    instance = name("%s.%s" % (label, SERVICE))
    host = name("%s.local" % label)
    txt = txt_rdata(["api_port=8443", "model=F1"])
    return {
        "PTR": record(name(SERVICE), TYPES["PTR"], instance, 4500),
        "TXT": record(instance, TYPES["TXT"], txt, 4500, 1 | FLUSH),
        "SRV": record(instance, TYPES["SRV"], struct.pack("!HHH", 0, 0, 443) + host, ttl, 1 | FLUSH),
        "A": record(host, TYPES["A"], socket.inet_aton(address), ttl, 1 | FLUSH),
    }


def message(answers):
    return struct.pack("!HHHHHH", 0, 0x8400, 0, len(answers), 0, 0) + b"".join(answers)


def announcement(index, address, label="flood-%d"):
    records = service_records(label % index, address)
    return message([records[kind] for kind in ("PTR", "TXT", "SRV", "A")])


def ask(sock, text, rtype):
    question = name(text) + struct.pack("!HH", TYPES[rtype], 1)
    sock.sendto(struct.pack("!HHHHHH", 0, 0, 1, 0, 0, 0) + question, GROUP)


def flood(sock, address, count, rate, seconds):
    send_all([(sock, announcement(i, address)) for i in range(count)], rate, seconds)


def own_addresses(first, count):
    start = struct.unpack("!I", socket.inet_aton(first))[0]
    addresses = [socket.inet_ntoa(struct.pack("!I", start + a)) for a in range(count)]
    # A socket for each.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return addresses, [open_socket(address, bind_to=address) for address in addresses]


def spread(first, count, per, rate, seconds):
    addresses, sockets = own_addresses(first, count)
    # The addresses take turns, each cycling through its own services.
    # Names of their own: spreads from other addresses do not meet.
    label = "spread-%s-%d-%%d"
    packets = [(sockets[a], announcement(i, addresses[a], label % (first.replace(".", "-"), a)))
               for i in range(per) for a in range(count)]
    send_all(packets, rate, seconds)


def fresh(first, count, rate):
    addresses, sockets = own_addresses(first, count)
    packets = [(sockets[a], announcement(a, addresses[a], "fresh-%s-%%d" % first.replace(".", "-")))
               for a in range(count)]
    send_all(packets, rate, count / rate)


def churn(first, count, rate, seconds):
    addresses, sockets = own_addresses(first, count)
    prefix = "churn-%s-%%d.%s" % (first.replace(".", "-"), SERVICE)
    packets = (
        (sockets[n % count], message([record(name(SERVICE), TYPES["PTR"], name(prefix % n), 4500)]))
        for n in range(int(rate * seconds)))
    send_all(packets, rate, seconds)


def read_name(data, offset):
    """The name at offset as lower-case text, and the offset after it."""
    labels = []
    end = None
    for _ in range(128):
        length = data[offset]
        if length & 0xC0 == 0xC0:
            if end is None:
                end = offset + 2
            offset = ((length & 0x3F) << 8) | data[offset + 1]
            continue
        if length == 0:
            return ".".join(labels).lower(), end if end is not None else offset + 1
        labels.append(data[offset + 1:offset + 1 + length].decode(errors="replace"))
        offset += 1 + length
    raise ValueError("name too long")


def parse_query(data):
    """The questions (name, type) of a query and the PTR targets it knows."""
    _, flags, qdcount, ancount, _, _ = struct.unpack("!HHHHHH", data[:12])
    if flags & 0x8000:
        return [], set()
    offset = 12
    questions = []
    for _ in range(qdcount):
        text, offset = read_name(data, offset)
        rtype = struct.unpack("!H", data[offset:offset + 2])[0]
        questions.append((text, rtype))
        offset += 4
    known = set()
    for _ in range(ancount):
        owner, offset = read_name(data, offset)
        rtype, _, _, length = struct.unpack("!HHIH", data[offset:offset + 10])
        offset += 10
        if rtype == TYPES["PTR"]:
            known.add(read_name(data, offset)[0])
        offset += length
    return questions, known


def device(address, label, ttl, seconds):
    sock = open_socket(address)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton(GROUP[0]) + socket.inet_aton(address))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
    records = service_records(label, address, ttl)
    instance = ("%s.%s" % (label, SERVICE)).lower()
    host = ("%s.local" % label).lower()
    whole = message([records[kind] for kind in ("PTR", "TXT", "SRV", "A")])
    # Announced three times, a second apart and then two (RFC 6762 8.3).
    announce_at = [time.monotonic() + delay for delay in (0, 1, 3)]
    due = []
    answered = 0
    end = time.monotonic() + seconds
    print("announcing", flush=True)
    while time.monotonic() < end:
        now = time.monotonic()
        while announce_at and announce_at[0] <= now:
            announce_at.pop(0)
            sock.sendto(whole, GROUP)
        for at, packet in [entry for entry in due if entry[0] <= now]:
            sock.sendto(packet, GROUP)
        due = [entry for entry in due if entry[0] > now]
        if not select.select([sock], [], [], 0.005)[0]:
            continue
        data, _ = sock.recvfrom(9000)
        try:
            questions, known = parse_query(data)
        except (ValueError, IndexError, struct.error):
            continue
        answers = []
        for text, rtype in questions:
            if text == SERVICE.lower() and rtype in (TYPES["PTR"], TYPES["ANY"]) and instance not in known:
                answers = [records[kind] for kind in ("PTR", "TXT", "SRV", "A")]
                break
            for kind, owner in (("SRV", instance), ("TXT", instance), ("A", host)):
                if text == owner and rtype in (TYPES[kind], TYPES["ANY"]) and records[kind] not in answers:
                    answers.append(records[kind])
                    if kind == "SRV":
                        answered += 1
                        print("answered %d service queries" % answered, flush=True)
        if answers:
            due.append((time.monotonic() + random.uniform(0.020, 0.120), message(answers)))
    print("done", flush=True)


def send_all(packets, rate, seconds):
    """Sends packets (a list to cycle through, or an iterator) at rate."""
    cycle = isinstance(packets, list)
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
            sock, packet = packets[sent % len(packets)] if cycle else next(packets)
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
    elif command == "fresh":
        fresh(argv[2], int(argv[3]), float(argv[4]))
    elif command == "churn":
        churn(argv[2], int(argv[3]), int(argv[4]), float(argv[5]))
    elif command == "device":
        device(address, argv[2], int(argv[3]), float(argv[4]))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv[1:])
