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
#                                      FIRST on, PER services each
#                                      (its output in DIR/FROM/spread.log, "done" at the end)
#   peer-ctl.sh DIR fresh FROM FIRST COUNT RATE
#                                      one new service from each of COUNT more
#                                      addresses, RATE addresses a second (fresh.log)
#   peer-ctl.sh DIR churn FROM FIRST COUNT RATE SECONDS
#                                      pointers to ever new names that never
#                                      resolve, from COUNT more addresses (churn.log)
#   peer-ctl.sh DIR device FROM LABEL TTL SECONDS
#                                      FROM runs a device that answers every query
#                                      for its service (device.log)
# Prints the peer's new expectation line for "health" and "start" (but for
# the peer with long texts, which has two devices).
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/lan.sh"
NETNS_DIR=$1
NETNS_RUN=$(cat "$NETNS_DIR/run")
SERVICE_NAME=_kiv._tcp.local

# netns_lan_background HOST LOG ARGS...: mdns-send.py ARGS in the background,
# its output in DIR/HOST/LOG, once it has begun.
netns_lan_background() {
    local host=$1 log="$NETNS_DIR/$1/$2"
    shift 2
    netns_lan_send "$host" "$@" >"$log" 2>&1 &
    for _ in $(seq 300); do
        grep -qE '^(flooding|announcing)' "$log" && return 0
        sleep 0.1
    done
    echo "mdns-send.py $* did not begin:" >&2
    cat "$log" >&2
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
flood) netns_lan_background "$3" flood.log flood "$4" "$5" "$6" ;;
spread)
    netns_lan_addresses "$3" "$4" "$5"
    netns_lan_background "$3" spread.log spread "$4" "$5" "$6" "$7" "$8"
    ;;
fresh)
    netns_lan_addresses "$3" "$4" "$5"
    netns_lan_background "$3" fresh.log fresh "$4" "$5" "$6"
    ;;
churn)
    netns_lan_addresses "$3" "$4" "$5"
    netns_lan_background "$3" churn.log churn "$4" "$5" "$6" "$7"
    ;;
device) netns_lan_background "$3" device.log device "$4" "$5" "$6" ;;
*)
    echo "unknown command $2" >&2
    exit 2
    ;;
esac
