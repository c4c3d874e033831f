#!/usr/bin/env bash
# routed-test.sh PROGRAM [ARGS...]: builds a fresh routed testbed and runs
# PROGRAM in its client namespace. Skips (77) when not root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/routed.sh"
netns_init vfs
netns_routed_create
netns_exec client "$@"
