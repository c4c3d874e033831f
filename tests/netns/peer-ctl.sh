#!/usr/bin/env bash
# Changes a running LAN testbed from inside a test:
#   peer-ctl.sh DIR stop HOST          the peer leaves (goodbyes)
#   peer-ctl.sh DIR health HOST VALUE  the peer announces a new TXT health value
#   peer-ctl.sh DIR kill HOST          the peer's responder dies (SIGKILL: no goodbyes)
#   peer-ctl.sh DIR start HOST         a peer that was not running starts and announces
#   peer-ctl.sh DIR ask FROM HOST      FROM looks HOST's service up (one SRV query)
#   peer-ctl.sh DIR flood FROM COUNT RATE SECONDS
#                                      FROM floods the LAN in the background
#                                      (mdns-send.py; its output in DIR/FROM/flood.log)
#   peer-ctl.sh DIR spread FROM FIRST COUNT PER RATE SECONDS
#                                      the same from COUNT more addresses of FROM,
#                                      FIRST (192.0.2.N) on, PER services each
#                                      (its output in DIR/FROM/spread.log, "done" at the end)
# Prints the peer's new expectation line for "health" and "start" (but for
# the peer with long texts, which has two devices).
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/lan.sh"
NETNS_DIR=$1
NETNS_RUN=$(cat "$NETNS_DIR/run")
SERVICE_NAME=_kiv._tcp.local

netns_lan_flood_started() {
    for _ in $(seq 100); do
        grep -q flooding "$1" && return 0
        sleep 0.1
    done
    echo "the flood did not start:" >&2
    cat "$1" >&2
    exit 1
}
case $2 in
stop) netns_avahi_stop "$3" ;;
health)
    netns_lan_announce "$3" "$4"
    netns_avahi_reload "$3"
    netns_lan_expect "$3" "$4"
    ;;
kill) kill -KILL "$(netns_avahi_pid "$3")" ;;
start)
    netns_avahi_start "$3"
    netns_avahi_wait "$3" >&2
    [ "$3" = "$NETNS_LAN_WIDE" ] || netns_lan_expect "$3" ok
    ;;
ask) netns_lan_send "$3" ask "$(netns_lan_instance "$4").$SERVICE_NAME" SRV ;;
flood)
    netns_lan_send "$3" flood "$4" "$5" "$6" >"$NETNS_DIR/$3/flood.log" 2>&1 &
    netns_lan_flood_started "$NETNS_DIR/$3/flood.log"
    ;;
spread)
    first=${4##*.}
    for ((i = 0; i < $5; i++)); do
        ip -n "$(netns_ns "$3")" addr replace "${4%.*}.$((first + i))/$NETNS_LAN_PREFIX" dev eth0
    done
    netns_lan_send "$3" spread "$4" "$5" "$6" "$7" "$8" >"$NETNS_DIR/$3/spread.log" 2>&1 &
    netns_lan_flood_started "$NETNS_DIR/$3/spread.log"
    ;;
*)
    echo "unknown command $2" >&2
    exit 2
    ;;
esac
