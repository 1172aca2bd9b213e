#!/bin/sh
# /healthz requests per second under `wrk -t2 -c16` against tessivard and,
# in the same run, against nginx serving the same 28-byte reply on another
# loopback port; then start-up time to the first /healthz answer and idle
# resident memory. Prints figures; asserts nothing.
set -eu
BUILD=${1:-build}
cd "$(dirname "$0")/.."
DAEMON=$(ls "$BUILD"/bin/tessivard-*-* | grep -v pcap | head -1)
DURATION=${DURATION:-10}
command -v wrk >/dev/null || { echo "wrk missing (scripts/install-deps)"; exit 1; }
command -v nginx >/dev/null || { echo "nginx missing (scripts/install-deps)"; exit 1; }

T=$(mktemp -d)
cleanup() {
	[ -n "${DPID:-}" ] && kill "$DPID" 2>/dev/null || true
	[ -f "$T/nginx.pid" ] && kill "$(cat "$T/nginx.pid")" 2>/dev/null || true
	sleep 0.2
	rm -rf "$T"
}
trap cleanup EXIT

freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
DPORT=$(freeport)
NPORT=$(freeport)

# Start-up to first answer.
START=$(date +%s%N)
"$DAEMON" -port "$DPORT" -config "$T/config" -watch-lan=false 2>"$T/daemon.log" &
DPID=$!
until curl -s -o /dev/null "http://127.0.0.1:$DPORT/healthz"; do :; done
END=$(date +%s%N)
echo "startup to first /healthz answer: $(( (END - START) / 1000 )) us"
sleep 1
echo "idle resident memory: $(grep VmRSS /proc/$DPID/status | awk '{print $2}') KiB"

mkdir -p "$T/nginx"
cat >"$T/nginx.conf" <<CONF
worker_processes 2;
pid $T/nginx.pid;
error_log $T/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $T/nginx; proxy_temp_path $T/nginx; fastcgi_temp_path $T/nginx;
  uwsgi_temp_path $T/nginx; scgi_temp_path $T/nginx;
  server {
    listen 127.0.0.1:$NPORT;
    location = /healthz { default_type application/json; return 200 '{"ok":true,"version":"0.3"}\n'; }
  }
}
CONF
nginx -c "$T/nginx.conf" -p "$T"
until curl -s -o /dev/null "http://127.0.0.1:$NPORT/healthz"; do :; done
[ "$(curl -s "http://127.0.0.1:$NPORT/healthz" | wc -c)" = 28 ] || echo "warning: nginx reply is not 28 bytes"

rps() { wrk -t2 -c16 -d"${DURATION}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
D=$(rps "http://127.0.0.1:$DPORT/healthz")
N=$(rps "http://127.0.0.1:$NPORT/healthz")
echo "tessivard /healthz: $D req/s"
echo "nginx     /healthz: $N req/s"
echo "ratio tessivard/nginx: $(python3 -c "print(round($D/$N, 3))")"
