#!/bin/sh
# The companion app's tray menu while the app is busy (a hanging digest read,
# a capture helper starting): click-to-menu times, median and max. Runs the
# real app under Xvfb with trayer in a private network namespace (root); see
# bench/app_menu_latency.py. Prints figures; asserts nothing.
set -eu
BUILD=${1:-build}
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
	echo "app_menu_latency: needs root for a private network namespace; skipped"
	exit 0
fi
exec python3 bench/app_menu_latency.py --bin "$BUILD/bin"
