#!/usr/bin/env bash
# Runs the example control server as a new user would on a LAN address and checks what its
# command line promises: the bind address, an allowed origin and a host name, and the Host rule;
# then bound to IPv6 (::1, and :: for every interface), that the page it prints opens and connects.
#   check-control-server.sh <control-server>
set -euo pipefail
server=$1
pids=()
outs=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; rm -f "${outs[@]}"' EXIT
free_port() {
  python3 -c 'import socket; s=socket.socket(socket.AF_INET6); s.bind(("::", 0)); print(s.getsockname()[1])'
}
# serve <output file> <arguments...>: starts the server and waits until it serves.
serve() {
  local out=$1
  shift
  "$server" "$@" >"$out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q "Serving on" "$out" && break
    sleep 0.1
  done
}
status() {  # Host, Origin, the server's address in a URL
  curl -g -s -o /dev/null -w '%{http_code}' --max-time 2 -H "Host: $1" -H "Origin: $2" \
    -H "Connection: Upgrade" -H "Upgrade: websocket" -H "Sec-WebSocket-Version: 13" \
    -H "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==" "http://$3:$port/" || true
}
check() {  # Host, Origin, expected status[, the server's address in a URL]
  local got
  got=$(status "$1" "$2" "${4:-127.0.0.1}")
  if [ "$got" != "$3" ]; then
    echo "Host $1, Origin $2: $got, expected $3" >&2
    exit 1
  fi
}
port=$(free_port)
out=$(mktemp)
outs+=("$out")
serve "$out" --bind 127.0.0.1 --origin http://studio.example:8080 --host-name mixer.lan --host-name Desk.LAN "$port"
grep -q "Serving on 127.0.0.1:$port" "$out"
check "127.0.0.1:$port" "http://127.0.0.1:$port" 101
check "mixer.lan:$port" "http://studio.example:8080" 101
check "127.0.0.1:$port" "http://other.example" 403
check "rebind.example:$port" "http://rebind.example:$port" 421
# The page opened by a host name: its Origin is that name's, as a browser writes it.
check "mixer.lan:$port" "http://mixer.lan:$port" 101
check "desk.lan:$port" "http://desk.lan:$port" 101
check "mixer.lan:$port" "http://mixer.lan:1" 403
grep -q "page:    http://mixer.lan:$port/assets/system/control.html" "$out"
page=$(curl -s -o /dev/null -w '%{http_code}' -H "Host: studio.example:$port" "http://127.0.0.1:$port/assets/system/control.html")
[ "$page" = 200 ]
# Over IPv6: the address printed bracketed, as a browser opens it and sends it in Origin.
for bind in ::1 ::; do
  port=$(free_port)
  out=$(mktemp)
  outs+=("$out")
  serve "$out" --bind "$bind" "$port"
  url="http://[::1]:$port/assets/system/control.html"
  grep -qF "page:    $url" "$out" || { cat "$out" >&2; echo "--bind $bind: no page $url" >&2; exit 1; }
  page=$(curl -g -s -o /dev/null -w '%{http_code}' --max-time 2 "$url")
  [ "$page" = 200 ] || { echo "--bind $bind: $url answered $page" >&2; exit 1; }
  check "[::1]:$port" "http://[::1]:$port" 101 "[::1]"
  check "[::1]:$port" "http://::1:$port" 403 "[::1]"
done
# What it does not understand is refused with its usage.
if "$server" --bind >/dev/null 2>&1; then exit 1; fi
echo "control-server: command line and Host rule as documented"
