#!/usr/bin/python3
"""A unicast mDNS responder for routed-sweep tests.

Answers PTR queries for _kiv._tcp.local sent to UDP port 5353 of any address
this namespace accepts (local routes included), from that very address, so
that a querier's connected socket takes the reply. What each address sends is
chosen on the command line:

    responder.py [--port N] ADDRESS=KIND ... [--answer-range FIRST-LAST]

KIND: answer, malformed, oversized, huge-txt, flood, wrong-port, other-type.
Addresses not named stay silent (the query is read and dropped).
"""

import ipaddress
import socket
import struct
import sys

IP_PKTINFO = 8
SERVICE = "_kiv._tcp.local"


def name(text):
    out = b""
    for label in text.split("."):
        raw = label.encode()
        out += bytes([len(raw)]) + raw
    return out + b"\0"


def record(owner, rtype, rdata, ttl=120, rclass=1):
    return owner + struct.pack("!HHIH", rtype, rclass, ttl, len(rdata)) + rdata


def txt_rdata(entries):
    out = b""
    for entry in entries:
        raw = entry.encode() if isinstance(entry, str) else entry
        out += bytes([len(raw)]) + raw
    return out


def reply(query_id, instance, address, entries, service=SERVICE):
    full = name(instance.replace(".", "-") + "." + SERVICE)
    host = "host-" + address.replace(".", "-") + ".local"
    srv = struct.pack("!HHH", 0, 0, 443) + name(host)
    answers = [
        record(name(service), 12, full),
        record(full, 16, txt_rdata(entries)),
        record(full, 33, srv),
    ]
    header = struct.pack("!HHHHHH", query_id, 0x8400, 0, len(answers), 0, 0)
    return header + b"".join(answers)


def standard_entries(address):
    return ["api_port=8443", "model=K1", "if0_ipv4=" + address]


def replies_for(kind, query_id, address):
    label = "kiv-" + address.replace(".", "-")
    if kind == "answer":
        return [reply(query_id, label, address, standard_entries(address))]
    if kind == "malformed":
        return [b"\x12\x34\x84\x00\x00\x01\x00\x05garbage"]
    if kind == "oversized":
        # Cut to 4096 bytes by the receiver, it no longer decodes.
        return [reply(query_id, label, address, ["k%03d=%s" % (i, "x" * 200) for i in range(30)])]
    if kind == "huge-txt":
        return [reply(query_id, label, address, ["k%03d=%s" % (i, "y" * 50) for i in range(60)])]
    if kind == "flood":
        first = reply(query_id, label + "-first", address, standard_entries(address))
        rest = [reply(query_id, label + "-%d" % i, address, standard_entries(address)) for i in range(200)]
        return [first] + rest
    if kind == "other-type":
        return [reply(query_id, label, address, standard_entries(address), service="_other._tcp.local")]
    return []


def main(argv):
    port = 5353
    plan = {}
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--port":
            port = int(args.pop(0))
        elif arg == "--answer-range":
            first, last = (int(ipaddress.IPv4Address(a)) for a in args.pop(0).split("-"))
            for number in range(first, last + 1):
                plan[str(ipaddress.IPv4Address(number))] = "answer"
        else:
            address, kind = arg.split("=")
            plan[address] = kind

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    sock.bind(("0.0.0.0", port))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.setsockopt(socket.IPPROTO_IP, socket.IP_FREEBIND if hasattr(socket, "IP_FREEBIND") else 15, 1)
    other.bind(("0.0.0.0", port + 1))
    print("responder ready", flush=True)

    while True:
        data, ancillary, _, peer = sock.recvmsg(2048, socket.CMSG_SPACE(12))
        destination = None
        for level, kind, payload in ancillary:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO:
                destination = socket.inet_ntoa(payload[8:12])
        if destination is None or len(data) < 12:
            continue
        query_id = struct.unpack("!H", data[:2])[0]
        behaviour = plan.get(destination)
        if behaviour is None:
            continue
        info = struct.pack("!I4s4s", 0, socket.inet_aton(destination), b"\0" * 4)
        pktinfo = [(socket.IPPROTO_IP, IP_PKTINFO, info)]
        if behaviour == "wrong-port":
            other.sendmsg([reply(query_id, "wrong", destination, [])], pktinfo, 0, peer)
            continue
        for datagram in replies_for(behaviour, query_id, destination):
            sock.sendmsg([datagram], pktinfo, 0, peer)


if __name__ == "__main__":
    main(sys.argv[1:])
