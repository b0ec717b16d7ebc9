#!/usr/bin/env bash
# Runs the example control server as a new user would on a LAN address and checks what its
# command line promises: the bind address, an allowed origin and a host name, and the Host rule.
#   check-control-server.sh <control-server>
set -euo pipefail
server=$1
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
out=$(mktemp)
"$server" --bind 127.0.0.1 --origin http://studio.example:8080 --host-name mixer.lan "$port" >"$out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do
  grep -q "Serving on" "$out" && break
  sleep 0.1
done
grep -q "Serving on 127.0.0.1:$port" "$out"
status() {  # Host, Origin
  curl -s -o /dev/null -w '%{http_code}' --max-time 2 -H "Host: $1" -H "Origin: $2" \
    -H "Connection: Upgrade" -H "Upgrade: websocket" -H "Sec-WebSocket-Version: 13" \
    -H "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==" "http://127.0.0.1:$port/" || true
}
check() {
  local got
  got=$(status "$1" "$2")
  if [ "$got" != "$3" ]; then
    echo "Host $1, Origin $2: $got, expected $3" >&2
    exit 1
  fi
}
check "127.0.0.1:$port" "http://127.0.0.1:$port" 101
check "mixer.lan:$port" "http://studio.example:8080" 101
check "127.0.0.1:$port" "http://other.example" 403
check "rebind.example:$port" "http://rebind.example:$port" 421
page=$(curl -s -o /dev/null -w '%{http_code}' -H "Host: studio.example:$port" "http://127.0.0.1:$port/assets/system/control.html")
[ "$page" = 200 ]
# What it does not understand is refused with its usage.
if "$server" --bind >/dev/null 2>&1; then exit 1; fi
echo "control-server: command line and Host rule as documented"
