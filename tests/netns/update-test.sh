#!/usr/bin/env bash
# update-test.sh PROGRAM [ARGS...]: a download server under the real stable
# download host name, and PROGRAM in a client namespace that reaches it as it
# would reach the real one. The server (update_server.py with a throwaway CA
# from https.sh) runs in a namespace of its own at 203.0.113.10; PROGRAM runs in
# the client namespace (203.0.113.1) and in a mount namespace of its own, where
# /etc/hosts names the server and the system CA bundle holds only the throwaway
# CA. PROGRAM publishes files by writing them under VFU_UPDATE_ROOT. Skips (77)
# when not root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
netns_init vfu
netns_create client
netns_create dl
netns_link client eth0 dl eth0
ip -n "$(netns_ns client)" addr add 203.0.113.1/24 dev eth0
ip -n "$(netns_ns dl)" addr add 203.0.113.10/24 dev eth0

dl=$NETNS_DIR/dl
mkdir -p "$dl/root"
"$here/https.sh" "$dl" stable.download.velto.example testing.download.velto.example unstable.download.velto.example
netns_exec dl python3 "$here/update_server.py" --root "$dl/root" --cert "$dl/server.pem" --key "$dl/server.key" \
    --address 203.0.113.10 --port 443 >"$dl/server.out" 2>"$dl/server.err" &
NETNS_PIDS+=($!)
for _ in $(seq 200); do
    grep -q '^port ' "$dl/server.out" 2>/dev/null && break
    sleep 0.1
done
if ! grep -q '^port ' "$dl/server.out"; then
    echo "the download server did not start:" >&2
    cat "$dl/server.err" >&2
    exit 1
fi

client=$NETNS_DIR/client
printf '127.0.0.1 localhost\n::1 localhost\n203.0.113.10 stable.download.velto.example testing.download.velto.example unstable.download.velto.example\n' >"$client/hosts"
cp "$dl/ca.pem" "$client/ca-certificates.crt"
chmod -R a+rX "$NETNS_DIR"
export VFU_UPDATE_ROOT=$dl/root
netns_exec client unshare -m --propagation private sh -c '
    mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/ssl/certs/ca-certificates.crt && shift 2 && exec "$@"' \
    sh "$client/hosts" "$client/ca-certificates.crt" "$@"
