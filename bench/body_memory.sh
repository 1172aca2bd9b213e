#!/bin/sh
# Memory held by request bodies that never finish: CLIENTS unauthenticated
# connections on loopback each declare a 1 MiB /v1/rpc body and send most of
# it, then stall. Meanwhile a paired tessivarctl calls `health` over and over.
# Prints the daemon's resident memory (now and peak) and the phone's call
# latencies; asserts nothing.
set -eu
BUILD=${1:-build}
cd "$(dirname "$0")/.."
DAEMON=$(ls "$BUILD"/bin/tessivard-*-* | grep -v pcap | head -1)
CTL="$BUILD/bin/tessivarctl"
CLIENTS=${CLIENTS:-1000}
SENT=${SENT:-1000000}    # bytes of the 1,048,576 declared that each client sends
HOLD=${HOLD:-10}         # seconds the stalled clients hold on once they have sent

# Every client is a descriptor here and in the daemon.
ulimit -n $((CLIENTS + 512)) 2>/dev/null || ulimit -n "$(ulimit -Hn)"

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

python3 - "$PORT" "$DPID" "$CTL" "$T/ctl" "$CLIENTS" "$SENT" "$HOLD" <<'EOF'
import selectors, socket, subprocess, sys, time

port, pid, ctl, state = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
clients, sent_each, hold = int(sys.argv[5]), int(sys.argv[6]), float(sys.argv[7])

def rss():
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            fields[k] = v.strip()
    return fields["VmRSS"], fields["VmHWM"]

def phone_call():
    t = time.monotonic()
    r = subprocess.run([ctl, "--state", state, "health"], capture_output=True)
    return time.monotonic() - t, r.returncode

head = (f"POST /v1/rpc HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
        f"Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n").encode()
chunk = b" " * 65536
sel = selectors.DefaultSelector()
left = {}
refused = 0
for _ in range(clients):
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    s.send(head)
    left[s] = sent_each
    sel.register(s, selectors.EVENT_WRITE | selectors.EVENT_READ)

start = time.monotonic()
latencies = []
last_call = 0.0
while left and time.monotonic() - start < 120:
    for key, ev in sel.select(timeout=0.05):
        s = key.fileobj
        if ev & selectors.EVENT_READ:
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if b" 503 " in data or not data:
                refused += 1
                sel.unregister(s)
                s.close()
                del left[s]
                continue
        if ev & selectors.EVENT_WRITE and s in left:
            try:
                n = s.send(chunk[: min(len(chunk), left[s])])
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                n = left[s]
            left[s] -= n
            if left[s] <= 0:
                sel.modify(s, selectors.EVENT_READ)
    if time.monotonic() - last_call > 0.5:
        latencies.append(phone_call())
        last_call = time.monotonic()
    if all(v <= 0 for v in left.values()):
        break

held = sum(1 for v in left.values() if v <= 0)
print(f"{clients} clients declared 1 MiB and sent {sent_each} bytes each: "
      f"{held} held open by the daemon, {refused} refused or closed")
end = time.monotonic() + hold
while time.monotonic() < end:
    latencies.append(phone_call())
now, peak = rss()
print(f"daemon resident memory while they stall: {now} (peak {peak})")
ok = [t for t, rc in latencies if rc == 0]
failed = len(latencies) - len(ok)
ok.sort()
if ok:
    print(f"paired phone health calls meanwhile: {len(ok)} answered, {failed} failed; "
          f"median {ok[len(ok)//2]*1000:.0f} ms, slowest {ok[-1]*1000:.0f} ms")
else:
    print(f"paired phone health calls meanwhile: none answered, {failed} failed")
for s in list(left):
    s.close()
EOF
