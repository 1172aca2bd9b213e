#!/bin/sh
# What vendor names cost `tessivarctl lan`: the whole process (start, one
# encrypted lan.snapshot call, reading the IEEE registries, printing) against
# a real tessivard whose neighbour table holds 500 entries, run with vendor
# names and with --no-vendor, interleaved. Goal: at most 30 ms more with names.
#
# The 500 neighbours are static entries (`ip neigh add ... nud permanent`) on
# a veth inside a network namespace made here: 480 with prefixes taken from
# the installed registries (MA-L, MA-M, MA-S and IAB blocks, so every size of
# lookup runs) and 20 locally administered. The daemon reads them from the
# kernel as it reads a real LAN's. Prints figures; asserts nothing.
# Needs root (network namespaces); skips otherwise. Usage: lan_vendors.sh [BUILD_DIR]
set -eu
BUILD=${1:-build}
cd "$(dirname "$0")/.."
RUNS=${LAN_VENDOR_RUNS:-40}
REG=${TESSIVAR_IEEE_DATA:-/usr/share/ieee-data}

if [ "$(id -u)" -ne 0 ]; then
	echo "lan_vendors: skipped (needs root for network namespaces)"
	exit 0
fi
for f in oui.csv mam.csv oui36.csv iab.csv; do
	if [ ! -r "$REG/$f" ]; then
		echo "lan_vendors: skipped ($REG/$f missing: Debian package ieee-data)"
		exit 0
	fi
done
DAEMON=$(readlink -f "$(ls "$BUILD"/bin/tessivard-*-* | grep -v pcap | head -1)")
CTL=$(readlink -f "$BUILD/bin/tessivarctl")

N="tvlv$$"
P="tvlp$$"
IF="vlv$$"
T=$(mktemp -d)
cleanup() {
	if [ -n "${DPID:-}" ]; then kill "$DPID" 2>/dev/null || true; wait "$DPID" 2>/dev/null || true; fi
	ip netns del "$N" 2>/dev/null || true
	ip netns del "$P" 2>/dev/null || true
	rm -rf "$T"
}
trap cleanup EXIT INT TERM

ip netns add "$N"
ip netns add "$P"
ip link add "$IF" netns "$N" type veth peer name "vlp$$" netns "$P"
ip -n "$N" link set lo up
ip -n "$N" addr add 10.98.0.1/16 dev "$IF"
ip -n "$N" link set "$IF" up
ip -n "$P" link set "vlp$$" up

# Prefixes spread over each registry (every k-th record), completed to six
# bytes with the record's number; then locally administered addresses.
awk -F, -v want=400 'FNR > 1 && length($2) == 6 && $2 ~ /^[0-9A-F]+$/ { p[n++] = $2 }
	END { for (i = 0; i < want; i++) print p[int(i * n / want)] "000" sprintf("%03X", i) }' \
	"$REG/oui.csv" >"$T/macs"
awk -F, -v want=40 'FNR > 1 && length($2) == 7 && $2 ~ /^[0-9A-F]+$/ { p[n++] = $2 }
	END { for (i = 0; i < want; i++) print p[int(i * n / want)] "00" sprintf("%03X", i) }' \
	"$REG/mam.csv" >>"$T/macs"
awk -F, -v want=20 'FNR > 1 && length($2) == 9 && $2 ~ /^[0-9A-F]+$/ { p[n++] = $2 }
	END { for (i = 0; i < want; i++) print p[int(i * n / want)] sprintf("%03X", i) }' \
	"$REG/oui36.csv" >>"$T/macs"
awk -F, -v want=20 'FNR > 1 && length($2) == 9 && $2 ~ /^[0-9A-F]+$/ { p[n++] = $2 }
	END { for (i = 0; i < want; i++) print p[int(i * n / want)] sprintf("%03X", i) }' \
	"$REG/iab.csv" >>"$T/macs"
i=0
while [ "$i" -lt 20 ]; do printf '0200000000%02X\n' "$i" >>"$T/macs"; i=$((i + 1)); done
awk -v dev="$IF" '{ m = tolower($0); mac = substr(m,1,2) ":" substr(m,3,2) ":" substr(m,5,2) ":" \
	substr(m,7,2) ":" substr(m,9,2) ":" substr(m,11,2);
	printf "neigh add 10.98.%d.%d lladdr %s dev %s nud permanent\n", 1 + int(NR / 250), 1 + NR % 250, mac, dev }' \
	"$T/macs" >"$T/neigh.batch"
ip -n "$N" -batch "$T/neigh.batch"
echo "neighbours: $(ip -n "$N" neigh show dev "$IF" | wc -l) ($(wc -l <"$T/macs") written)"

ip netns exec "$N" "$DAEMON" -addr 10.98.0.1 -port 50051 -config "$T/config" -watch-lan=false \
	2>"$T/daemon.log" &
DPID=$!
i=0
until ip netns exec "$N" curl -s -o /dev/null "http://10.98.0.1:50051/healthz"; do
	i=$((i + 1))
	if [ "$i" -gt 500 ]; then echo "lan_vendors: daemon did not start"; cat "$T/daemon.log"; exit 1; fi
	sleep 0.01
done
CODE=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['pairingCode'])" "$T/config/pairing-code.json")
ip netns exec "$N" "$CTL" --state "$T/ctl" pair 10.98.0.1:50051 "$CODE" >/dev/null

ip netns exec "$N" env TESSIVAR_IEEE_DATA="$REG" python3 - "$CTL" "$T/ctl" "$RUNS" <<'EOF'
import statistics, subprocess, sys, time
ctl, state, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def once(extra):
    t0 = time.perf_counter()
    r = subprocess.run([ctl, "--state", state, "lan"] + extra, capture_output=True, text=True)
    dt = (time.perf_counter() - t0) * 1000
    if r.returncode != 0:
        sys.exit("tessivarctl lan failed: " + r.stderr)
    return dt, r.stdout

import json
_, out = once(["--json"])
ns = [n for n in json.loads(out).get("neighbors", []) if n.get("ip", "").startswith("10.98.")]
named = sum(1 for n in ns if n.get("vendor") and not n["vendor"].startswith("("))
private = sum(1 for n in ns if n.get("vendor") == "(private address)")
print("listed: %d neighbours, %d named by the registries, %d private" % (len(ns), named, private))
for mode in ([], ["--json"]):
    with_names, without = [], []
    for _ in range(3):  # warm the page cache and the daemon
        once(mode); once(mode + ["--no-vendor"])
    for _ in range(runs):
        with_names.append(once(mode)[0])
        without.append(once(mode + ["--no-vendor"])[0])
    def fig(xs):
        xs = sorted(xs)
        return "median %.1f ms, p90 %.1f ms" % (statistics.median(xs), xs[int(0.9 * (len(xs) - 1))])
    label = "lan " + " ".join(mode) if mode else "lan"
    print("%-10s with vendors:  %s" % (label, fig(with_names)))
    print("%-10s --no-vendor:   %s" % (label, fig(without)))
    print("%-10s cost of names: %+.1f ms (median; goal <= 30 ms), %d runs each"
          % (label, statistics.median(with_names) - statistics.median(without), runs))
EOF
