#!/usr/bin/env bash
# https.sh DIR HOST...: a throwaway certificate authority (DIR/ca.pem) and a
# server certificate for the HOSTs signed by it (DIR/server.pem with its key
# DIR/server.key), valid for two days. Nothing here is ever trusted outside
# the test that made it.
set -euo pipefail
dir=$1
shift
san=$(printf 'DNS:%s,' "$@")
san=${san%,}
cd "$dir"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=VELTO throwaway test CA" -keyout ca.key -out ca.pem \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" \
    -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
