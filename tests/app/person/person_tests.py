#!/usr/bin/env python3
"""The tray app driven as a person drives it: the real pellux-orvat-companion
with its real daemon, under Xvfb with a tray host, clicked and typed at with
real X input. Each scenario runs in its own network namespace, display, HOME
and XDG_RUNTIME_DIR (desktop.py) and saves screenshots and logs in its
artefact folder.

    person_tests.py SCENARIO --bin BUILD/bin --artefacts DIR

Menu items are chosen with the keyboard: Down moves over the enabled items
(the status and hint lines are skipped), so the n-th Down reaches the n-th
item under the first separator.
"""

import json
import os
import re
import signal
import subprocess
import sys
import time

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop import (APP_TITLE, DIGEST_TITLE, PAIRING_TITLE, PORT, Desktop, Fail,  # noqa: E402
                     log, main, pid_gone, wait_until)
import notices  # noqa: E402

# How many Down presses reach each item from a freshly opened menu.
DOWNS = {
    "Show Pairing QR...": 1,
    "Show Companion Digest...": 2,
    "Start Packet Capture Helper...": 3,
    "Open at Login": 4,
    "Restart Companion": 5,
    "Stop Companion": 6,
}

# The menu while the daemon runs, no capture helper, login item off.
RUNNING_MENU = [
    "Companion Running",
    "Menu bar app - use this menu to quit before deleting",
    "-",
    "Show Pairing QR...",
    "Show Companion Digest...",
    "Start Packet Capture Helper...",
    "[ ] Open at Login",
    "Restart Companion",
    "Stop Companion",
    "-",
    "Open Logs",
    "Remove Data and Quit...",
    "-",
    "Quit Pellux Orvat Companion",
]

NOT_READY_403 = "alert: Pairing code not ready / Companion returned HTTP 403."
CLOSED_REASON = (" The daemon said: pairing is closed; re-open it on the companion to add another "
                 "device.")
LAUNCH_QUIET = "launch-time pairing window left out: Pairing code not ready"
RIGHT, LEFT = 3, 1


def choose(d, item, button=RIGHT):
    """Opens the tray menu and chooses `item` with the keyboard."""
    popup = d.open_menu(button)
    if popup is None:
        raise Fail(f"the tray menu did not open (button {button}) to choose {item}")
    d.key(*(["Down"] * DOWNS[item] + ["Return"]))
    return popup


def ready(d, report, app):
    """The launch as a person sees it: the icon in the tray, the daemon
    answering on the veth address, the launch-time pairing window."""
    report.require(d.wait_tray_icon(), "the app's icon docks in the tray")
    report.require(wait_until(d.daemon_answers, 30, step=0.05),
                   f"the daemon answers on {d.addr}:{PORT}")
    report.require(d.wait_window(PAIRING_TITLE), "the launch-time pairing window shows")
    report.require(app.alive(), f"the app runs ({app.how_it_ended()})")


def shoot_alerts(d, name):
    """The screen, and each message box on its own (a box not yet exposed
    shows black in a picture of the whole screen)."""
    d.screenshot(name)
    boxes = d.alerts()
    log(f"{len(boxes)} message box(es) on screen")
    for i, box in enumerate(boxes, start=1):
        d.screenshot(f"{name}-box{i}", box.id)


def menu_items(line):
    return line[len("menu: "):].split(" | ") if line else None


# ---- Scenarios ----------------------------------------------------------------


def second_launch_while_alert(report, index, bin_dir, artefacts):
    """A phone is paired, so "Show Pairing QR..." ends in the 403 alert. With
    that alert open the app is launched again: the second launch hands over
    and exits 0, the running app shows the alert again; OK with the keyboard
    closes them, and the running app is still alive and opens its menu."""
    with Desktop("second-launch", index, bin_dir, artefacts) as d:
        app = d.launch_app("first")
        ready(d, report, app)
        code = d.pairing_code()
        report.require(code, "the pairing-code file holds a code")
        report.require(d.ctl("pair", f"{d.addr}:{PORT}", code).returncode == 0,
                       "tessivarctl pairs with the code from the pairing-code file")

        choose(d, "Show Pairing QR...")
        report.require(d.wait_window(APP_TITLE, "DIALOG"), "a message box shows")
        report.expect(app.wait_ui(NOT_READY_403), f"the app logs `{NOT_READY_403}`")
        shoot_alerts(d, "403-alert")

        second = d.launch_app("second")
        rc = second.wait_exit(15)
        report.expect(rc == 0, f"the second launch exits 0 ({second.how_it_ended()})")
        report.expect(app.alive(), f"the running app survives the hand-over "
                                   f"({app.how_it_ended()})")
        shoot_alerts(d, "after-second-launch")

        # OK on every box that is up, as a person would.
        presses = 0
        while app.alive() and d.alerts() and presses < 4:
            presses += 1
            report.expect(d.press_alert_default(),
                          f"Return closes a message box (press {presses})")
        # A crash after OK may take a moment to show: wait for the app's own
        # word that both boxes went, or for its end.
        wait_until(lambda: not app.alive() or app.count("alert dismissed:") >= 2, 5)
        report.require(app.alive(), f"the running app is alive after OK ({app.how_it_ended()})")
        # The hand-over's own alert waited for the first one to be answered.
        report.expect(app.count(NOT_READY_403) == 2,
                      "the running app showed the 403 alert again for the hand-over")
        report.expect(app.count("alert dismissed: Pairing code not ready") == 2,
                      "the app logs both alerts as dismissed")
        menus = app.count("menu: ")
        popup = d.open_menu(RIGHT)
        report.expect(popup, "the running app still opens its tray menu")
        report.expect(app.wait_ui("menu: ", count=menus + 1), "and logs the menu it shows")
        d.screenshot("menu-after-ok")
        if popup:
            d.close_menu(popup)
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


