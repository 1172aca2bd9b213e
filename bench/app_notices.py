#!/usr/bin/env python3
"""The tray app's desktop notices, measured on the real app and daemon under
Xvfb with trayer, dunst on a session bus of its own and the daemon's LAN
watcher at a short interval beside the app's daemon (as the person suite
runs them; tests/app/person/notices.py):

  - idle: the app's CPU time and wake-ups (context switches of all its
    threads) over IDLE_SECONDS with nothing happening, before any notice and
    again after the notices below, once their reads have ended (goal: no
    wake-ups beyond the file watch, which fires only when the history is
    written);
  - memory: the app's resident set before any notice, after a notice that
    names no maker (a private address: no vendor table), and after one that
    does (the IEEE registries loaded), so the table's own cost shows;
  - latency: from the commit of a lan.delta row (the wall clock the watcher
    prints once its insert returned) to the app's Notify call on the bus (the
    time dbus-monitor stamps on it), over ROUNDS neighbours added one at a
    time (goal: under 1 s).

Prints figures; asserts nothing.

    app_notices.py --bin BUILD/bin [--artefacts DIR]
Environment: ROUNDS (10), IDLE_SECONDS (60).
"""

import argparse
import os
import statistics
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(here, "..", "tests", "app", "person"))
from desktop import (PAIRING_TITLE, Desktop, Fail, enter_private_network, log,  # noqa: E402
                     need_root_and_tools, wait_until)
import notices  # noqa: E402

ROUNDS = int(os.environ.get("ROUNDS", "10"))
IDLE_SECONDS = float(os.environ.get("IDLE_SECONDS", "60"))
INDEX = 201


def proc_status(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def cpu_seconds(pid):
    """CPU seconds (user + system) of the whole process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def switches(pid):
    """The context switches of each thread by id (each one a wake-up)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                out[tid] = sum(int(line.split()[1]) for line in f
                               if line.startswith(("voluntary_ctxt_switches",
                                                   "nonvoluntary_ctxt_switches")))
        except OSError:
            pass
    return out


def thread_name(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/comm") as f:
            return f.read().strip()
    except OSError:
        return tid


def idle(pid, what):
    cpu0, sw0 = cpu_seconds(pid), switches(pid)
    t0 = time.monotonic()
    # The measuring itself only sleeps: nothing here touches the app.
    time.sleep(IDLE_SECONDS)
    cpu1, sw1 = cpu_seconds(pid), switches(pid)
    secs = time.monotonic() - t0
    # A thread that ended meanwhile (Qt lets idle pool threads go after 30 s)
    # took its count with it; one that began counts from zero.
    woke = sum(n - sw0.get(tid, 0) for tid, n in sw1.items())
    by_thread = ", ".join(f"{thread_name(pid, tid)} {n - sw0.get(tid, 0)}"
                          for tid, n in sorted(sw1.items()) if n - sw0.get(tid, 0))
    ended = len(set(sw0) - set(sw1))
    began = len(set(sw1) - set(sw0))
    print(f"idle {what}: {1000 * (cpu1 - cpu0):.0f} ms CPU (in 10 ms clock ticks) and {woke} "
          f"wake-ups in {secs:.0f} s ({len(sw1)} threads; {ended} ended, {began} began "
          "meanwhile)" + (f": {by_thread}" if by_thread else ""))


def rss(pid):
    return proc_status(pid, "VmRSS")


def add_neighbour(d, last_octet, hw):
    notices.neigh(d, "add", f"10.98.{INDEX}.{last_octet}", "lladdr", hw, "dev", "tsv0", "nud",
                  "permanent")


def await_notice(d, bus, watch, count, deltas):
    line = watch.wait_line("recorded lan.delta", 10, count=deltas)
    calls = bus.wait_calls(count, timeout=10)
    if not line or not calls:
        raise Fail(f"no notice for delta {deltas} ({line}, {bus.calls()})")
    return notices.commit_time(line), calls[count - 1].when


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--artefacts", default=None)
    args = ap.parse_args()
    need_root_and_tools("app_notices")
    enter_private_network()
    artefacts = args.artefacts or os.path.join(args.bin, "..", "test-artefacts", "bench",
                                               "app_notices")
    with Desktop("notices-bench", INDEX, args.bin, artefacts, tray=True) as d:
        bus = notices.SessionBus(d)
        app = d.launch_app("bench")
        if not (d.wait_tray_icon() and wait_until(d.daemon_answers, 30, step=0.05)
                and wait_until(lambda: os.path.exists(d.event_db), 20)):
            raise Fail("the app did not come up")
        if not wait_until(lambda: os.path.exists(os.path.join(d.app_support, "notice-cursor")),
                          10):
            raise Fail("the app did not read the history")
        # The launch-time pairing window, closed with Escape as a person would
        # (while it is open it looks at its code's expiry every 2 s).
        if d.wait_window(PAIRING_TITLE):
            for w in d.windows(PAIRING_TITLE):
                d.xtool(["xdotool", "windowfocus", "--sync", str(w.id)], check=False)
                d.key("Escape")
            if not d.wait_no_window(PAIRING_TITLE, timeout=10):
                raise Fail("the pairing window does not close")
        watch = notices.LanWatch(d)
        # The app's start settles (the daemon's start, the pairing window's
        # request, the first reads) before anything is measured.
        time.sleep(5)
        # The watcher ticks on its own; its ticks record nothing while the
        # neighbours stay as they are, so the app hears nothing of them.
        print(f"{ROUNDS} neighbours, idle over {IDLE_SECONDS:.0f} s")
        idle(app.pid, "before any notice")
        before = rss(app.pid)

        add_neighbour(d, 10, "02:00:00:00:00:10")  # a private address: no maker to name
        await_notice(d, bus, watch, 1, 1)
        no_table = rss(app.pid)
        latencies = []
        for i in range(ROUNDS):
            add_neighbour(d, 20 + i, f"00:1b:63:84:45:{i:02x}")
            committed, notified = await_notice(d, bus, watch, 2 + i, 2 + i)
            latencies.append(1000 * (notified - committed))
        with_table = rss(app.pid)
        print(f"resident memory: {before} KiB before any notice, {no_table} KiB after one "
              f"without maker names (+{no_table - before}), {with_table} KiB with the vendor "
              f"table loaded (+{with_table - no_table} for the table)")
        ms = " ".join(f"{x:.0f}" for x in latencies)
        print(f"lan.delta commit -> Notify call (ms, {len(latencies)} neighbours): {ms}")
        print(f"  median {statistics.median(latencies):.0f} ms  max {max(latencies):.0f} ms  "
              f"(goal: under 1000 ms)")
        # The reads that follow the last change end within a second, and Qt
        # lets the idle worker thread go after 30 s: the app as it then stays.
        time.sleep(35)
        idle(app.pid, "after the notices")
        if not app.alive():
            print(f"the app ended: {app.how_it_ended()}")


if __name__ == "__main__":
    try:
        main()
    except Fail as e:
        print(f"app_notices: {e}")
