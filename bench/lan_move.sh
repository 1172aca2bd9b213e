#!/bin/sh
# The companion following a laptop that changes network: over ten moves of
# the LAN address, the time from the change to /healthz answering on the new
# address, to DNS-SD announcing it, and to the open pairing window's QR code
# naming it; median and max (goal: under 3 s each, the one-second settle time
# included). Runs the real app and daemon under Xvfb with trayer and an
# avahi-daemon, in a private network namespace (root); see bench/lan_move.py.
# Prints figures; asserts nothing.
set -eu
BUILD=${1:-build}
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
	echo "lan_move: needs root for a private network namespace; skipped"
	exit 0
fi
exec python3 bench/lan_move.py --bin "$BUILD/bin"
