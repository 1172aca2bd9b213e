#!/bin/sh
# The companion app: time from starting pellux-orvat-companion to its tray
# icon docked in a tray host (trayer under Xvfb), over several starts in fresh
# homes; then the idle resident memory of the app beside that of the daemon it
# started. Runs inside a private network namespace (root), where the daemon
# binds loopback only. Prints figures; asserts nothing.
set -eu
BUILD=${1:-build}
RUNS=${RUNS:-10}

if [ "${2:-}" != inner ]; then
	cd "$(dirname "$0")/.."
	if [ "$(id -u)" != 0 ]; then
		echo "app_start: needs root for a private network namespace; skipped"
		exit 0
	fi
	for tool in xvfb-run trayer xwininfo curl; do
		command -v $tool >/dev/null || { echo "$tool missing (scripts/install-deps)"; exit 1; }
	done
	export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent
	unset DBUS_SESSION_BUS_ADDRESS
	exec unshare --net sh -c 'ip link set lo up && exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$@"' \
		sh "$0" "$BUILD" inner
fi

APP=$BUILD/bin/pellux-orvat-companion
T=$(mktemp -d)
export XDG_RUNTIME_DIR=$T/run TMPDIR=$T
mkdir -m 700 "$XDG_RUNTIME_DIR"
startTrayer() {
	trayer --edge top --align right --widthtype pixel --width 80 --height 24 >>"$T/trayer.log" 2>&1 &
	TRAYER=$!
}
startTrayer
cleanup() {
	[ -n "${PID:-}" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null || true
	kill "$TRAYER" 2>/dev/null || true
	rm -rf "$T"
}
trap cleanup EXIT
# A tray host that ended before its panel showed is started again; one that
# never shows within 20 s ends the run.
waited=0
until xwininfo -name panel >/dev/null 2>&1; do
	kill -0 "$TRAYER" 2>/dev/null || { echo "app_start: trayer ended, starting it again" >&2; startTrayer; }
	waited=$((waited + 1))
	[ $waited -lt 400 ] || { echo "app_start: no tray panel within 20 s:" >&2; cat "$T/trayer.log" >&2; exit 1; }
	sleep 0.05
done

docked() { xwininfo -root -tree | grep -q '"Pellux Orvat Companion": ("pellux-orvat-companion"'; }

# Docking is the tray host reparenting the icon's window away from the root
# window; xev reports it as the first ReparentNotify on the root, and the
# shell waits for that line in a blocking read (no polling that would take CPU
# from the app being measured).
times=""
i=0
while [ $i -lt "$RUNS" ]; do
	i=$((i + 1))
	H=$T/home$i
	mkdir -p "$H"
	(stdbuf -oL xev -root -event substructure | while read -r event rest; do
		if [ "$event" = ReparentNotify ]; then
			date +%s%N >"$T/docked"
			break
		fi
	done) &
	WATCH=$!
	sleep 0.3 # let xev select its events
	START=$(date +%s%N)
	HOME=$H "$APP" >/dev/null 2>&1 &
	PID=$!
	wait "$WATCH" 2>/dev/null || true
	END=$(cat "$T/docked")
	times="$times $(( (END - START) / 1000000 ))"
	docked || echo "warning: icon not found in the tray after run $i"
	if [ $i -lt "$RUNS" ]; then
		kill "$PID"
		wait "$PID" || true
		PID=""
	fi
done
echo "app start to tray icon docked (ms, $RUNS starts):$times"
echo "$times" | tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {printf "  min %d  median %d  max %d\n", a[1], a[int((NR+1)/2)], a[NR]}'

# Idle: the last app keeps running with its daemon and the launch-time pairing window.
until curl -s -o /dev/null http://127.0.0.1:50051/healthz; do :; done
sleep 3
DAEMON=$(pgrep -P "$PID" | head -1)
echo "idle resident memory: app $(awk '/VmRSS/ {print $2}' /proc/$PID/status) KiB," \
	"daemon $(awk '/VmRSS/ {print $2}' /proc/$DAEMON/status) KiB"
