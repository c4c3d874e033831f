# Network-namespace testbed: one LAN (a bridge in a switch namespace) with a
# client namespace and device namespaces, real mDNS peers (avahi-daemon with a
# private /run and services folder each). Source this file; it defines
# functions only. Everything lives inside namespaces: nothing is added to the
# host's own network, and only TEST-NET addresses are used.
#
#   source tests/netns/lib.sh
#   netns_init vfm                      # names, work folder, teardown on exit
#   netns_lan_create                    # switch + client (192.0.2.1/24)
#   netns_add_host d1 192.0.2.11/24     # a namespace on the LAN
#   netns_peer_service d1 "KIV d1" 8443 "device_id=..." ...
#   netns_avahi_start d1                # its avahi-daemon, then
#   netns_avahi_wait d1                 # until its services are established
#   netns_exec client CMD...            # run in a namespace
#
# Other testbeds (a routed subnet, say) build on the same pieces:
# netns_create, netns_link (a veth pair between two namespaces), netns_ns.

NETNS_LAN_PREFIX=24
NETNS_CLIENT_ADDRESS=192.0.2.1

netns_require_root() {
    if [ "$(id -u)" != 0 ]; then
        echo "SKIP: network namespace tests need root"
        exit 77
    fi
}

# netns_init PREFIX: sets NETNS_RUN (unique per run), NETNS_DIR, and the trap.
netns_init() {
    local prefix=$1
    netns_require_root
    NETNS_RUN="${prefix}$$x${RANDOM}"
    NETNS_DIR=$(mktemp -d "/tmp/${NETNS_RUN}.XXXXXX")
    echo "$NETNS_RUN" >"$NETNS_DIR/run"
    NETNS_CREATED=()
    NETNS_PIDS=()
    trap netns_cleanup EXIT
    trap 'exit 130' INT TERM
}

# The namespace name of a short host name.
netns_ns() {
    echo "${NETNS_RUN}-$1"
}

netns_create() {
    local ns
    ns=$(netns_ns "$1")
    ip netns add "$ns"
    NETNS_CREATED+=("$ns")
    ip -n "$ns" link set lo up
    mkdir -p "$NETNS_DIR/$1"
}

netns_exec() {
    local host=$1
    shift
    ip netns exec "$(netns_ns "$host")" "$@"
}

# netns_link A IFA B IFB: a veth pair, IFA in A and IFB in B, both up.
netns_link() {
    local a b
    a=$(netns_ns "$1")
    b=$(netns_ns "$3")
    ip -n "$a" link add "$2" type veth peer name "$4" netns "$b"
    ip -n "$a" link set "$2" up
    ip -n "$b" link set "$4" up
}

netns_lan_create() {
    netns_create switch
    local sw
    sw=$(netns_ns switch)
    ip -n "$sw" link add br0 type bridge
    # Multicast goes to every port, whoever has joined what.
    ip -n "$sw" link set br0 type bridge mcast_snooping 0
    ip -n "$sw" link set br0 up
    NETNS_PORTS=0
    netns_add_host client "$NETNS_CLIENT_ADDRESS/$NETNS_LAN_PREFIX"
}

# netns_add_host NAME ADDRESS/PREFIX: a namespace whose eth0 is on the LAN.
netns_add_host() {
    local name=$1 address=$2
    netns_create "$name"
    NETNS_PORTS=$((NETNS_PORTS + 1))
    local port="p$NETNS_PORTS"
    netns_link switch "$port" "$name" eth0
    ip -n "$(netns_ns switch)" link set "$port" master br0
    ip -n "$(netns_ns "$name")" addr add "$address" dev eth0
    echo "${address%/*}" >"$NETNS_DIR/$name/address"
}

