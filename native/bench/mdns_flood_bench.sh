#!/usr/bin/env bash
# How long a device that starts during a flood takes to be listed, at what
# flood rate, and whether a listed device that answers ever leaves the list.
#
#   native/bench/mdns_flood_bench.sh NETNS_LAN_TEST [RATE...]
#
# Runs the LAN testbed's flood cases (tests/netns/lan-test.sh with the program
# netns_lan_test, as root) once per asked rate in packets per second (default
# 500 2000 8000). One host floods:
#   - from 20 addresses x 64 services, then from 100 x 10, a peer starting 4 s
#     into each flood;
#   - from 1,100 addresses of a /21 with one service each, three times over
#     (3,300 packets), a peer starting 4 s in;
#   - with pointers to ever new names that never resolve, from 40 addresses,
#     peers starting 6 s and 12 s in;
#   - from 20 addresses x 64 services while 600 fresh addresses announce a
#     service each, 30 a second, and a device that answers (its records living
#     10 s) is asked again every few seconds.
# Prints one line per flood: the rate the sender held, how long each newcomer
# took to be listed after its start (its responder probes for about a second
# before it first announces), whether the device that answers stayed listed,
# how many flooding services were listed, and the datagrams the kernel dropped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
shift
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(500 2000 8000)
for rate in "${rates[@]}"; do
    VFM_FLOOD_RATE=$rate "$here/../../tests/netns/lan-test.sh" "$program" \
        --gtest_filter='Lan.FloodFromMany*:Lan.FloodOf*:Lan.FloodWith*' | grep -E '^FLOOD|FAILED|PASSED' || true
done
