#!/usr/bin/env bash
# lan-test.sh PROGRAM [ARGS...]: builds a fresh LAN testbed with three avahi
# peers (and one on a foreign subnet, which must stay unseen; two to start
# later, one of them with long texts; another host that asks and floods), then
# runs PROGRAM in the client namespace (which also holds an address of a
# subnet wider than a /24, for floods from many addresses), where another responder
# (avahi-daemon) already holds port 5353. PROGRAM finds the testbed through
# VFM_NETNS_DIR (expectations in its "expected" file) and changes it with
# VFM_NETNS_CTL (peer-ctl.sh). Skips (77) when not root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/lan.sh"
netns_init vfm
netns_lan_create
netns_lan_wide_subnet
netns_avahi_start client
netns_lan_peers
netns_lan_stranger
netns_lan_others
netns_avahi_wait client
export VFM_NETNS_DIR=$NETNS_DIR VFM_NETNS_CTL="$here/peer-ctl.sh"
status=0
netns_exec client "$@" || status=$?
if [ "$status" != 0 ]; then
    for host in client "${NETNS_LAN_HOSTS[@]}" s1 "$NETNS_LAN_LATE" "$NETNS_LAN_WIDE" "${NETNS_LAN_NEWCOMERS[@]}"; do
        [ -f "$NETNS_DIR/$host/avahi.log" ] || continue
        echo "--- avahi-daemon of $host"
        tail -n 30 "$NETNS_DIR/$host/avahi.log"
    done
fi
exit "$status"
