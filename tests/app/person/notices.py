"""The desktop's notification side for the person suite: a session bus of the
scenario's own, with dunst (a packaged notification daemon) showing the
notices under Xvfb or with no notification service at all, dbus-monitor
recording every Notify call made on it, and the daemon's own LAN watcher
run at a short interval beside the app's daemon (tests/helpers/lan_watch),
so that a neighbour added to the namespace reaches the history within a
second instead of at the daemon's five-minute tick.

The bus has no service folder: nothing is started on demand, so a notice
service exists only when the scenario starts one.

Python 3 standard library only, plus dbus-daemon, dbus-monitor, dbus-send,
dunst and rsvg-convert (scripts/install-deps).
"""

import os
import re
import shutil
import subprocess
import threading
import time

from desktop import Fail, log, wait_until

APP_NAME = "Pellux Orvat Companion"
TOOLS = ["dbus-daemon", "dbus-monitor", "dbus-send", "dunst", "rsvg-convert"]

BUS_CONFIG = """<busconfig><type>session</type><listen>unix:path={socket}</listen>
<auth>EXTERNAL</auth><policy context="default"><allow user="*"/><allow own="*"/>
<allow send_destination="*" eavesdrop="true"/><allow receive_sender="*"/>
<allow eavesdrop="true"/></policy></busconfig>
"""

# What a desktop does with a click on a notice: its default action. The
# looks are a plain panel's (colours by urgency, the app's icon on the left).
DUNSTRC = """[global]
    font = DejaVu Sans 10
    width = 470
    origin = top-right
    offset = 12x44
    padding = 10
    horizontal_padding = 12
    frame_width = 2
    separator_height = 2
    gap_size = 6
    icon_position = left
    min_icon_size = 40
    max_icon_size = 40
    icon_path = {icons}
    markup = full
    format = "<b>%s</b>\\n%b"
    show_indicators = no
    mouse_left_click = do_action, close_current
    mouse_middle_click = close_current
    mouse_right_click = close_all
[urgency_low]
    background = "#f2f2f2"
    foreground = "#202020"
    frame_color = "#b0b0b0"
    timeout = 0
[urgency_normal]
    background = "#f2f2f2"
    foreground = "#202020"
    frame_color = "#3874d8"
    timeout = 0
[urgency_critical]
    background = "#8c1c13"
    foreground = "#ffffff"
    frame_color = "#ff5a4a"
    timeout = 0
"""


class NotifyCall:
    """One Notify call as dbus-monitor printed it."""

    def __init__(self, when, args, hints):
        self.when = when
        self.app, self.replaces, self.icon, self.summary, self.body = args[:5]
        self.actions = args[5] if len(args) > 5 else []
        self.hints = hints

    @property
    def urgency(self):
        return self.hints.get("urgency")

    def __repr__(self):
        return f"<Notify {self.summary!r} / {self.body!r} urgency {self.urgency}>"


_STRING = re.compile(r'^\s*string "(.*?)"$', re.S | re.M)


def parse_notify_calls(text):
    """The Notify calls in dbus-monitor's output, in order."""
    calls = []
    blocks = re.split(r'^(?=method call |method return |signal |error )', text, flags=re.M)
    for block in blocks:
        head, _, rest = block.partition("\n")
        if not head.startswith("method call") or "member=Notify" not in head:
            continue
        when = float(re.search(r"time=([0-9.]+)", head).group(1))
        # The arguments in order: the five leading scalars, the actions, the hints.
        actions_at = rest.find("   array [")
        scalars = rest[:actions_at] if actions_at >= 0 else rest
        args = []
        for m in re.finditer(r'^   (string|uint32) (?:"(.*?)"|(\S+))$', scalars, re.S | re.M):
            args.append(m.group(2) if m.group(1) == "string" else int(m.group(3)))
        after = rest[actions_at:] if actions_at >= 0 else ""
        arrays = after.split("\n   array [")
        actions = _STRING.findall(arrays[0]) if arrays else []
        hints = {}
        hint_text = arrays[1] if len(arrays) > 1 else ""
        for m in re.finditer(r'dict entry\(\s*string "([^"]*)"\s*variant\s+(\w+) (?:"(.*?)"|(\S+))\s*\)',
                             hint_text, re.S):
            key, kind = m.group(1), m.group(2)
            hints[key] = m.group(3) if kind == "string" else int(m.group(4))
        calls.append(NotifyCall(when, args + [actions], hints))
    return calls