def kill9_takes_the_daemon(report, index, bin_dir, artefacts):
    """kill -9 of the app takes its daemon with it (parent-death signal); a
    new start brings up a daemon that answers and a pairing window whose QR
    code pairs tessivarctl."""
    with Desktop("kill9", index, bin_dir, artefacts) as d:
        app = d.launch_app("first")
        ready(d, report, app)
        daemons = app.daemon_pids()
        report.require(len(daemons) == 1, f"the app runs one daemon ({daemons})")
        pidfd = os.pidfd_open(daemons[0])
        os.kill(app.pid, signal.SIGKILL)
        app.wait_exit(10)
        log(f"killed the app with SIGKILL; its daemon was pid {daemons[0]}")
        gone = pid_gone(pidfd, 10)
        report.expect(gone, "the daemon ends within 10 s of the app's kill -9")
        if not gone:
            os.kill(daemons[0], signal.SIGKILL)
            pid_gone(pidfd, 10)
        os.close(pidfd)

        again = d.launch_app("second")
        report.require(wait_until(lambda: d.app_daemon_serves(again), 30, step=0.05),
                       "the new start brings up its own daemon, which holds the port and answers")
        windows = d.wait_window(PAIRING_TITLE)
        report.require(windows, "the new start shows the pairing window")
        shot = d.screenshot("pairing-window", windows[0].id)
        link = d.decode_qr(shot) if shot else None
        report.require(link and link.startswith("pellux-orvat://pair?"),
                       f"the window's QR code holds a pairing link ({link})")
        report.expect(f"host={d.addr}&" in link, f"the link names the veth address {d.addr}")
        report.expect(d.ctl("pair", link).returncode == 0,
                      "tessivarctl pairs with the link from the QR code")
        report.expect(again.alive(), f"the app is alive at the end ({again.how_it_ended()})")


def leftover_daemon_is_stopped(report, index, bin_dir, artefacts):
    """A daemon left by an older run (the app's own command line, detached)
    is stopped when the app starts, the daemon log says so, and the app's
    own daemon takes over."""
    with Desktop("leftover", index, bin_dir, artefacts) as d:
        os.makedirs(d.config_dir, mode=0o700)
        os.makedirs(d.log_dir, mode=0o700)
        with open(d.daemon_log, "a") as out:
            old = d.spawn(d.daemon_args(), env=d.env(), stdout=out, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL, new_session=True)
        report.require(wait_until(d.daemon_answers, 30, step=0.05),
                       "the left-over daemon answers")
        pidfd = os.pidfd_open(old.pid)
        with open(d.daemon_log) as f:
            before = len(f.read().splitlines())

        app = d.launch_app("first")
        report.expect(pid_gone(pidfd, 15), "the left-over daemon ends when the app starts")
        os.close(pidfd)

        # The daemon itself never says "stop"; the app's line names the
        # stopping or the old daemon's pid.
        def stop_lines():
            with open(d.daemon_log, errors="replace") as f:
                added = f.read().splitlines()[before:]
            return [line for line in added
                    if "stop" in line.lower() or re.search(rf"\b{old.pid}\b", line)]
        said = wait_until(stop_lines, 5) or []
        report.expect(said, "the daemon log gains a line saying the old daemon was stopped")
        for line in said:
            log(f"daemon log: {line}")
        report.expect(wait_until(lambda: d.app_daemon_serves(app), 30, step=0.05),
                      "the app's own daemon holds the port and answers")
        report.expect(d.wait_window(PAIRING_TITLE), "the pairing window shows")
        d.screenshot("after-start")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


def click_opens_menu(report, index, bin_dir, artefacts):
    """A left click on the tray icon opens the menu, as does a right click;
    Escape closes it."""
    with Desktop("click", index, bin_dir, artefacts) as d:
        app = d.launch_app("first")
        ready(d, report, app)
        for button, name in ((LEFT, "left"), (RIGHT, "right")):
            menus = app.count("menu: ")
            popup = d.open_menu(button)
            report.expect(popup, f"a {name} click (button {button}) maps the menu")
            line = app.wait_ui("menu: ", count=menus + 1)
            report.expect(line, f"the app logs the menu on the {name} click")
            if line:
                report.expect(menu_items(line) == RUNNING_MENU,
                              f"the menu holds the 14 items: {menu_items(line)}")
            d.screenshot(f"menu-{name}-click")
            if popup:
                report.expect(d.close_menu(popup), "Escape closes the menu")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


def insert_events(d, rows):
    sql = ["BEGIN;"]
    for i, (kind, severity, summary) in enumerate(rows, start=1):
        q = summary.replace("'", "''")
        sql.append("INSERT INTO companion_events (id, created_at, kind, severity, summary, "
                   f"payload_json, source) VALUES ('person-{i}', '2026-12-15T09:{i:02d}:00Z', "
                   f"'{kind}', '{severity}', '{q}', '{{}}', 'tessivard');")
    sql.append("COMMIT;")
    # The daemon may be writing: wait for its lock as it waits for ours.
    subprocess.run(["sqlite3", "-cmd", ".timeout 5000", d.event_db, "".join(sql)], check=True,
                   timeout=30)