# netns_peer_service HOST INSTANCE PORT TXT...: a static service file.
netns_peer_service() {
    local host=$1 instance=$2 port=$3
    shift 3
    mkdir -p "$NETNS_DIR/$host/services"
    {
        echo '<?xml version="1.0" standalone="no"?>'
        echo '<!DOCTYPE service-group SYSTEM "avahi-service.dtd">'
        echo '<service-group>'
        echo "  <name>$instance</name>"
        echo '  <service>'
        echo '    <type>_kiv._tcp</type>'
        echo "    <port>$port</port>"
        local entry
        for entry in "$@"; do
            echo "    <txt-record>$entry</txt-record>"
        done
        echo '  </service>'
        echo '</service-group>'
    } >"$NETNS_DIR/$host/services/kiv.service.tmp"
    mv "$NETNS_DIR/$host/services/kiv.service.tmp" "$NETNS_DIR/$host/services/kiv.service"
}

# netns_avahi_config HOST DBUS(yes|no): avahi-daemon's configuration for HOST.
netns_avahi_config() {
    local host=$1 dbus=$2
    mkdir -p "$NETNS_DIR/$host/services"
    cat >"$NETNS_DIR/$host/avahi-daemon.conf" <<CONF
[server]
host-name=kiv-$host
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=eth0
enable-dbus=$dbus
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no
publish-addresses=yes

[reflector]
enable-reflector=no
CONF
}

# netns_avahi_start HOST [DBUS(yes|no)]: avahi-daemon in HOST's namespace and
# in a mount namespace of its own, where /run and the services folder are private.
netns_avahi_start() {
    local host=$1 dbus=${2:-no}
    local dir="$NETNS_DIR/$host"
    netns_avahi_config "$host" "$dbus"
    : >"$dir/avahi.log"
    ip netns exec "$(netns_ns "$host")" unshare -m --propagation private \
        sh -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon &&
               mount --bind "$1/services" /etc/avahi/services &&
               exec avahi-daemon -f "$1/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title' \
        sh "$dir" >>"$dir/avahi.log" 2>&1 &
    echo $! >"$dir/avahi.pid"
    NETNS_PIDS+=($!)
}

netns_avahi_pid() {
    cat "$NETNS_DIR/$1/avahi.pid"
}

# netns_avahi_wait HOST [SECONDS]: until avahi has started up and established
# every service of HOST (probing done, announcing begun).
netns_avahi_wait() {
    local host=$1 limit=${2:-30}
    local dir="$NETNS_DIR/$host"
    local wanted
    wanted=$(find "$dir/services" -name '*.service' | wc -l)
    local i
    for ((i = 0; i < limit * 10; i++)); do
        if grep -q "Server startup complete" "$dir/avahi.log" &&
            [ "$(grep -c 'successfully established' "$dir/avahi.log")" -ge "$wanted" ]; then
            return 0
        fi
        if ! kill -0 "$(netns_avahi_pid "$host")" 2>/dev/null; then
            echo "avahi-daemon of $host ended:" >&2
            cat "$dir/avahi.log" >&2
            return 1
        fi
        sleep 0.1
    done
    echo "avahi-daemon of $host did not establish its services in ${limit}s:" >&2
    cat "$dir/avahi.log" >&2
    return 1
}

# Stopping sends goodbyes (TTL 0) for everything the peer announced.
netns_avahi_stop() {
    local pid
    pid=$(netns_avahi_pid "$1")
    kill -TERM "$pid" 2>/dev/null || true
    local i
    for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

# Static services are read again on SIGHUP.
netns_avahi_reload() {
    kill -HUP "$(netns_avahi_pid "$1")"
}

netns_cleanup() {
    local status=$?
    trap - EXIT INT TERM
    local pid
    for pid in "${NETNS_PIDS[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${NETNS_PIDS[@]}"; do
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
    local ns
    for ns in "${NETNS_CREATED[@]}"; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
        ip netns del "$ns" 2>/dev/null || true
    done
    if [ -n "${NETNS_DIR:-}" ] && [ -z "${NETNS_KEEP:-}" ]; then
        rm -rf "$NETNS_DIR"
    fi
    exit "$status"
}
