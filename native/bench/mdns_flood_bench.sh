#!/usr/bin/env bash
# How long a device that starts during a flood from many addresses takes to be
# listed, and at what flood rate.
#
#   native/bench/mdns_flood_bench.sh NETNS_LAN_TEST [RATE...]
#
# Runs the LAN testbed's flood case (tests/netns/lan-test.sh with the program
# netns_lan_test, as root) once per asked rate in packets per second (default
# 500 2000 8000): one host floods from 20 addresses x 64 services, then from
# 100 x 10, and a peer starts 4 s into each flood. Prints one line per flood:
# the rate the sender held, how long the newcomer took to be listed, how many
# flooding services were listed, and the datagrams the kernel dropped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
shift
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(500 2000 8000)
for rate in "${rates[@]}"; do
    VFM_FLOOD_RATE=$rate "$here/../../tests/netns/lan-test.sh" "$program" \
        --gtest_filter='Lan.FloodFromManyAddresses*' | grep -E '^FLOOD|FAILED|PASSED' || true
done