def digest_with_long_summaries(report, index, bin_dir, artefacts):
    """Events whose summaries wrap, chosen from the menu with the keyboard:
    the digest window opens (its picture is kept; row heights are the
    widget test's)."""
    with Desktop("digest", index, bin_dir, artefacts) as d:
        app = d.launch_app("first")
        ready(d, report, app)
        report.require(wait_until(lambda: os.path.exists(d.event_db), 20),
                       "the daemon made its event store")
        rows = [
            ("scan.tcp", "info", "Companion scanned 10.98.9.1: 0 open ports"),
            ("scan.tcp", "info", "Companion scanned 10.98.9.2: 0 open ports"),
            ("scan.tcp", "info", "Companion scanned 10.98.9.254: 3 open ports"),
            ("trace.udp", "info", "Companion UDP trace to 10.98.9.1: 1 hops"),
            ("lan.delta", "info", "Companion saw LAN neighbor changes: +20 / -20"),
            ("scan.tcp", "warning",
             "Companion scanned nas-basement-backup-storage.household.example.internal.test: "
             "17 open ports"),
            ("trace.udp", "info",
             "Companion UDP trace to a-very-long-host-name-that-keeps-going.and-going.example."
             "test: 30 hops"),
            ("scan.tcp", "info",
             "Companion scanned 10.98.9.77: 0 open ports; every probe timed out, so the host "
             "may be filtering, asleep or gone from the network since the last snapshot"),
        ]
        insert_events(d, rows)
        choose(d, "Show Companion Digest...")
        windows = d.wait_window(DIGEST_TITLE)
        report.expect(windows, "the digest window shows")
        report.expect(app.wait_ui(f"window: {DIGEST_TITLE}"), f"the app logs `window: "
                                                               f"{DIGEST_TITLE}`")
        if windows:
            w = windows[0]
            log(f"digest window {w.w}x{w.h} at {w.x},{w.y}")
            d.screenshot("digest-window", w.id)
        d.screenshot("digest-screen")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


def login_toggle_fails(report, index, bin_dir, artefacts):
    """The autostart folder cannot be made (a file stands at its place):
    "Open at Login" ends in an alert, and the menu still shows it off."""
    with Desktop("login", index, bin_dir, artefacts) as d:
        os.makedirs(os.path.join(d.home, ".config"))
        blocker = os.path.join(d.home, ".config", "autostart")
        with open(blocker, "w") as f:
            f.write("not a folder\n")
        app = d.launch_app("first")
        ready(d, report, app)

        choose(d, "Open at Login")
        line = app.wait_ui("menu: ")
        report.expect(line and "[ ] Open at Login" in menu_items(line),
                      f"the first menu shows `[ ] Open at Login` ({line})")
        report.require(d.wait_window(APP_TITLE, "DIALOG"), "a message box shows")
        report.expect(app.wait_ui("alert: Could not update Login Items / "),
                      "the app logs `alert: Could not update Login Items / ...`")
        shoot_alerts(d, "login-alert")
        report.expect(d.press_alert_default(), "Return closes the message box")
        report.expect(app.wait_ui("alert dismissed: Could not update Login Items"),
                      "the app logs the alert as dismissed")

        menus = app.count("menu: ")
        popup = d.open_menu(RIGHT)
        report.require(popup, "the menu opens again")
        line = app.wait_ui("menu: ", count=menus + 1)
        report.expect(line and "[ ] Open at Login" in menu_items(line),
                      f"the menu still shows `[ ] Open at Login` ({line})")
        d.screenshot("menu-after-failure")
        d.close_menu(popup)
        report.expect(os.path.isfile(blocker), "the file at ~/.config/autostart is untouched")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


def fallback_window_reopens(report, index, bin_dir, artefacts):
    """Without a tray the menu shows in a window. Closed with the window
    manager (Alt+F4), it comes back, with the pairing window, on a second
    launch."""
    with Desktop("fallback", index, bin_dir, artefacts, tray=False, window_manager=True) as d:
        app = d.launch_app("first")
        report.require(wait_until(d.daemon_answers, 30, step=0.05),
                       f"the daemon answers on {d.addr}:{PORT}")
        report.require(d.wait_window(APP_TITLE, "NORMAL"), "the menu window shows")
        report.require(d.wait_window(PAIRING_TITLE), "the pairing window shows")
        d.screenshot("both-windows")

        for title, wtype in ((PAIRING_TITLE, None), (APP_TITLE, "NORMAL")):
            w = d.windows(title, wtype)[0]
            d.xtool(["xdotool", "windowactivate", "--sync", str(w.id)])
            d.key("alt+F4")
            report.require(d.wait_no_window(title, wtype), f"Alt+F4 closes the window {title}")
            d.screenshot(f"closed-{title.split()[-1].lower()}")
        report.require(app.alive(), f"the app keeps running without windows "
                                    f"({app.how_it_ended()})")

        windows_before = app.count(f"window: {APP_TITLE}")
        second = d.launch_app("second")
        report.expect(second.wait_exit(15) == 0,
                      f"the second launch exits 0 ({second.how_it_ended()})")
        report.expect(d.wait_window(APP_TITLE, "NORMAL"), "the menu window shows again")
        report.expect(app.wait_ui(f"window: {APP_TITLE}", count=windows_before + 1),
                      f"the app logs `window: {APP_TITLE}`")
        report.expect(d.wait_window(PAIRING_TITLE), "the pairing window shows again")
        report.expect(app.wait_ui(f"window: {PAIRING_TITLE}"),
                      f"the app logs `window: {PAIRING_TITLE}`")
        d.screenshot("reopened")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


STANDIN_SQLITE = """#!/bin/sh
# Stands in for sqlite3: the digest's read hangs for 5 s, then the real tool
# (the desktop notices' reads go straight to it).
case "$*" in
*"LIMIT 8;"*)
	echo $$ > "{dir}/sqlite3.pid"
	sleep 5
	date +%s.%N > "{dir}/sqlite3.done"
	;;
esac
exec /usr/bin/sqlite3 "$@"
"""


