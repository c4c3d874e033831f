#!/usr/bin/env bash
# Changes a running LAN testbed from inside a test:
#   peer-ctl.sh DIR stop HOST          the peer leaves (goodbyes)
#   peer-ctl.sh DIR health HOST VALUE  the peer announces a new TXT health value
# Prints the peer's new expectation line for "health".
set -euo pipefail
here=$(dirname "$0")
source "$here/lib.sh"
source "$here/lan.sh"
NETNS_DIR=$1
NETNS_RUN=$(cat "$NETNS_DIR/run")
case $2 in
stop) netns_avahi_stop "$3" ;;
health)
    netns_lan_announce "$3" "$4"
    netns_avahi_reload "$3"
    netns_lan_expect "$3" "$4"
    ;;
*)
    echo "unknown command $2" >&2
    exit 2
    ;;
esac
