#!/bin/sh
# Encrypted `health` calls per second and p50/p99 latency with 16 keep-alive
# connections on loopback, from `tessivarctl bench`, which speaks the protocol
# as a phone does (seal, POST, open). Prints figures; asserts nothing.
set -eu
BUILD=${1:-build}
cd "$(dirname "$0")/.."
DAEMON=$(ls "$BUILD"/bin/tessivard-*-* | grep -v pcap | head -1)
CTL="$BUILD/bin/tessivarctl"
SECONDS_RUN=${SECONDS_RUN:-10}
CONNECTIONS=${CONNECTIONS:-16}

T=$(mktemp -d)
cleanup() {
	[ -n "${DPID:-}" ] && kill "$DPID" 2>/dev/null || true
	rm -rf "$T"
}
trap cleanup EXIT
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$DAEMON" -port "$PORT" -config "$T/config" -watch-lan=false 2>"$T/daemon.log" &
DPID=$!
until curl -s -o /dev/null "http://127.0.0.1:$PORT/healthz"; do :; done
CODE=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['pairingCode'])" "$T/config/pairing-code.json")
"$CTL" --state "$T/ctl" pair "127.0.0.1:$PORT" "$CODE" >/dev/null
"$CTL" --state "$T/ctl" bench --connections "$CONNECTIONS" --seconds "$SECONDS_RUN" --method health