def menu_while_sqlite_hangs(report, index, bin_dir, artefacts):
    """"Show Companion Digest..." with a sqlite3 that hangs for 5 s: a click
    on the tray icon right after opens the menu while that sqlite3 still
    runs; the digest window follows once it has finished."""
    with Desktop("sqlite-hang", index, bin_dir, artefacts) as d:
        standin = os.path.join(d.tmp, "standin")
        os.makedirs(standin)
        script = os.path.join(standin, "sqlite3")
        with open(script, "w") as f:
            f.write(STANDIN_SQLITE.format(dir=standin))
        os.chmod(script, 0o755)
        app = d.launch_app("first", path_prefix=standin)
        ready(d, report, app)
        report.require(wait_until(lambda: os.path.exists(d.event_db), 20),
                       "the daemon made its event store")

        choose(d, "Show Companion Digest...")
        pid_file = os.path.join(standin, "sqlite3.pid")
        report.require(wait_until(lambda: os.path.getsize(pid_file) if os.path.exists(pid_file)
                                  else 0, 10), "the app runs the stand-in sqlite3")
        with open(pid_file) as f:
            pid = int(f.read())
        pidfd = os.pidfd_open(pid)
        # A left click: a second right click this soon after the one that
        # chose the item is a double click, which opens no context menu.
        popup = d.open_menu(LEFT, timeout=15)
        still_running = not pid_gone(pidfd, 0)
        if report.expect(popup, "the click during the read opens the menu at all"):
            done_file = os.path.join(standin, "sqlite3.done")
            if not still_running and os.path.exists(done_file):
                # Ended by now: did it end before or after the menu was mapped?
                with open(done_file) as f:
                    done_at = float(f.read())
                log(f"the stand-in ended {1000 * (popup.wall - done_at):.0f} ms before the menu "
                    "was mapped" if done_at <= popup.wall else "the stand-in ended after the "
                    "menu was mapped")
                still_running = done_at > popup.wall
            report.expect(still_running,
                          "the menu was mapped while the stand-in sqlite3 still ran")
            d.screenshot("menu-during-read")
            d.close_menu(popup)
        pid_gone(pidfd, 15)
        os.close(pidfd)
        report.expect(d.wait_window(DIGEST_TITLE), "the digest window shows after the read")
        report.expect(app.wait_ui(f"window: {DIGEST_TITLE}"), f"the app logs `window: "
                                                               f"{DIGEST_TITLE}`")
        d.screenshot("digest")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


def broken_code_file_still_reaches_the_daemon(report, index, bin_dir, artefacts):
    """The pairing-code file is left broken (a kill during the daemon's
    in-place rewrite, a full disk): "Show Pairing QR..." still asks the daemon
    where it listens, on the LAN address, so the daemon's answer comes back
    (and once the code has expired it issues a new one and rewrites the file);
    the person is told the daemon is starting, not that nothing listens."""
    with Desktop("broken-code", index, bin_dir, artefacts) as d:
        app = d.launch_app("first")
        ready(d, report, app)
        for text in ("", "{\"pairingCode\":\"123", "[]"):
            with open(d.pairing_code_file, "w") as f:
                f.write(text)
            alerts = app.count("alert: ")
            choose(d, "Show Pairing QR...", button=LEFT)
            line = app.wait_ui("alert: ", count=alerts + 1)
            report.expect(line and line.endswith(
                "alert: Pairing code not ready / The daemon is starting. Try again in a few "
                "seconds."), f"with {text!r} in the file the daemon answered ({line})")
            report.expect(d.press_alert_default(), "Return closes the message box")
        d.screenshot("after-broken-file")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


# ---- The laptop changes network ------------------------------------------------

MOVED = "pellux-orvat-companion: the LAN address moved "


def menu_now(d, app):
    """The menu's items as the app logs them when it opens (a left click)."""
    menus = app.count("menu: ")
    popup = d.open_menu(LEFT)
    line = app.wait_ui("menu: ", count=menus + 1)
    if popup:
        d.close_menu(popup)
    return menu_items(line)


def link_host(link):
    m = re.search(r"[?&]host=([^&]*)", link or "")
    return m.group(1) if m else None


def follow(report, d, app, what, script, to, old, dnssd=True):
    """The address changes by `script`; then the daemon serves on `to` (None:
    no LAN address, so loopback), the pairing-code file and the open pairing
    window's QR code name it, DNS-SD announces it (and no longer `old`), the
    menu says the companion runs and the daemon log has one line saying from
    which address to which. Returns the seconds from the change to /healthz
    answering on the new address."""
    moves = len(d.daemon_log_lines(MOVED))
    t0 = time.monotonic()
    d.sh(script)
    at = to or "127.0.0.1"
    served = wait_until(lambda: d.answers_at(at), 15, step=0.02)
    took = time.monotonic() - t0
    report.expect(served, f"{what}: the daemon serves on {at} ({took:.2f} s after the change)")
    if old:
        report.expect(wait_until(lambda: not d.answers_at(old), 5),
                      f"{what}: nothing serves on {old} any more")
    want_host = (lambda h: h == to) if to else (lambda h: bool(h) and h.endswith(".local"))
    report.expect(wait_until(lambda: want_host(d.pairing_file_host()), 10),
                  f"{what}: the pairing-code file names {to or 'the host name'} "
                  f"({d.pairing_file_host()})")
    link = wait_until(lambda: (lambda ln: ln if want_host(link_host(ln)) else None)(
        d.window_link()), 10, step=0.1)
    report.expect(link, f"{what}: the open pairing window's QR code names "
                        f"{to or 'the host name'} ({link or d.window_link()})")
    if dnssd:
        if to:
            shown = wait_until(lambda: [a for a, _, _ in d.announced(d.system_bus)
                                        if a == to] and
                               not [a for a, _, _ in d.announced(d.system_bus) if a == old],
                               15, step=0.2)
            report.expect(shown, f"{what}: DNS-SD announces {to} and not {old} "
                                 f"({d.announced(d.system_bus)})")
        else:
            report.expect(wait_until(lambda: not d.announced(d.system_bus), 15, step=0.2),
                          f"{what}: DNS-SD announces nothing while the daemon is on loopback")
    lines = wait_until(lambda: d.daemon_log_lines(MOVED)[moves:], 5) or []
    report.expect(len(lines) == 1, f"{what}: the daemon log says once where it moved ({lines})")
    items = menu_now(d, app)
    report.expect(items and items[0] == "Companion Running",
                  f"{what}: the menu says Companion Running ({items and items[0]})")
    return took


