# A routed testbed for unicast sweeps. Source after lib.sh.
#
#   client 192.0.2.1/30 --- 192.0.2.2 router 198.51.100.254/24 --- 198.51.100.1 hosts
#                                            203.0.113.1/24    --- 203.0.113.10 nat (avahi)
#
# hosts accepts whole blocks through local routes and runs our own responder
# (responder.py), which answers from the queried address. The router drops
# some blocks (blackhole: a true timeout), refuses others (ICMP administratively prohibited,
# not rate-limited) and masquerades towards the avahi peer, which answers
# unicast queries only from its own link.
#
# What answers: see netns_routed_responder. The client has no route but to
# these test networks.

NETNS_ROUTED_ANSWERING=198.51.100.8/29
NETNS_ROUTED_SILENT=198.51.100.32/29
NETNS_ROUTED_REFUSED=198.51.100.40/29
NETNS_ROUTED_BENCH_ANSWERING=198.18.0.0/22
NETNS_ROUTED_BENCH_SILENT=198.18.4.0/22
NETNS_ROUTED_NAT_PEER=203.0.113.10

netns_routed_create() {
    local here
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    netns_create client
    netns_create router
    netns_create hosts
    netns_create nat
    netns_link client eth0 router eth0
    netns_link router eth1 hosts eth0
    netns_link router eth2 nat eth0

    netns_exec client ip addr add 192.0.2.1/30 dev eth0
    local net
    for net in 198.51.100.0/24 198.18.0.0/15 203.0.113.0/24; do
        netns_exec client ip route add "$net" via 192.0.2.2
    done
    # Addresses that must never be listed: one on an interface that is up
    # without a link (its peer is down), one /32.
    netns_exec client ip link add down0 type veth peer name down1
    netns_exec client ip link set down0 up
    netns_exec client ip addr add 192.0.2.129/25 dev down0
    netns_exec client ip addr add 198.51.100.77/32 dev eth0

    netns_exec router ip addr add 192.0.2.2/30 dev eth0
    netns_exec router ip addr add 198.51.100.254/24 dev eth1
    netns_exec router ip addr add 203.0.113.1/24 dev eth2
    netns_exec router sysctl -qw net.ipv4.ip_forward=1 net.ipv4.icmp_ratelimit=0 net.ipv4.icmp_msgs_per_sec=100000
    netns_exec router ip route add "$NETNS_ROUTED_ANSWERING" via 198.51.100.1
    netns_exec router ip route add "$NETNS_ROUTED_BENCH_ANSWERING" via 198.51.100.1
    netns_exec router ip route add blackhole "$NETNS_ROUTED_SILENT"
    netns_exec router ip route add blackhole "$NETNS_ROUTED_BENCH_SILENT"
    netns_exec router ip route add prohibit "$NETNS_ROUTED_REFUSED"
    netns_exec router nft -f - <<'NFT'
table ip nat {
    chain postrouting {
        type nat hook postrouting priority srcnat;
        oifname "eth2" masquerade
    }
}
NFT

    netns_exec hosts ip addr add 198.51.100.1/24 dev eth0
    netns_exec hosts ip route add default via 198.51.100.254
    netns_exec hosts ip route add local "$NETNS_ROUTED_ANSWERING" dev lo
    netns_exec hosts ip route add local "$NETNS_ROUTED_BENCH_ANSWERING" dev lo

    netns_exec nat ip addr add "$NETNS_ROUTED_NAT_PEER/24" dev eth0
    netns_exec nat ip route add default via 203.0.113.1
    echo "$NETNS_ROUTED_NAT_PEER" >"$NETNS_DIR/nat/address"

    netns_routed_responder "$here/responder.py"
    netns_peer_service nat "KIV NAT" 443 "api_port=8443" "model=K1"
    netns_avahi_start nat
    netns_avahi_wait nat
}

# Addresses of the answering block and what each sends.
netns_routed_responder() {
    local dir="$NETNS_DIR/hosts"
    netns_exec hosts /usr/bin/python3 "$1" \
        198.51.100.8=answer 198.51.100.9=answer 198.51.100.10=malformed 198.51.100.11=oversized \
        198.51.100.12=huge-txt 198.51.100.13=flood 198.51.100.14=wrong-port 198.51.100.15=other-type \
        --answer-range 198.18.0.0-198.18.3.255 >"$dir/responder.log" 2>&1 &
    NETNS_PIDS+=($!)
    local i
    for ((i = 0; i < 100; i++)); do
        grep -q "responder ready" "$dir/responder.log" && return 0
        sleep 0.05
    done
    echo "responder did not start:" >&2
    cat "$dir/responder.log" >&2
    return 1
}
