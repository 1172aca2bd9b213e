#!/bin/sh
# The TCP scan beside nmap's connect scan on a namespace LAN, and the scan's
# time against ports that drop every SYN.
#   1. Ports 1-4096 of a target with a handful of open ports, the rest
#      refusing: our scan (concurrency 256) against
#      nmap -sT -n -Pn -p1-4096 --min-parallelism 256 --max-parallelism 256.
#      Goal: at most half of nmap's time.
#   2. 1000 dropping ports, concurrency 256, timeout 1200 ms.
#      Goal: within 10% of ceil(1000/256) x 1.2 s = 4.8 s.
# Needs root (network namespaces); skips otherwise. Usage: scan_vs_nmap.sh [BUILD_DIR]
set -eu
BUILD=${1:-build}
cd "$(dirname "$0")/.."
DRIVER="$BUILD/bin/scan_driver"
RUNS=${SCAN_BENCH_RUNS:-5}

if [ "$(id -u)" -ne 0 ]; then
	echo "scan_vs_nmap: skipped (needs root for network namespaces)"
	exit 0
fi
if [ ! -x "$DRIVER" ]; then
	echo "scan_vs_nmap: skipped ($DRIVER not built: ninja -C $BUILD scan_driver)"
	exit 0
fi
if ! command -v nmap >/dev/null 2>&1; then
	echo "scan_vs_nmap: skipped (nmap not installed)"
	exit 0
fi
DRIVER=$(readlink -f "$DRIVER")

S="tvbs$$"
T="tvbt$$"
WORK=$(mktemp -d)
LISTENER=""
cleanup() {
	if [ -n "$LISTENER" ]; then kill "$LISTENER" 2>/dev/null || true; wait "$LISTENER" 2>/dev/null || true; fi
	if [ -n "${DAEMON_PID:-}" ]; then kill "$DAEMON_PID" 2>/dev/null || true; wait "$DAEMON_PID" 2>/dev/null || true; fi
	ip netns del "$S" 2>/dev/null || true
	ip netns del "$T" 2>/dev/null || true
	rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

ip netns add "$S"
ip netns add "$T"
ip link add "vbs$$" netns "$S" type veth peer name "vbt$$" netns "$T"
ip -n "$S" link set lo up
ip -n "$T" link set lo up
ip -n "$S" addr add 10.99.0.1/24 dev "vbs$$"
ip -n "$T" addr add 10.99.0.2/24 dev "vbt$$"
ip -n "$S" link set "vbs$$" up
ip -n "$T" link set "vbt$$" up
TARGET=10.99.0.2

ip netns exec "$T" "$DRIVER" listen "$TARGET" 22 80 139 445 3306 >"$WORK/listen.out" 2>&1 &
LISTENER=$!
i=0
until grep -q ready "$WORK/listen.out" 2>/dev/null; do
	i=$((i + 1))
	if [ "$i" -gt 500 ]; then echo "scan_vs_nmap: listener did not start"; exit 1; fi
	sleep 0.01
done

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The real daemon in the scanner namespace and a paired tessivarctl, to time
# the whole `tessivarctl scan` command as a user runs it. DNS-SD is pointed at
# a bus that does not exist so nothing is advertised anywhere.
DAEMON=$(ls "$BUILD"/bin/tessivard-*-* 2>/dev/null | grep -v pcap | head -1)
CTL="$BUILD/bin/tessivarctl"
DPORT=50151
DBUS_SYSTEM_BUS_ADDRESS=unix:path=$WORK/no-bus ip netns exec "$S" "$DAEMON" -addr 10.99.0.1 \
	-port "$DPORT" -config "$WORK/daemon" -watch-lan=false 2>"$WORK/daemon.log" &
DAEMON_PID=$!
i=0
until ip netns exec "$S" curl -s -o /dev/null "http://10.99.0.1:$DPORT/healthz"; do
	i=$((i + 1))
	if [ "$i" -gt 500 ]; then echo "scan_vs_nmap: daemon did not start"; cat "$WORK/daemon.log"; exit 1; fi
	sleep 0.01
done
CODE=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['pairingCode'])" "$WORK/daemon/pairing-code.json")
ip netns exec "$S" "$CTL" --state "$WORK/ctl" pair "10.99.0.1:$DPORT" "$CODE" >/dev/null

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "scan_vs_nmap: ports 1-4096 of $TARGET (5 open, 4091 refusing), $RUNS runs each, medians"
: >"$WORK/ours_scan"
: >"$WORK/ours_wall"
: >"$WORK/nmap_wall"
: >"$WORK/ctl_wall"
: >"$WORK/ctl_scan"
for r in $(seq "$RUNS"); do
	t0=$(now_ms)
	cout=$(ip netns exec "$S" "$CTL" --state "$WORK/ctl" scan "$TARGET" 1-4096 --timeout 1200 --concurrency 256 --no-banner --json)
	t1=$(now_ms)
	echo $((t1 - t0)) >>"$WORK/ctl_wall"
	echo "$cout" | sed -n 's/.*"durationMillis": \([0-9]*\).*/\1/p' >>"$WORK/ctl_scan"

	t0=$(now_ms)
	out=$(ip netns exec "$S" "$DRIVER" scan "$TARGET" 1-4096 1200 256)
	t1=$(now_ms)
	echo "$out" | sed -n 's/.*durationMillis=\([0-9]*\).*/\1/p' >>"$WORK/ours_scan"
	echo $((t1 - t0)) >>"$WORK/ours_wall"
	[ "$r" -eq 1 ] && echo "  ours:  $out"

	t0=$(now_ms)
	nout=$(ip netns exec "$S" nmap -sT -n -Pn -p1-4096 --min-parallelism 256 --max-parallelism 256 "$TARGET" -oG -)
	t1=$(now_ms)
	echo $((t1 - t0)) >>"$WORK/nmap_wall"
	[ "$r" -eq 1 ] && echo "  nmap:  $(echo "$nout" | grep -o 'Ports: .*' | cut -c1-100)"