def moves_on_the_same_interface(report, index, bin_dir, artefacts):
    """A new address on the same interface, as a new DHCP lease gives it;
    ten such moves in a minute give up nothing; a link that flaps back to the
    same address restarts nothing."""
    with Desktop("same-if", index, bin_dir, artefacts, dnssd=True) as d:
        app = d.launch_app("first")
        ready(d, report, app)
        d.screenshot("before")
        a, b = d.addr, f"10.98.{index}.7"
        follow(report, d, app, "same interface", f"ip addr del {a}/24 dev tsv0; "
               f"ip addr add {b}/24 dev tsv0", b, a)
        shot = d.screenshot("pairing-after-move", d.windows(PAIRING_TITLE)[0].id)
        report.expect(link_host(d.decode_qr(shot)) == b, "the saved picture decodes to the move")

        # Ten moves within a minute: each restarts the daemon, none counts.
        t0 = time.monotonic()
        here = b
        for i in range(10):
            there = f"10.98.{index}.{8 + i % 2}"
            moves = len(d.daemon_log_lines(MOVED))
            d.sh(f"ip addr del {here}/24 dev tsv0; ip addr add {there}/24 dev tsv0")
            report.expect(wait_until(lambda: d.answers_at(there), 15, step=0.02) and
                          wait_until(lambda: len(d.daemon_log_lines(MOVED)) > moves, 5),
                          f"move {i + 1}: the daemon serves on {there}")
            here = there
        log(f"ten moves took {time.monotonic() - t0:.1f} s")
        report.expect(time.monotonic() - t0 < 60, "the ten moves fit in a minute")
        report.expect(app.count("repeated crashes") == 0, "no give-up alert")
        report.expect(not d.daemon_log_lines("exited more than"),
                      "the daemon log has no give-up line")
        items = menu_now(d, app)
        report.expect(items == RUNNING_MENU, f"the menu is the running one ({items})")

        # A flap: the link goes down and up again at once, with its address.
        pids = app.daemon_pids()
        moves = len(d.daemon_log_lines(MOVED))
        d.sh("ip link set tsv0 down; ip link set tsv0 up")
        moved = wait_until(lambda: len(d.daemon_log_lines(MOVED)) > moves, 3)
        report.expect(not moved, "a link flap back to the same address moves nothing")
        report.expect(app.daemon_pids() == pids, f"the daemon was not restarted ({pids})")
        report.expect(wait_until(lambda: d.answers_at(here), 5), f"it still serves on {here}")
        d.screenshot("after-moves")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


def moves_to_a_second_interface(report, index, bin_dir, artefacts):
    """The laptop moves to a second interface in another subnet that takes
    the default route (Wi-Fi to Ethernet): the daemon follows it there, and
    back when that interface goes."""
    with Desktop("second-if", index, bin_dir, artefacts, dnssd=True) as d:
        app = d.launch_app("first")
        ready(d, report, app)
        a, b = d.addr, f"10.99.{index}.1"
        follow(report, d, app, "second interface",
               "ip link add tsv2 type veth peer name tsv3; ip link set tsv3 up; "
               f"ip addr add {b}/24 dev tsv2; ip link set tsv2 up; "
               f"ip route add default via 10.99.{index}.50", b, a)
        d.screenshot("on-second-interface", d.windows(PAIRING_TITLE)[0].id)
        follow(report, d, app, "back to the first", "ip link del tsv2", a, b)
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


def address_gone_and_back(report, index, bin_dir, artefacts):
    """The address goes away (the daemon's own fallback is loopback) and
    comes back later."""
    with Desktop("gone-back", index, bin_dir, artefacts, dnssd=True) as d:
        app = d.launch_app("first")
        ready(d, report, app)
        a = d.addr
        follow(report, d, app, "gone", "ip addr flush dev tsv0", None, a)
        d.screenshot("gone", d.windows(PAIRING_TITLE)[0].id)
        follow(report, d, app, "back", f"ip addr add {a}/24 dev tsv0", a, None)
        d.screenshot("back", d.windows(PAIRING_TITLE)[0].id)
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


def docker_bridge_listed_first(report, index, bin_dir, artefacts):
    """A docker0-like bridge (172.17.0.1/16, no carrier, no default route)
    listed before the LAN interface, which holds the default route: the
    daemon binds the LAN interface's address, and the pairing-code file, the
    QR code and DNS-SD name it."""
    with Desktop("bridge", index, bin_dir, artefacts, dnssd=True, bridge_first=True) as d:
        app = d.launch_app("first")
        ready(d, report, app)
        report.expect(d.app_daemon_serves(app), f"the app's daemon serves on {d.addr}")
        report.expect(not d.answers_at("172.17.0.1"), "nothing serves on the bridge's 172.17.0.1")
        report.expect(d.pairing_file_host() == d.addr,
                      f"the pairing-code file names {d.addr} ({d.pairing_file_host()})")
        shot = d.screenshot("pairing-window", d.windows(PAIRING_TITLE)[0].id)
        link = d.decode_qr(shot)
        report.expect(link_host(link) == d.addr, f"the QR code names {d.addr} ({link})")
        report.expect(wait_until(lambda: [x for x in d.announced(d.system_bus)
                                          if x[0] == d.addr], 15, step=0.2),
                      f"DNS-SD announces {d.addr} ({d.announced(d.system_bus)})")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


