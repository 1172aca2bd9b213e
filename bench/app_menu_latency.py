#!/usr/bin/env python3
"""How fast the companion app's tray menu opens while the app is busy: the
time from a click on the tray icon to the menu's popup window being mapped,
as the X server reports it (xev on the root window), over several clicks

  - while a digest read hangs: "Show Companion Digest..." with a sqlite3
    stand-in, first on PATH, that sleeps 5 s before running the real tool;
  - while the capture helper starts: "Start Packet Capture Helper..." with a
    pkexec stand-in, first on PATH, whose prompt takes 3 s and is then
    cancelled (exit 126).

Only clicks made while the stand-in runs count. The time runs from starting
the `xdotool click` (a few milliseconds of which are xdotool's own start).
Goal: under 100 ms. Prints figures; asserts nothing.

    app_menu_latency.py --bin BUILD/bin [--artefacts DIR]
Environment: BUTTON (1, the left button, by default), HANGS (rounds per
phase, 3), CLICKS (at most per round, 5).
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
from desktop import (APP_TITLE, DIGEST_TITLE, Desktop, Fail, enter_private_network,  # noqa: E402
                     log, need_root_and_tools, pid_gone, wait_until)
from person_tests import DOWNS  # noqa: E402

BUTTON = int(os.environ.get("BUTTON", "1"))
HANGS = int(os.environ.get("HANGS", "3"))
CLICKS = int(os.environ.get("CLICKS", "5"))

STANDIN_SQLITE = """#!/bin/sh
echo $$ > "{dir}/sqlite3.pid"
sleep 5
exec /usr/bin/sqlite3 "$@"
"""

STANDIN_PKEXEC = """#!/bin/sh
echo $$ > "{dir}/pkexec.pid"
sleep 3
exit 126
"""


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def open_and_choose(d, item):
    popup = d.open_menu(BUTTON)
    if popup is None:
        raise Fail(f"the tray menu does not open with button {BUTTON}")
    d.key(*(["Down"] * DOWNS[item] + ["Return"]))


def await_standin(pid_file, timeout):
    """The pidfd of the stand-in once it has written its pid file."""
    if not wait_until(lambda: os.path.exists(pid_file) and os.path.getsize(pid_file), timeout):
        return None
    with open(pid_file) as f:
        pid = int(f.read())
    os.remove(pid_file)
    try:
        return os.pidfd_open(pid)
    except ProcessLookupError:
        return None


def clicks_while(d, running, samples, misses):
    """Clicks the tray icon again and again while `running()` holds (at most
    CLICKS times); appends each click-to-map time in milliseconds."""
    made = 0
    while made < CLICKS and running():
        made += 1
        icon = d.tray_icon()
        x, y = icon.centre()
        t0 = time.monotonic()
        d.click(x, y, BUTTON)
        ev = d.watcher.wait_popup(t0, 15)
        if ev is None:
            misses.append(1)
            log("no menu within 15 s")
            return
        samples.append(1000 * (ev.mono - t0))
        d.close_menu(ev)


def close_window(d, title, wtype=None):
    for w in d.windows(title, wtype):
        d.xtool(["xdotool", "windowactivate", "--sync", str(w.id)])
        d.key("alt+F4")
    if not d.wait_no_window(title, wtype, timeout=10):
        raise Fail(f"{title} does not close")


def digest_phase(d, standin):
    samples, misses = [], []
    pid_file = os.path.join(standin, "sqlite3.pid")
    for _ in range(HANGS):
        open_and_choose(d, "Show Companion Digest...")
        pidfd = await_standin(pid_file, 10)
        if pidfd is None:
            raise Fail("the app does not run the sqlite3 stand-in")
        clicks_while(d, lambda: not pid_gone(pidfd, 0), samples, misses)
        pid_gone(pidfd, 15)
        os.close(pidfd)
        if not d.wait_window(DIGEST_TITLE):
            raise Fail("no digest window after the read")
        close_window(d, DIGEST_TITLE)
    return samples, misses


def capture_phase(d, standin):
    samples, misses = [], []
    pid_file = os.path.join(standin, "pkexec.pid")
    for _ in range(HANGS):
        open_and_choose(d, "Start Packet Capture Helper...")
        if not d.wait_window(APP_TITLE, "DIALOG"):
            raise Fail("no confirmation for the capture helper")
        d.press_alert_default()
        # From the confirmation until the administrator prompt has come and gone.
        state = {"pidfd": None}

        def starting():
            if state["pidfd"] is None:
                if os.path.exists(pid_file) and os.path.getsize(pid_file):
                    state["pidfd"] = await_standin(pid_file, 1)
                return True
            return not pid_gone(state["pidfd"], 0)

        deadline = time.monotonic() + 30
        clicks_while(d, lambda: starting() and time.monotonic() < deadline, samples, misses)
        if state["pidfd"] is None:
            state["pidfd"] = await_standin(pid_file, 15)
        if state["pidfd"] is not None:
            pid_gone(state["pidfd"], 15)
            os.close(state["pidfd"])
        # The cancelled prompt ends in an alert; OK, and the daemon is back.
        if d.wait_window(APP_TITLE, "DIALOG", timeout=15):
            d.press_alert_default()
        wait_until(d.daemon_answers, 30, step=0.05)
    return samples, misses


def show(what, samples, misses):
    if not samples:
        print(f"{what}: no menu opened ({len(misses)} clicks without a menu within 15 s)")
        return
    ms = " ".join(f"{s:.0f}" for s in samples)
    print(f"{what} (click -> menu mapped, ms, {len(samples)} clicks): {ms}")
    extra = f"; {len(misses)} clicks without a menu" if misses else ""
    print(f"  median {statistics.median(samples):.0f} ms  max {max(samples):.0f} ms  "
          f"(goal: under 100 ms){extra}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--artefacts", default=None)
    args = ap.parse_args()
    need_root_and_tools("app_menu_latency")
    enter_private_network()
    artefacts = args.artefacts or os.path.join(args.bin, "..", "test-artefacts", "bench",
                                               "app_menu_latency")
    with Desktop("menu-latency", 200, args.bin, artefacts, tray=True,
                 window_manager=True) as d:
        standin = os.path.join(d.tmp, "standin")
        os.makedirs(standin)
        write_script(os.path.join(standin, "sqlite3"), STANDIN_SQLITE.format(dir=standin))
        write_script(os.path.join(standin, "pkexec"), STANDIN_PKEXEC.format(dir=standin))
        app = d.launch_app("bench", path_prefix=standin)
        if not (d.wait_tray_icon() and wait_until(d.daemon_answers, 30, step=0.05)
                and wait_until(lambda: os.path.exists(d.event_db), 20)):
            raise Fail("the app did not come up")
        # The launch-time pairing window, out of the way.
        if d.wait_window("Pellux Orvat Pairing"):
            close_window(d, "Pellux Orvat Pairing")
        print(f"button {BUTTON}, {HANGS} rounds per phase, at most {CLICKS} clicks per round")
        show("menu while a digest read hangs", *digest_phase(d, standin))
        show("menu while the capture helper starts", *capture_phase(d, standin))
        if not app.alive():
            print(f"the app ended: {app.how_it_ended()}")


if __name__ == "__main__":
    try:
        main()
    except Fail as e:
        print(f"app_menu_latency: {e}")