done
OURS_SCAN=$(median <"$WORK/ours_scan")
OURS_WALL=$(median <"$WORK/ours_wall")
NMAP_WALL=$(median <"$WORK/nmap_wall")
CTL_WALL=$(median <"$WORK/ctl_wall")
CTL_SCAN=$(median <"$WORK/ctl_scan")
echo "  tessivarctl scan command: ${CTL_WALL} ms (daemon durationMillis ${CTL_SCAN} ms)"
echo "  ratio (tessivarctl scan / nmap command): $(awk -v a="$CTL_WALL" -v b="$(median <"$WORK/nmap_wall")" 'BEGIN {printf "%.2f", a / b}') (goal <= 0.50)"
echo "  ours durationMillis:      ${OURS_SCAN} ms"
echo "  ours whole command:       ${OURS_WALL} ms"
echo "  nmap whole command:       ${NMAP_WALL} ms"
echo "  ratio (ours command / nmap command): $(awk -v a="$OURS_WALL" -v b="$NMAP_WALL" 'BEGIN {printf "%.2f", a / b}') (goal <= 0.50)"
echo "  ratio (ours durationMillis / nmap command): $(awk -v a="$OURS_SCAN" -v b="$NMAP_WALL" 'BEGIN {printf "%.2f", a / b}')"

echo "scan_vs_nmap: 1000 dropping ports, concurrency 256, timeout 1200 ms"
ip netns exec "$T" iptables -A INPUT -p tcp --dport 5001:6000 -j DROP
t0=$(now_ms)
out=$(ip netns exec "$S" "$DRIVER" scan "$TARGET" 5001-6000 1200 256)
t1=$(now_ms)
DROP_SCAN=$(echo "$out" | sed -n 's/.*durationMillis=\([0-9]*\).*/\1/p')
echo "  ours:  $out"
echo "  ours durationMillis:      ${DROP_SCAN} ms (whole command $((t1 - t0)) ms)"
echo "  ideal ceil(1000/256) x 1200 ms = 4800 ms; within 10%: $(awk -v a="$DROP_SCAN" 'BEGIN {d = (a - 4800) / 4800 * 100; printf "%+.1f%%", d}')"