def tessivarctl_follows_the_daemon(report, index, bin_dir, artefacts):
    """A paired tessivarctl in a second namespace, as a phone would be, with
    its own Avahi: after the laptop moved, its next call finds the daemon over
    DNS-SD by the pinned key's fingerprint, says where it answered and stores
    it; once the companion is stopped it gives up within seconds."""
    with Desktop("ctl-follow", index, bin_dir, artefacts, dnssd=True, phone=True) as d:
        app = d.launch_app("first")
        ready(d, report, app)
        phone = d.phone
        code = d.pairing_code()
        report.require(phone.ctl("pair", f"{d.addr}:{PORT}", code, "--name", "phone").returncode
                       == 0, "the phone pairs with the code from the pairing-code file")
        report.require(phone.ctl("health").returncode == 0, "the phone's health call answers")

        b = f"10.98.{index}.7"
        d.sh(f"ip addr del {d.addr}/24 dev tsv0; ip addr add {b}/24 dev tsv0")
        report.require(wait_until(lambda: d.answers_at(b), 15, step=0.05),
                       f"the daemon serves on {b}")
        report.expect(wait_until(lambda: [x for x in d.announced(phone.bus, phone.ns_path)
                                          if x[0] == b], 20, step=0.2),
                      f"the phone's DNS-SD sees the daemon at {b}")
        r = phone.ctl("health", "--json")
        report.expect(r.returncode == 0, "after the move the phone's call answers")
        try:
            answered = json.loads(r.stdout).get("answeredAt")
        except ValueError:
            answered = None
        report.expect(answered == f"{b}:{PORT}", f"--json says where it answered ({answered})")
        report.expect("found by DNS-SD, now stored" in r.stderr,
                      "standard error says the new address was found and stored")
        report.expect(r.seconds < 10, f"and it took seconds ({r.seconds:.1f} s)")
        r = phone.ctl("health")
        report.expect(r.returncode == 0 and "did not answer" not in r.stderr,
                      "the next call goes to the stored address at once")

        choose(d, "Stop Companion")
        report.require(wait_until(lambda: not d.answers_at(b), 15), "Stop Companion stops it")
        r = phone.ctl("health")
        report.expect(r.returncode == 2, f"with the companion stopped the call fails "
                                         f"({r.returncode})")
        report.expect(r.seconds < 10, f"within seconds ({r.seconds:.1f} s)")
        # The laptop gone from the LAN: nothing refuses, the connect times out.
        d.sh("ip addr flush dev tsv0")
        r = phone.ctl("health")
        report.expect(r.returncode == 2, f"with nobody at the address the call fails "
                                         f"({r.returncode})")
        report.expect(r.seconds < 10, f"within seconds ({r.seconds:.1f} s)")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


def paired_phone_no_login_alert(report, index, bin_dir, artefacts):
    """Once a phone is paired, a new start of the app (every login with Open
    at Login) shows no alert; the menu's "Show Pairing QR..." shows the 403
    alert with the daemon's reason."""
    with Desktop("paired-login", index, bin_dir, artefacts) as d:
        app = d.launch_app("first")
        ready(d, report, app)
        report.require(d.ctl("pair", f"{d.addr}:{PORT}", d.pairing_code()).returncode == 0,
                       "tessivarctl pairs")
        os.kill(app.pid, signal.SIGTERM)
        report.require(app.wait_exit(15) is not None, "the app ends on a termination request")

        again = d.launch_app("second")
        report.require(d.wait_tray_icon(), "the second start docks its icon")
        report.require(wait_until(d.daemon_answers, 30, step=0.05), "its daemon answers")
        report.expect(again.wait_ui(LAUNCH_QUIET, timeout=10),
                      "the launch-time showing ends quietly (the phone is paired)")
        report.expect(again.count("alert:") == 0, "no alert at the start")
        report.expect(not d.alerts(), "no message box on screen")
        d.screenshot("after-login")

        choose(d, "Show Pairing QR...")
        line = again.wait_ui("alert: ")
        report.expect(line and line.endswith(NOT_READY_403 + CLOSED_REASON),
                      f"the menu's showing alerts with the daemon's reason ({line})")
        report.require(d.wait_window(APP_TITLE, "DIALOG"), "a message box shows")
        shoot_alerts(d, "403-alert-with-reason")
        report.expect(d.press_alert_default(), "Return closes it")
        report.expect(again.alive(), f"the app is alive at the end ({again.how_it_ended()})")


FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"


def window_left_open_past_expiry(report, index, bin_dir, artefacts):
    """A pairing window left open past its code's expiry (10 minutes) shows a
    code that pairs. The ten minutes pass at once: the app and its daemon run
    with libfaketime reading an offset from a file, and the test moves that
    offset by 10 min 10 s for both (their wall and monotonic clocks alike, as
    for everything a process asks the time)."""
    with Desktop("expiry", index, bin_dir, artefacts) as d:
        if not os.path.exists(FAKETIME_LIB):
            raise Fail(f"missing {FAKETIME_LIB}; run scripts/install-deps (faketime)")
        offset = os.path.join(d.tmp, "faketime")
        with open(offset, "w") as f:
            f.write("+0\n")
        # A sanitizer build's runtime must come first among the preloads.
        ldd = subprocess.run(["ldd", d.app_bin], capture_output=True, text=True).stdout
        asan = re.findall(r"=> (\S*libasan\.so\S*)", ldd)
        fake = {"LD_PRELOAD": " ".join(asan[:1] + [FAKETIME_LIB]),
                "FAKETIME_TIMESTAMP_FILE": offset, "FAKETIME_NO_CACHE": "1"}
        app = d.launch_app("first", extra_env=fake)
        ready(d, report, app)
        for pid in [app.pid] + app.daemon_pids():
            with open(f"/proc/{pid}/maps") as f:
                report.require("faketime" in f.read(), f"libfaketime is loaded in pid {pid}")
        first = wait_until(d.window_link, 10, step=0.1)
        report.require(first, f"the window's QR code holds a link ({first})")
        d.screenshot("before-expiry", d.windows(PAIRING_TITLE)[0].id)

        with open(offset, "w") as f:
            f.write("+610\n")
        log("both clocks moved on by 10 min 10 s")
        later = wait_until(lambda: (lambda ln: ln if ln and ln != first else None)(
            d.window_link()), 20, step=0.2)
        report.expect(later, f"the open window shows a new link by itself ({later})")
        report.expect(app.wait_ui("pairing window's code expired"),
                      "the app logs that the window's code expired")
        if later:
            d.screenshot("after-expiry", d.windows(PAIRING_TITLE)[0].id)
            # The old code is refused, the new one pairs.
            stale = d.ctl("pair", first, extra_env=fake)
            report.expect(stale.returncode != 0 and "invalid or expired pairing code" in
                          stale.stdout + stale.stderr, "the old code is refused as expired")
            report.expect(d.ctl("pair", later, extra_env=fake).returncode == 0,
                          "the window's new code pairs")
        report.expect(app.count("alert:") == 0, "no alert on the way")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


