# The LAN of the discovery tests: three KIV-like peers next to the client.
# Source after lib.sh. netns_lan_peers writes what a browse must find to
# $NETNS_DIR/expected, one peer a line, fields separated by tabs:
#   instance, IPv4 address, API port, then each TXT entry as normalised.

NETNS_LAN_HOSTS=(d1 d2 d3)

netns_mac() {
    netns_exec "$1" cat /sys/class/net/eth0/address
}

# The entries every peer announces as they are, and as a browse must store them.
netns_lan_common() {
    local host=$1 health=$2
    printf '%s\n' "device_id=KIV-$host-0001" "model=K1" "platform=kivos" "platform_ver=2.4.1" \
        "channel=stable" "lifecycle=production" "health=$health" \
        "if0_ipv4=$(cat "$NETNS_DIR/$host/address")" "if0_mac=$(netns_mac "$host")"
}

# netns_lan_txt HOST HEALTH: the TXT entries that HOST announces.
netns_lan_txt() {
    netns_lan_common "$1" "$2"
    case $1 in
    d1) printf '%s\n' "api_port=8443" " Odd Key =  spaced  " ;;
    d2) printf '%s\n' "api_port=+08080" "Caps=Yes" "flag" ;;
    d3) printf '%s\n' "na$(printf '\xc3\xaf')ve=dropped" ;;
    d4 | d[6-9] | d10) printf '%s\n' "api_port=8443" ;;
    esac
}

netns_lan_expected_txt() {
    netns_lan_common "$1" "$2"
    case $1 in
    d1) printf '%s\n' "api_port=8443" "odd key=spaced" ;;
    d2) printf '%s\n' "api_port=+08080" "caps=Yes" "flag=" ;;
    d4 | d[6-9] | d10) printf '%s\n' "api_port=8443" ;;
    esac
}

netns_lan_instance() {
    case $1 in
    d1) echo "KIV Lab 1" ;;
    d2) echo "kiv-d2" ;;
    d3) echo "B$(printf '\xc3\xbc')ro 3" ;;
    d4) echo "KIV late 4" ;;
    d[6-9] | d10) echo "KIV newcomer ${1#d}" ;;
    esac
}

netns_lan_port() {
    case $1 in
    d1) echo 8443 ;;
    d2) echo 8080 ;;
    d3) echo 49502 ;;
    d4 | d[6-9] | d10) echo 8443 ;;
    esac
}

# netns_lan_announce HOST HEALTH: (re)writes HOST's service file.
netns_lan_announce() {
    local host=$1 health=$2
    local entries=()
    mapfile -t entries < <(netns_lan_txt "$host" "$health")
    netns_peer_service "$host" "$(netns_lan_instance "$host")" 443 "${entries[@]}"
}

netns_lan_expect() {
    local host=$1 health=$2 line
    line="$(netns_lan_instance "$host")"$'\t'"$(cat "$NETNS_DIR/$host/address")"$'\t'"$(netns_lan_port "$host")"
    local entry
    while IFS= read -r entry; do
        line+=$'\t'"$entry"
    done < <(netns_lan_expected_txt "$host" "$health")
    echo "$line"
}

netns_lan_peers() {
    local i=11 host
    for host in "${NETNS_LAN_HOSTS[@]}"; do
        netns_add_host "$host" "192.0.2.$i/$NETNS_LAN_PREFIX"
        i=$((i + 1))
    done
    : >"$NETNS_DIR/expected"
    for host in "${NETNS_LAN_HOSTS[@]}"; do
        netns_lan_announce "$host" ok
        netns_lan_expect "$host" ok >>"$NETNS_DIR/expected"
        netns_avahi_start "$host"
    done
    for host in "${NETNS_LAN_HOSTS[@]}"; do
        netns_avahi_wait "$host"
    done
}

# A peer on the same wire but on another IPv4 subnet, with IPv6 off (so it
# cannot speak link-local): a browse must not take its answers.
NETNS_LAN_STRANGER="KIV stranger"

netns_lan_stranger() {
    netns_add_host s1 198.51.100.77/24
    netns_exec s1 sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    netns_peer_service s1 "$NETNS_LAN_STRANGER" 443 "device_id=KIV-s1-0001" "api_port=8443"
    netns_avahi_start s1
    netns_avahi_wait s1
}

# More hosts on the LAN, idle at first: d4, a peer that a test starts
# later (netns_lan_start_late); d5, a peer whose texts fill the device list's
# columns (netns_lan_wide); n1, another host that asks and floods
# (mdns-send.py); n2, a host that floods from many addresses of its own
# (peer-ctl.sh spread, fresh, churn); d6 to d10, peers that a test starts
# during its floods; r1, a host whose own responder answers every query (peer-ctl.sh device).
NETNS_LAN_LATE=d4
NETNS_LAN_WIDE=d5
NETNS_LAN_NEIGHBOUR=n1
NETNS_LAN_SPREADER=n2
NETNS_LAN_NEWCOMERS=(d6 d7 d8 d9 d10)
NETNS_LAN_ANSWERER=r1

