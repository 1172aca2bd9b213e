#!/bin/sh
# The companion app's desktop notices: lan.delta commit to Notify call, the
# app's idle CPU and wake-ups, its memory before and after the vendor table.
# Runs the real app under Xvfb with trayer and dunst in a private network
# namespace (root); see bench/app_notices.py. Prints figures; asserts nothing.
set -eu
BUILD=${1:-build}
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
	echo "app_notices: needs root for a private network namespace; skipped"
	exit 0
fi
exec python3 bench/app_notices.py --bin "$BUILD/bin"