# ---- Desktop notices ----------------------------------------------------------


def notice_ready(d, report, label="first"):
    """The app up as `ready` has it."""
    app = d.launch_app(label)
    ready(d, report, app)
    return app


def newest_cursor(d):
    r = subprocess.run(["sqlite3", "-readonly", "-cmd", ".timeout 5000", d.event_db,
                        "SELECT COALESCE(MAX(cursor), 0) FROM companion_events"],
                       capture_output=True, text=True, timeout=30)
    return int(r.stdout.strip()) if r.returncode == 0 and r.stdout.strip() else None


def remembered_cursor(d):
    try:
        with open(os.path.join(d.app_support, "notice-cursor")) as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


def shoot_notice(d, bus, name):
    """The screen, and dunst's window on its own."""
    d.screenshot(f"{name}-screen")
    windows = bus.wait_dunst_window()
    for i, w in enumerate(windows or [], start=1):
        d.screenshot(f"{name}" + (f"-{i}" if i > 1 else ""), w.id)
    return windows


def notice_new_neighbour(report, index, bin_dir, artefacts):
    """A neighbour joins the namespace's LAN: its row in the history gives
    one notice through the desktop's notification service (dunst), naming
    its address, padded hardware address and maker, with the app's name,
    icon and desktop entry; a click on it opens the digest."""
    with Desktop("notice-new", index, bin_dir, artefacts) as d:
        bus = notices.SessionBus(d)
        app = notice_ready(d, report)
        watch = notices.LanWatch(d)
        neighbour = f"10.98.{index}.50"
        notices.neigh(d, "add", neighbour, "lladdr", "00:1b:63:84:45:e6", "dev", "tsv0",
                      "nud", "permanent")
        report.require(watch.wait_line("recorded lan.delta", 10),
                       "the daemon's watcher records the neighbour as a lan.delta")
        calls = bus.wait_calls(1)
        report.require(calls, "the app sends one Notify call")
        c = calls[0]
        log(f"Notify: {c}")
        report.expect(c.summary == "New device on your network", f"its summary ({c.summary!r})")
        report.expect(c.body == f"{neighbour} \u00b7 00:1b:63:84:45:e6 \u00b7 Apple, Inc.",
                      f"its body names the address, hardware address and maker ({c.body!r})")
        report.expect(c.icon == "pellux-orvat-companion" and
                      c.hints.get("desktop-entry") == "pellux-orvat-companion",
                      f"the app's icon and desktop entry ({c.icon!r}, {c.hints})")
        report.expect(c.urgency == 1, f"normal urgency ({c.urgency})")
        report.expect("default" in c.actions, f"a default action ({c.actions})")
        windows = shoot_notice(d, bus, "notice-new-device")
        report.require(windows, "dunst shows the notice")
        report.expect(app.wait_ui("notice sent: "), "the app logs the notice as sent")
        # The watcher ticks on; nothing else is told.
        report.expect(watch.wait_line("recorded", 1.5, count=3) is None and
                      len(bus.calls()) == 1, f"one notice, not more ({bus.calls()})")

        x, y = windows[0].centre()
        log(f"click on the notice at {x},{y}")
        d.click(x, y, LEFT)
        report.expect(app.wait_ui("notice clicked:"), "the app hears the click")
        report.expect(d.wait_window(DIGEST_TITLE), "the click opens the digest window")
        report.expect(app.wait_ui(f"window: {DIGEST_TITLE}"), f"the app logs `window: "
                                                               f"{DIGEST_TITLE}`")
        d.screenshot("digest-after-click")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


def notice_gateway_changed(report, index, bin_dir, artefacts):
    """The default gateway's IP address answers with another hardware address
    (what ARP spoofing looks like from here): one warning with the critical
    urgency, naming the old and the new hardware address with their makers."""
    with Desktop("notice-gateway", index, bin_dir, artefacts) as d:
        gateway = f"10.98.{index}.254"
        subprocess.run(["ip", "route", "add", "default", "via", gateway], check=True)
        notices.neigh(d, "add", gateway, "lladdr", "00:00:0c:12:34:56", "dev", "tsv0", "nud",
                      "permanent")
        bus = notices.SessionBus(d)
        app = notice_ready(d, report)
        watch = notices.LanWatch(d)
        notices.neigh(d, "replace", gateway, "lladdr", "da:a1:19:5c:3d:01", "dev", "tsv0", "nud",
                      "permanent")
        report.require(watch.wait_line("recorded lan.delta", 10),
                       "the daemon's watcher records the change as a lan.delta")
        calls = bus.wait_calls(1)
        report.require(calls, "the app sends one Notify call")
        c = calls[0]
        log(f"Notify: {c}")
        report.expect(c.summary == f"Hardware address changed for {gateway}",
                      f"its summary ({c.summary!r})")
        report.expect(c.urgency == 2, f"critical urgency ({c.urgency})")
        report.expect(c.body.startswith("This is your default gateway") and
                      "Before: 00:00:0c:12:34:56 \u00b7 Cisco Systems, Inc" in c.body and
                      "Now: da:a1:19:5c:3d:01 \u00b7 private address" in c.body,
                      f"its body says so and names both addresses ({c.body!r})")
        report.require(shoot_notice(d, bus, "notice-gateway-changed"), "dunst shows the notice")
        report.expect(not d.alerts(), "no message box")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


