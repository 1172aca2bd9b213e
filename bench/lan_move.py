#!/usr/bin/env python3
"""Ten moves of the laptop's LAN address under the running companion (the
person suite's desktop: a namespace with a veth, Xvfb, trayer, an
avahi-daemon of its own). For each move: seconds from the change until
/healthz answers on the new address, until DNS-SD (a browse through the
namespace's Avahi, one look after another) resolves the instance at the new
address and no longer at the old one (a look takes about a second itself, so
the figure is given as the end of the look that found it, and the start of
that look as a lower bound), and until the open pairing window's QR code, read from the screen,
names it. Each is watched by its own thread, so one slow look does not delay
another; a look's own cost (a screenshot and a decode, about 0.1 s) bounds
the window's resolution. Since a look is that coarse, the moment Avahi has
the new registration established (and starts announcing it) is also read off
the daemon log's "bonjour advertising" line, whose time is to the microsecond.

    lan_move.py --bin BUILD/bin [--moves N]
"""

import argparse
import datetime
import os
import statistics
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "app", "person"))
from desktop import (PAIRING_TITLE, Desktop, enter_private_network, need_root_and_tools,  # noqa
                     wait_until)
from person_tests import link_host  # noqa: E402


def announced_look(d, there, old, starts):
    """One avahi-browse look (about a second of its own): whether DNS-SD
    resolves the instance at `there` and no longer at `old`. Records when the
    look started, so a hit is known to lie between its start and its end."""
    starts.append(time.monotonic())
    seen = [a for a, _, _ in d.announced(d.system_bus)]
    return there in seen and old not in seen


def advertised_after(d, wall0):
    """Seconds from the wall-clock time `wall0` to the daemon log's first
    "bonjour advertising" line after it, or None."""
    for line in d.daemon_log_lines("bonjour advertising"):
        try:
            at = datetime.datetime.strptime(line[:26], "%Y/%m/%d %H:%M:%S.%f").timestamp()
        except ValueError:
            continue
        if at > wall0:
            return at - wall0
    return None


def watch(results, name, pred, t0, limit=20):
    def run():
        ok = wait_until(pred, limit, step=0.01)
        results[name] = time.monotonic() - t0 if ok else None
    t = threading.Thread(target=run)
    t.start()
    return t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--moves", type=int, default=10)
    args = ap.parse_args()
    need_root_and_tools("the LAN move benchmark")
    enter_private_network()
    figures = {"healthz": [], "dns-sd": [], "pairing window": [], "dns-sd (look began)": [],
               "dns-sd (registered)": []}
    art = os.path.join(os.path.abspath(args.bin), "..", "bench-artefacts", "lan_move")
    with Desktop("lan-move", 27, args.bin, art, dnssd=True) as d:
        app = d.launch_app("bench")
        if not (d.wait_tray_icon() and wait_until(d.daemon_answers, 30) and
                d.wait_window(PAIRING_TITLE)):
            print("lan_move: the app did not come up; see", art)
            return 1
        here = d.addr
        for i in range(args.moves):
            there = f"10.98.27.{10 + i}"
            results = {}
            starts = []
            t0 = time.monotonic()
            wall0 = time.time()
            d.sh(f"ip addr del {here}/24 dev tsv0; ip addr add {there}/24 dev tsv0")
            old = here
            threads = [
                watch(results, "healthz", lambda: d.answers_at(there), t0),
                watch(results, "dns-sd", lambda: announced_look(d, there, old, starts), t0),
                watch(results, "pairing window",
                      lambda: link_host(d.window_link()) == there, t0),
            ]
            for t in threads:
                t.join()
            # The look that found it started here: the announcement came between.
            if results.get("dns-sd") is not None:
                figures["dns-sd (look began)"].append(starts[-1] - t0)
            registered = advertised_after(d, wall0)
            figures["dns-sd (registered)"].append(
                registered if registered is not None else float("inf"))
            print(f"move {i + 1:2d} to {there}: " + ", ".join(
                f"{k} {v:.2f} s" if v is not None else f"{k} not within 20 s"
                for k, v in results.items()), flush=True)
            for k, v in results.items():
                figures[k].append(v if v is not None else float("inf"))
            here = there
        if not app.alive():
            print("lan_move: the app ended during the moves")
    print(f"over {args.moves} moves (goal: under 3 s each, the 1 s settle time included):")
    for k, v in figures.items():
        if not v:
            continue
        print(f"  change -> {k:19s} median {statistics.median(v):.2f} s  max {max(v):.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
