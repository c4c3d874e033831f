#!/usr/bin/env bash
# Our browse against avahi-browse, on the same peers in the same run.
#
#   native/bench/mdns_browse_bench.sh BENCH_PROGRAM [PEERS] [ROUNDS]
#
# Builds a LAN testbed with PEERS avahi peers (default 8). Each round starts a
# fresh avahi-daemon with D-Bus in the client namespace (on a private system
# bus with a test-only policy) and times `avahi-browse -rpt _kiv._tcp` from
# its start until it has printed every peer resolved (and until it ends); then, with that daemon
# stopped again, times our daemon (BENCH_PROGRAM, from mdns_browse_bench.cpp)
# from its creation until every peer is resolved. Rounds are apart by 2 s, so
# that no responder holds back an answer it has just given. Prints each
# round, the medians and the ratio ours / avahi-browse. Needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
testbed="$here/../../tests/netns"
source "$testbed/lib.sh"
source "$testbed/lan.sh"

program=$(realpath "$1")
peers=${2:-8}
rounds=${3:-5}

netns_init vfm
netns_lan_create
hosts=()
for ((i = 1; i <= peers; i++)); do
    host="b$i"
    hosts+=("$host")
    netns_add_host "$host" "192.0.2.$((10 + i))/$NETNS_LAN_PREFIX"
    netns_peer_service "$host" "KIV bench $i" 443 "device_id=KIV-$host" "model=K1" "platform=kivos" \
        "platform_ver=2.4.1" "channel=stable" "lifecycle=production" "health=ok" "api_port=8443" \
        "if0_ipv4=192.0.2.$((10 + i))" "if0_mac=$(netns_mac "$host")"
    netns_avahi_start "$host"
done
for host in "${hosts[@]}"; do
    netns_avahi_wait "$host"
done

bus="$NETNS_DIR/system_bus"
cat >"$NETNS_DIR/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <deny user="*"/>
    <allow user="root"/>
    <allow own="org.freedesktop.Avahi"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
netns_exec client dbus-daemon --config-file="$NETNS_DIR/bus.conf" --nofork --nopidfile \
    >"$NETNS_DIR/dbus.log" 2>&1 &
NETNS_PIDS+=($!)
for _ in $(seq 100); do
    [ -S "$bus" ] && break
    sleep 0.05
done
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$bus"
export VFM_NETNS_DIR=$NETNS_DIR

now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ours=()
theirs=()
whole=()
for ((round = 1; round <= rounds; round++)); do
    netns_avahi_start client yes
    netns_avahi_wait client
    sleep 2
    # Each line stamped as it comes: the last peer's first resolution is
    # the figure; the whole run (which waits for "all for now") is shown too.
    start=$(now_ms)
    resolved_at=
    names=""
    found=0
    while IFS= read -r line; do
        [ "${line:0:1}" = "=" ] || continue
        name=$(cut -d';' -f4 <<<"$line")
        case "$names" in *"|$name|"*) continue ;; esac
        names+="|$name|"
        found=$((found + 1))
        [ "$found" = "$peers" ] && resolved_at=$(now_ms)
    done < <(netns_exec client stdbuf -oL avahi-browse -rpt _kiv._tcp 2>"$NETNS_DIR/browse.err")
    end=$(now_ms)
    if [ -z "$resolved_at" ]; then
        echo "avahi-browse resolved $found of $peers peers" >&2
        cat "$NETNS_DIR/browse.err" >&2
        exit 1
    fi
    theirs+=($((resolved_at - start)))
    whole+=($((end - start)))
    netns_avahi_stop client
    sleep 2
    ours+=("$(netns_exec client "$program" "$peers" 30)")
    echo "round $round: ours ${ours[-1]} ms, avahi-browse ${theirs[-1]} ms (its whole run ${whole[-1]} ms)"
done

ours_median=$(printf '%s\n' "${ours[@]}" | median)
theirs_median=$(printf '%s\n' "${theirs[@]}" | median)
whole_median=$(printf '%s\n' "${whole[@]}" | median)
echo "peers: $peers, rounds: $rounds"
echo "ours (median):         $ours_median ms"
echo "avahi-browse (median): $theirs_median ms until every peer resolved, $whole_median ms for the whole -t run"
awk -v a="$ours_median" -v b="$theirs_median" 'BEGIN { printf "ratio ours / avahi-browse: %.2f\n", a / b }'