def notice_not_repeated_after_restart(report, index, bin_dir, artefacts):
    """A notice told before the app restarts is not told again after it; the
    next neighbour is."""
    with Desktop("notice-restart", index, bin_dir, artefacts) as d:
        bus = notices.SessionBus(d)
        app = notice_ready(d, report)
        watch = notices.LanWatch(d)
        first, second = f"10.98.{index}.50", f"10.98.{index}.51"
        notices.neigh(d, "add", first, "lladdr", "f4:bd:9e:11:22:33", "dev", "tsv0", "nud",
                      "permanent")
        report.require(bus.wait_calls(1), "the first neighbour gives a notice")
        report.require(app.wait_ui("notice sent: "), "and the app logs it as sent")

        os.kill(app.pid, signal.SIGTERM)
        report.expect(app.wait_exit(20) is not None, f"the app quits ({app.how_it_ended()})")
        again = notice_ready(d, report, "second")
        # The new run reads the history, the first neighbour's row among it,
        # up to its newest row (its daemon's start and baseline).
        report.require(wait_until(lambda: (newest_cursor(d) or 0) > 0 and
                                  remembered_cursor(d) == newest_cursor(d), 10),
                       f"the restarted app has read the history to its newest row "
                       f"({remembered_cursor(d)} of {newest_cursor(d)})")
        report.expect(len(bus.calls()) == 1 and again.count("notice: ") == 0,
                      f"nothing told again after the restart ({bus.calls()})")
        notices.neigh(d, "add", second, "lladdr", "02:00:00:00:00:51", "dev", "tsv0", "nud",
                      "permanent")
        calls = bus.wait_calls(2)
        report.require(calls, "the next neighbour gives a notice")
        report.expect(second in calls[1].body and "private address" in calls[1].body and
                      first not in calls[1].body, f"naming only the new one ({calls[1]})")
        report.expect(again.count("notice: ") == 1, "the restarted app told one notice")
        shoot_notice(d, bus, "notice-after-restart")
        report.expect(again.alive(), f"the app is alive at the end ({again.how_it_ended()})")


def notice_without_service(report, index, bin_dir, artefacts):
    """A session bus without a notification service: the app keeps running,
    tells the notice through its tray icon's message, and a click on that
    opens the digest; the menu still opens."""
    with Desktop("notice-none", index, bin_dir, artefacts) as d:
        bus = notices.SessionBus(d, service=False)
        app = notice_ready(d, report)
        watch = notices.LanWatch(d)
        neighbour = f"10.98.{index}.50"
        notices.neigh(d, "add", neighbour, "lladdr", "00:1b:63:84:45:e6", "dev", "tsv0", "nud",
                      "permanent")
        report.require(watch.wait_line("recorded lan.delta", 10), "the watcher records it")
        line = app.wait_ui("notice shown in the tray", timeout=15)
        report.require(line, "the app shows the notice in the tray")
        log(f"app: {line}")
        report.expect(not bus.service_present() and not bus.calls(),
                      f"no service took the notice ({bus.calls()})")
        tips = wait_until(lambda: notices.balloons(d), 10, step=0.05)
        report.require(tips, "the tray's message is on screen")
        d.screenshot("notice-tray-message-screen")
        d.screenshot("notice-tray-message", tips[0].id)
        report.expect(app.alive(), f"the app runs on ({app.how_it_ended()})")
        x, y = tips[0].centre()
        d.click(x, y, LEFT)
        report.expect(app.wait_ui("notice clicked: tray"), "the app hears the click")
        report.expect(d.wait_window(DIGEST_TITLE), "the click opens the digest window")
        menus = app.count("menu: ")
        popup = d.open_menu(RIGHT)
        report.expect(popup and app.wait_ui("menu: ", count=menus + 1), "the menu still opens")
        if popup:
            d.close_menu(popup)
        report.expect(not d.alerts(), "no message box")
        report.expect(app.alive(), f"the app is alive at the end ({app.how_it_ended()})")


# Each scenario with its number N: its veth address is 10.98.N.1.
SCENARIOS = {
    "second_launch_while_alert": (11, second_launch_while_alert),
    "kill9_takes_the_daemon": (12, kill9_takes_the_daemon),
    "leftover_daemon_is_stopped": (13, leftover_daemon_is_stopped),
    "click_opens_menu": (14, click_opens_menu),
    "digest_with_long_summaries": (15, digest_with_long_summaries),
    "login_toggle_fails": (16, login_toggle_fails),
    "fallback_window_reopens": (17, fallback_window_reopens),
    "menu_while_sqlite_hangs": (18, menu_while_sqlite_hangs),
    "broken_code_file_still_reaches_the_daemon": (19, broken_code_file_still_reaches_the_daemon),
    "moves_on_the_same_interface": (20, moves_on_the_same_interface),
    "moves_to_a_second_interface": (21, moves_to_a_second_interface),
    "address_gone_and_back": (22, address_gone_and_back),
    "docker_bridge_listed_first": (23, docker_bridge_listed_first),
    "tessivarctl_follows_the_daemon": (24, tessivarctl_follows_the_daemon),
    "paired_phone_no_login_alert": (25, paired_phone_no_login_alert),
    "window_left_open_past_expiry": (26, window_left_open_past_expiry),
    "notice_new_neighbour": (27, notice_new_neighbour),
    "notice_gateway_changed": (28, notice_gateway_changed),
    "notice_not_repeated_after_restart": (29, notice_not_repeated_after_restart),
    "notice_without_service": (30, notice_without_service),
}

if __name__ == "__main__":
    t0 = time.monotonic()
    status = main(SCENARIOS, sys.argv[1:])
    log(f"took {time.monotonic() - t0:.1f} s")
    sys.exit(status)
