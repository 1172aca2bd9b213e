#!/bin/sh
# The capture benchmarks, on a namespace LAN of two hosts joined by a veth.
#   1. A capture file of at least 100,000 mixed packets (DNS, TCP, UDP, ICMP,
#      IPv6; 128-byte snapshots) made with dumpcap while capture_driver sends.
#      Replayed through the decoder and the summary by capture_driver, timed as
#      a whole process beside `tshark -r FILE -q -z conv,ip -z endpoints,ip
#      -z io,phs` on the same file (best of CAPTURE_BENCH_RUNS runs each).
#      Goals: >= 3 M packets/s through decoder + summary on one core; the whole
#      replay process at most 1/20 of tshark's time; under 10 MiB peak RSS.
#   2. The live path: the capture loop (libpcap, writing the file, summarising)
#      taking 10,000 packets while the peer floods the veth at several rates;
#      packets/s written and libpcap's drop counters.
#      Goal: no drop below 50,000 packets/s.
# Needs root (network namespaces); skips otherwise. Usage: capture_bench.sh [BUILD_DIR]
set -eu
BUILD=${1:-build}
cd "$(dirname "$0")/.."
DRIVER="$BUILD/bin/capture_driver"
RUNS=${CAPTURE_BENCH_RUNS:-3}
PACKETS=${CAPTURE_BENCH_PACKETS:-110000}
RATES=${CAPTURE_BENCH_RATES:-"25000 50000 100000 200000"}

if [ "$(id -u)" -ne 0 ]; then
	echo "capture_bench: skipped (needs root for network namespaces)"
	exit 0
fi
if [ ! -x "$DRIVER" ]; then
	echo "capture_bench: skipped ($DRIVER not built: ninja -C $BUILD capture_driver)"
	exit 0
fi
for tool in tshark dumpcap; do
	if ! command -v "$tool" >/dev/null 2>&1; then
		echo "capture_bench: skipped ($tool not installed)"
		exit 0
	fi
done
DRIVER=$(readlink -f "$DRIVER")

A="tvca$$"
B="tvcb$$"
WORK=$(mktemp -d)
SERVER=""
CAPTURER=""
cleanup() {
	for p in $SERVER $CAPTURER; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
	ip netns del "$A" 2>/dev/null || true
	ip netns del "$B" 2>/dev/null || true
	rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

ip netns add "$A"
ip netns add "$B"
IFA="vca$$"
IFB="vcb$$"
ip link add "$IFA" netns "$A" type veth peer name "$IFB" netns "$B"
for n in "$A" "$B"; do
	ip -n "$n" link set lo up
	ip netns exec "$n" sysctl -qw net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0
done
ip -n "$A" addr add 10.66.0.1/24 dev "$IFA"
ip -n "$B" addr add 10.66.0.2/24 dev "$IFB"
ip -n "$A" addr add fd66::1/64 dev "$IFA" nodad
ip -n "$B" addr add fd66::2/64 dev "$IFB" nodad
ip -n "$A" link set "$IFA" up
ip -n "$B" link set "$IFB" up

wait_for() { # FILE PATTERN WHAT
	i=0
	until grep -q "$2" "$1" 2>/dev/null; do
		i=$((i + 1))
		if [ "$i" -gt 1000 ]; then echo "capture_bench: $3 did not start"; cat "$1"; exit 1; fi
		sleep 0.01
	done
}
now_ns() { date +%s%N; }

ip netns exec "$B" "$DRIVER" serve 10.66.0.2 fd66::2 >"$WORK/serve.out" 2>&1 &
SERVER=$!
wait_for "$WORK/serve.out" ready "the server"

# 1. The capture file.
FILE="$WORK/mixed.pcap"
ip netns exec "$A" dumpcap -q -i "$IFA" -s 128 -P -c "$PACKETS" -w "$FILE" >"$WORK/dumpcap.out" 2>&1 &
CAPTURER=$!
i=0
until [ -s "$FILE" ]; do
	i=$((i + 1))
	if [ "$i" -gt 1000 ]; then echo "capture_bench: dumpcap did not start"; cat "$WORK/dumpcap.out"; exit 1; fi
	sleep 0.01
done
while kill -0 "$CAPTURER" 2>/dev/null; do
	ip netns exec "$A" "$DRIVER" send 10.66.0.2 fd66::2 2000
done
wait "$CAPTURER" || true
CAPTURER=""
echo "capture file: $(capinfos -M -c "$FILE" | sed -n 's/^Number of packets: *//p') packets, $(stat -c %s "$FILE") bytes"
echo "  by protocol (tshark): $(for f in dns tcp 'udp && !dns' icmp ipv6 arp; do
	printf '%s=%s ' "$f" "$(tshark -r "$FILE" -Y "$f" -T fields -e frame.number 2>/dev/null | wc -l)"
done)"

best_replay=""
best_tshark=""
for r in $(seq "$RUNS"); do
	t0=$(now_ns)
	"$DRIVER" replay "$FILE" >"$WORK/replay.$r" 2>&1
	t1=$(now_ns)
	tshark -r "$FILE" -q -z conv,ip -z endpoints,ip -z io,phs >/dev/null 2>&1
	t2=$(now_ns)
	rt=$(((t1 - t0) / 1000))
	tt=$(((t2 - t1) / 1000))
	if [ -z "$best_replay" ] || [ "$rt" -lt "$best_replay" ]; then best_replay=$rt; cp "$WORK/replay.$r" "$WORK/replay.best"; fi
	if [ -z "$best_tshark" ] || [ "$tt" -lt "$best_tshark" ]; then best_tshark=$tt; fi
done
cat "$WORK/replay.best"
echo "  whole replay process $best_replay us; tshark statistics $best_tshark us; replay = 1/$((best_tshark / (best_replay > 0 ? best_replay : 1))) of tshark (goal <= 1/20); best of $RUNS"

# 2. The live path.
for rate in $RATES; do
	rm -f "$WORK"/live-*.pcap
	ip netns exec "$B" "$DRIVER" live "$IFB" 10000 "$WORK" >"$WORK/live.out" 2>&1 &
	CAPTURER=$!
	i=0
	until ls "$WORK"/live-*.pcap >/dev/null 2>&1; do
		i=$((i + 1))
		if [ "$i" -gt 1000 ]; then echo "capture_bench: live capture did not start"; cat "$WORK/live.out"; exit 1; fi
		sleep 0.01
	done
	secs=$(awk "BEGIN { print 12000 / $rate + 0.5 }")
	ip netns exec "$A" "$DRIVER" flood 10.66.0.2 "$rate" "$secs" >/dev/null
	wait "$CAPTURER" || true
	CAPTURER=""
	echo "flood at $rate packets/s -> $(cat "$WORK/live.out")"
done