netns_lan_others() {
    netns_add_host "$NETNS_LAN_LATE" "192.0.2.14/$NETNS_LAN_PREFIX"
    netns_lan_announce "$NETNS_LAN_LATE" ok
    netns_add_host "$NETNS_LAN_WIDE" "192.0.2.15/$NETNS_LAN_PREFIX"
    netns_lan_wide
    netns_add_host "$NETNS_LAN_NEIGHBOUR" "192.0.2.30/$NETNS_LAN_PREFIX"
    netns_add_host "$NETNS_LAN_SPREADER" "192.0.2.31/$NETNS_LAN_PREFIX"
    netns_add_host "$NETNS_LAN_ANSWERER" "192.0.2.32/$NETNS_LAN_PREFIX"
    local i=16 host
    for host in "${NETNS_LAN_NEWCOMERS[@]}"; do
        netns_add_host "$host" "192.0.2.$i/$NETNS_LAN_PREFIX"
        netns_lan_announce "$host" ok
        i=$((i + 1))
    done
}

# Devices on d5 with the longest texts their columns must hold: a server
# name too long for its column, an interface address of 15 characters, once
# among two addresses (a choice) and once alone (plain text), and MAC addresses
# of the widest digits and of upper-case hex, which is wider still (a device
# announces its MAC as it likes). The addresses are only shown: nothing is sent
# to them. A broadcast or loopback address would not do: the list leaves those out.
NETNS_LAN_WIDE_ADDRESS=223.255.255.254
NETNS_LAN_WIDE_MACS=(88:88:88:88:88:88 DD:DD:DD:DD:DD:DD DC:A6:32:AB:CD:EF)

netns_lan_wide() {
    local host=$NETNS_LAN_WIDE mac services
    mac=$(netns_mac "$host")
    services="$NETNS_DIR/$host/services"
    netns_peer_service "$host" "KIV wide 5 with a server name longer than its column" 443 \
        "device_id=KIV-d5-0001" "model=K1" "platform=kivos" "platform_ver=2.4.1" "channel=stable" \
        "if0_ipv4=$NETNS_LAN_WIDE_ADDRESS" "if0_mac=$mac" "if1_ipv4=$(cat "$NETNS_DIR/$host/address")" "if1_mac=$mac"
    mv "$services/kiv.service" "$services/kiv-two.service"
    local i=0 suffix
    for suffix in b c d; do
        netns_peer_service "$host" "KIV wide 5$suffix" 443 \
            "device_id=KIV-d5-000$((i + 2))" "model=K1" "platform=kivos" "platform_ver=2.4.1" "channel=stable" \
            "if0_ipv4=$NETNS_LAN_WIDE_ADDRESS" "if0_mac=${NETNS_LAN_WIDE_MACS[$i]}"
        mv "$services/kiv.service" "$services/kiv-$suffix.service"
        i=$((i + 1))
    done
}

# A second subnet on the client's link, wider than a /24 (TEST-NET is no
# wider), for floods from more addresses than a /24 holds.
NETNS_LAN_WIDE_SUBNET=198.18.0.1/21

netns_lan_wide_subnet() {
    ip -n "$(netns_ns client)" addr add "$NETNS_LAN_WIDE_SUBNET" dev eth0
}

# The prefix length of ADDRESS's subnet on the LAN.
netns_lan_prefix_of() {
    case $1 in
    198.18.*) echo "${NETNS_LAN_WIDE_SUBNET#*/}" ;;
    *) echo "$NETNS_LAN_PREFIX" ;;
    esac
}

# netns_lan_addresses HOST FIRST COUNT: COUNT more addresses on HOST's eth0,
# FIRST and those after it.
netns_lan_addresses() {
    local host=$1 first=$2 count=$3
    /usr/bin/python3 -c '
import ipaddress, sys
first = ipaddress.IPv4Address(sys.argv[1])
for i in range(int(sys.argv[2])):
    print("address replace %s/%s dev eth0" % (first + i, sys.argv[3]))
' "$first" "$count" "$(netns_lan_prefix_of "$first")" | ip -n "$(netns_ns "$host")" -batch -
}

# netns_lan_send HOST ARGS...: mdns-send.py in HOST's namespace, from its address.
netns_lan_send() {
    local host=$1
    shift
    netns_exec "$host" /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/mdns-send.py" \
        "$(cat "$NETNS_DIR/$host/address")" "$@"
}
