#!/usr/bin/env bash
# lan-bed.sh PROGRAM [ARGS...]: a LAN testbed for the launch benchmark, six KIV peers
# (avahi-daemon each) next to a client that runs its own responder, as a desktop does;
# runs PROGRAM in the client namespace. Skips (77) when not root.
set -euo pipefail
netns=$(cd "$(dirname "$0")/../../tests/netns" && pwd)
source "$netns/lib.sh"
netns_init vfb
netns_lan_create
netns_avahi_start client
peers=()
for i in 1 2 3 4 5 6; do
    host=b$i
    netns_add_host "$host" "192.0.2.$((20 + i))/$NETNS_LAN_PREFIX"
    address=$(cat "$NETNS_DIR/$host/address")
    netns_peer_service "$host" "KIV bench $i" 443 "device_id=KIV-bench-$i" "model=K$i" "platform=kivos" \
        "platform_ver=2.4.$i" "channel=stable" "lifecycle=ready" "health=healthy" "api_port=8443" \
        "if0_ipv4=$address" "if0_mac=02:00:00:00:00:0$i"
    netns_avahi_start "$host"
    peers+=("$host")
done
for host in client "${peers[@]}"; do
    netns_avahi_wait "$host"
done
netns_exec client "$@"