class SessionBus:
    """A session bus for one Desktop, optionally with dunst on it; records
    the Notify calls. Its processes are the desktop's children and go with
    it."""

    def __init__(self, desktop, service=True):
        missing = [t for t in TOOLS if shutil.which(t) is None]
        if missing:
            raise Fail(f"missing {' '.join(missing)}; run scripts/install-deps")
        self.d = desktop
        self.dir = os.path.join(desktop.tmp, "session-bus")
        os.makedirs(self.dir)
        socket = os.path.join(self.dir, "bus")
        config = os.path.join(self.dir, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=socket))
        self.address = f"unix:path={socket}"
        self.bus = desktop.spawn(["dbus-daemon", f"--config-file={config}", "--nofork",
                                  "--nopidfile"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists(socket), 10):
            raise Fail("the session bus did not start")
        desktop.session_bus = self.address
        self.monitor_log = os.path.join(desktop.artefacts, "notify-calls.txt")
        out = open(self.monitor_log, "w")
        desktop.spawn(["dbus-monitor", "--session",
                       "interface='org.freedesktop.Notifications'"],
                      env=desktop.env(), stdout=out, stderr=subprocess.STDOUT)
        out.close()
        # dbus-monitor says NameAcquired (then NameLost) once it monitors.
        if not wait_until(lambda: "NameLost" in self._monitor_text(), 10):
            raise Fail("dbus-monitor did not start monitoring")
        self.dunst = None
        if service:
            self._start_dunst()
        log(f"session bus {self.address}" + (" with dunst" if service else " without a "
                                                                            "notification service"))

    def _start_dunst(self):
        icons = os.path.join(self.dir, "icons")
        os.makedirs(icons)
        svg = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                           "packaging", "pellux-orvat-companion.svg")
        subprocess.run(["rsvg-convert", "-w", "40", "-h", "40", "-o",
                        os.path.join(icons, "pellux-orvat-companion.png"), svg], check=True)
        rc = os.path.join(self.dir, "dunstrc")
        with open(rc, "w") as f:
            f.write(DUNSTRC.format(icons=icons))
        err = open(os.path.join(self.d.artefacts, "dunst.log"), "w")
        self.dunst = self.d.spawn(["dunst", "-config", rc], x=True, stdout=err,
                                  stderr=subprocess.STDOUT)
        err.close()
        if not wait_until(self.service_present, 10, step=0.05):
            raise Fail("dunst did not take org.freedesktop.Notifications")

    def service_present(self):
        r = subprocess.run(["dbus-send", "--session", "--print-reply",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.NameHasOwner",
                            "string:org.freedesktop.Notifications"],
                           env=self.d.env(), capture_output=True, text=True, timeout=10)
        return r.returncode == 0 and "boolean true" in r.stdout

    def _monitor_text(self):
        try:
            with open(self.monitor_log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def calls(self):
        """The app's Notify calls so far."""
        return [c for c in parse_notify_calls(self._monitor_text()) if c.app == APP_NAME]

    def wait_calls(self, count, timeout=10):
        return wait_until(lambda: self.calls() if len(self.calls()) >= count else None, timeout,
                          step=0.02)

    def dunst_windows(self):
        """dunst's notice windows on screen, as Win."""
        viewable = self.d.viewable()
        return [w for top in self.d.tree() for w in top.walk()
                if "Dunst" in w.cls and w.id in viewable and w.w > 1 and w.h > 1]

    def wait_dunst_window(self, timeout=10):
        return wait_until(self.dunst_windows, timeout, step=0.05)


class LanWatch:
    """The daemon's LAN watcher at `interval`, recording into the app's
    daemon's history; its lines ("recorded KIND at WALL: SUMMARY") are kept
    as they come."""

    def __init__(self, desktop, interval="200ms"):
        self.d = desktop
        self.lines = []
        self.cond = threading.Condition()
        tool = os.path.join(desktop.bin_dir, "lan_watch")
        if not os.path.exists(tool):
            raise Fail(f"no {tool} (the lan_watch target)")
        if not wait_until(lambda: os.path.exists(desktop.event_db), 20):
            raise Fail("the daemon made no event store")
        self.proc = desktop.spawn([tool, desktop.event_db, interval], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, daemon=True).start()
        if not self.wait_line("recorded lan.baseline", 20):
            raise Fail(f"the LAN watcher recorded no baseline: {self.lines}")

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            log(f"lan_watch: {line}")
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()

    def wait_line(self, sub, timeout, count=1):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                hits = [line for line in self.lines if sub in line]
                if len(hits) >= count:
                    return hits[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def count(self, sub):
        with self.cond:
            return sum(1 for line in self.lines if sub in line)


def commit_time(line):
    """The wall-clock time of a "recorded ... at WALL: ..." line."""
    m = re.search(r" at ([0-9.]+):", line or "")
    return float(m.group(1)) if m else None


def neigh(d, *args):
    """`ip neigh ARGS` in the scenario's namespace, on its veth."""
    cmd = ["ip", "neigh"] + list(args)
    log("$ " + " ".join(cmd))
    subprocess.run(cmd, check=True)


def balloons(d):
    """The app's tray messages on screen (Qt's balloon: a tool-tip window of
    the app, larger than the tray icon's tool tip)."""
    found = []
    viewable = d.viewable()
    for top in d.tree():
        for w in top.walk():
            if "pellux-orvat-companion" in w.cls and w.id in viewable and w.h > 40:
                types = d.window_types(w.id) or ""
                if "_NET_WM_WINDOW_TYPE_TOOLTIP" in types:
                    found.append(w)
    return found
