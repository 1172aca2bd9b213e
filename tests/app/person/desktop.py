"""A desktop for driving pellux-orvat-companion the way a person does.

One `Desktop` is one private world: a network namespace holding a veth pair
with 10.98.N.1/24 (the app's daemon binds it with -addr lan), an Xvfb display
of its own (Xvfb picks a free number), optionally a tray host (trayer) and a
window manager (openbox), a fresh HOME and XDG_RUNTIME_DIR. Input is real X
input through xdotool; what shows is read back from the X server (xwininfo,
xprop, xev) and from the app's `tessivar.companion.ui` lines; screenshots go
to the artefact folder.

Nothing here sleeps for a fixed time: every wait polls a condition with a
bound, or reads events as the X server reports them.

Python 3 standard library only, plus the X tools that scripts/install-deps
installs.
"""

import ctypes
import http.client
import json
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PORT = 50051
NETNS_MARK = "TESSIVAR_PERSON_NETNS"
HOST_NETNS = "TESSIVAR_PERSON_HOST_NETNS"
# Qt logging rules for the app in place of the UI trace alone, to look into a
# failure: "tessivar.companion.ui=true;qt.qpa.events=true" logs each X event.
QT_RULES_VAR = "TESSIVAR_PERSON_QT_RULES"
UI_PREFIX = "tessivar.companion.ui: "
APP_TITLE = "Pellux Orvat Companion"
PAIRING_TITLE = "Pellux Orvat Pairing"
DIGEST_TITLE = "Companion Digest"
SCREEN = "1600x1000x24"

TOOLS = ["Xvfb", "trayer", "openbox", "xdotool", "xwininfo", "xprop", "xev", "xwd",
         "/usr/bin/convert", "zbarimg", "sqlite3", "stdbuf", "ip", "unshare", "nsenter",
         "dbus-daemon", "avahi-daemon", "avahi-browse"]

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36


class Fail(Exception):
    """A check that the rest of a scenario depends on did not hold."""


_T0 = time.monotonic()


def log(msg):
    print(f"[{time.monotonic() - _T0:7.3f}] {msg}", flush=True)


def wait_until(pred, timeout, step=0.02):
    """Polls `pred` until it returns something true or `timeout` seconds pass;
    returns that value, or None."""
    deadline = time.monotonic() + timeout
    while True:
        v = pred()
        if v:
            return v
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


class Report:
    """expect() records a failed check and goes on; require() also stops the
    scenario. The exit status says whether anything failed."""

    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        if ok:
            log(f"ok: {what}")
        else:
            log(f"FAIL: {what}")
            self.failures.append(what)
        return bool(ok)

    def require(self, ok, what):
        if not self.expect(ok, what):
            raise Fail(what)
        return ok


# ---- Entering a private network namespace ---------------------------------


def need_root_and_tools(what):
    """Exit 77 (skip) when not root; exit 1 naming a missing tool."""
    if os.geteuid() != 0:
        print(f"SKIP: {what} needs root: it makes a network namespace for the app's daemon "
              "(-addr lan binds a veth address there)")
        sys.exit(77)
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        print(f"FAIL: missing {' '.join(missing)}; run scripts/install-deps")
        sys.exit(1)


def enter_private_network():
    """Runs this script again inside `unshare --net` (same arguments), unless
    it already runs there. Inside: checks that the namespace is not the
    host's, and makes this process a subreaper so that every orphan of the
    scenario (a daemon whose app was killed) becomes its child."""
    here = os.readlink("/proc/self/ns/net")
    if os.environ.get(NETNS_MARK) != "1":
        env = dict(os.environ)
        env[NETNS_MARK] = "1"
        env[HOST_NETNS] = here
        os.execvpe("unshare", ["unshare", "--net", "--", sys.executable] + sys.argv, env)
    if here == os.environ.get(HOST_NETNS):
        print("FAIL: not inside a private network namespace")
        sys.exit(1)
    _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def _die_with_parent():
    # The test's processes go when the driver goes (a ctest timeout kills it).
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


# ---- X helpers that need Xlib itself ---------------------------------------


class _Xlib:
    def __init__(self):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetSelectionOwner.restype = ctypes.c_ulong
        x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x

    def selection_owned(self, display, selection):
        d = self.x.XOpenDisplay(display.encode())
        if not d:
            return False
        try:
            atom = self.x.XInternAtom(d, selection.encode(), 0)
            return self.x.XGetSelectionOwner(d, atom) != 0
        finally:
            self.x.XCloseDisplay(d)


# ---- Window tree ----------------------------------------------------------

_TREE_LINE = re.compile(
    r'^(?P<indent>\s*)(?P<id>0x[0-9a-f]+) (?:"(?P<name>.*)"|\(has no name\)): '
    r'\((?P<cls>[^)]*)\)\s+(?P<w>\d+)x(?P<h>\d+)[+-]-?\d+[+-]-?\d+\s+'
    r'\+(?P<ax>-?\d+)\+(?P<ay>-?\d+)')


class Win:
    def __init__(self, m, parent):
        self.id = int(m.group("id"), 16)
        self.name = m.group("name")
        self.cls = re.findall(r'"([^"]*)"', m.group("cls"))
        self.w, self.h = int(m.group("w")), int(m.group("h"))
        self.x, self.y = int(m.group("ax")), int(m.group("ay"))
        self.depth = len(m.group("indent"))
        self.parent = parent
        self.children = []

    def walk(self):
        yield self
        for c in self.children:
            yield from c.walk()

    def centre(self):
        return self.x + self.w // 2, self.y + self.h // 2


def parse_tree(text):
    """The windows of `xwininfo -root -tree`, as a list of top-level Win
    (children nested by indentation)."""
    roots, stack = [], []
    for line in text.splitlines():
        m = _TREE_LINE.match(line)
        if not m:
            continue
        indent = len(m.group("indent"))
        while stack and stack[-1].depth >= indent:
            stack.pop()
        w = Win(m, stack[-1] if stack else None)
        (stack[-1].children if stack else roots).append(w)
        stack.append(w)
    return roots


# ---- The map watcher (xev on the root window) -----------------------------


class XEvent:
    def __init__(self, kind, window, override, synthetic, atom, mono, wall):
        self.kind, self.window, self.override = kind, window, override
        self.synthetic, self.atom, self.mono, self.wall = synthetic, atom, mono, wall


class MapWatcher:
    """Follows the root window's substructure (maps and unmaps of top-level
    windows, override-redirect popups included) and its property changes,
    timestamping each event when it arrives."""

    def __init__(self, desktop):
        self.d = desktop
        self.events = []
        self.cond = threading.Condition()
        self.proc = desktop.spawn(
            ["stdbuf", "-oL", "xev", "-root", "-event", "substructure", "-event", "property"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, x=True)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        # Ready once a property change made after its start comes back.
        for attempt in range(100):
            mark = f"_TSV_MARK_{attempt}"
            desktop.xtool(["xprop", "-root", "-f", mark, "8s", "-set", mark, "x"])
            if self.wait(lambda e, m=mark: e.kind == "PropertyNotify" and e.atom == m, 0.0, 0.2):
                return
        raise Fail("xev does not report root window events")

    def _read(self):
        head = None
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            mono, wall = time.monotonic(), time.time()
            if line and not line[0].isspace():
                head = line
                continue
            if not head or not line.strip():
                continue
            kind = head.split(" ", 1)[0]
            synthetic = "synthetic YES" in head
            wm = re.search(r"window (0x[0-9a-f]+)", line)
            am = re.search(r"atom 0x[0-9a-f]+ \(([^)]*)\)", line)
            ev = XEvent(kind, int(wm.group(1), 16) if wm else None, "override YES" in line,
                        synthetic, am.group(1) if am else None, mono, wall)
            head = None
            with self.cond:
                self.events.append(ev)
                self.cond.notify_all()

    def wait(self, pred, after, timeout):
        """The first event at or after monotonic time `after` for which
        `pred` holds, waiting at most `timeout` seconds; or None."""
        deadline = time.monotonic() + timeout
        seen = 0
        while True:
            with self.cond:
                fresh = self.events[seen:]
                if not fresh:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return None
                    self.cond.wait(left)
                    fresh = self.events[seen:]
                seen += len(fresh)
            # `pred` may ask the X server (xprop): not while holding the reader up.
            for e in fresh:
                if e.mono >= after and pred(e):
                    return e
            if time.monotonic() >= deadline:
                return None

    def wait_popup(self, after, timeout):
        """An override-redirect window (a menu) mapped after `after`."""
        return self.wait(
            lambda e: e.kind == "MapNotify" and e.override and not e.synthetic
            and self.d.is_menu_popup(e.window), after, timeout)

    def wait_unmap(self, window, after, timeout):
        return self.wait(lambda e: e.kind == "UnmapNotify" and e.window == window, after, timeout)


# ---- The app under test -----------------------------------------------------


class App:
    """One launch of pellux-orvat-companion; its standard error (the
    `tessivar.companion.ui` lines) goes to a file in the artefact folder."""

    def __init__(self, desktop, label, proc, log_path):
        self.d, self.label, self.proc, self.log_path = desktop, label, proc, log_path
        self.pid = proc.pid

    def ui_lines(self):
        try:
            with open(self.log_path, errors="replace") as f:
                text = f.read()
        except OSError:
            return []
        return [line.split(UI_PREFIX, 1)[1] for line in text.splitlines() if UI_PREFIX in line]

    def count(self, sub):
        return sum(1 for line in self.ui_lines() if sub in line)

    def wait_ui(self, sub, count=1, timeout=5):
        """Waits for the `count`th ui line holding `sub`; returns that line."""
        def nth():
            hits = [line for line in self.ui_lines() if sub in line]
            return hits[count - 1] if len(hits) >= count else None
        return wait_until(nth, timeout)

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def how_it_ended(self):
        rc = self.proc.poll()
        if rc is None:
            return "still running"
        if rc < 0:
            return f"killed by {signal.Signals(-rc).name}"
        return f"exited with status {rc}"

    def daemon_pids(self):
        return [p for p in children_of(self.pid)
                if os.path.basename(exe_of(p) or "") == self.d.daemon_name]


def children_of(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid and fields[0] != "Z":
            out.append(int(entry))
    return out


def exe_of(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def pid_gone(pidfd, timeout):
    """Whether the process behind `pidfd` ended within `timeout` seconds."""
    return bool(select.select([pidfd], [], [], timeout)[0])


# ---- The desktop --------------------------------------------------------------


class Desktop:
    def __init__(self, name, index, bin_dir, artefacts, tray=True, window_manager=False,
                 bridge_first=False, dnssd=False, phone=False):
        self.name, self.index = name, index
        self.bridge_first, self.dnssd, self.want_phone = bridge_first, dnssd, phone
        self.buses = []  # (dbus, avahi) processes to stop at the end
        self.system_bus = None
        self.phone = None
        self.bin_dir = os.path.abspath(bin_dir)
        self.app_bin = os.path.join(self.bin_dir, "pellux-orvat-companion")
        self.ctl_bin = os.path.join(self.bin_dir, "tessivarctl")
        daemons = sorted(n for n in os.listdir(self.bin_dir)
                         if re.fullmatch(r"tessivard-[a-z0-9]+-[a-z0-9]+", n))
        if not daemons:
            raise Fail(f"no tessivard-OS-ARCH in {self.bin_dir}")
        self.daemon_name = daemons[0]
        self.daemon_bin = os.path.join(self.bin_dir, self.daemon_name)
        self.artefacts = os.path.abspath(artefacts)
        self.tray, self.window_manager = tray, window_manager
        self.addr = f"10.98.{index}.1"
        self.shots = 0
        self.xlib = _Xlib()
        self.display = self.xvfb = self.watcher = None
        # The address of a session bus the scenario made (notices.py); none by default.
        self.session_bus = None

    # Folders of the app (XDG defaults under the temporary HOME).
    @property
    def app_support(self):
        return os.path.join(self.home, ".local/share/Pellux Orvat/Companion")

    @property
    def config_dir(self):
        return os.path.join(self.app_support, "tessivard")

    @property
    def pairing_code_file(self):
        return os.path.join(self.config_dir, "pairing-code.json")

    @property
    def event_db(self):
        return os.path.join(self.config_dir, "events.sqlite")

    @property
    def log_dir(self):
        return os.path.join(self.home, ".local/state/Pellux Orvat")

    @property
    def daemon_log(self):
        return os.path.join(self.log_dir, "Pellux Orvat Companion.log")

    def daemon_args(self):
        """The daemon's command line as the app builds it."""
        return [self.daemon_bin, "-addr", "lan", "-port", str(PORT), "-config", self.config_dir,
                "-pairing-code-file", self.pairing_code_file]

    # ---- Set-up and tear-down ----

    def __enter__(self):
        shutil.rmtree(self.artefacts, ignore_errors=True)
        os.makedirs(self.artefacts)
        self.tmp = tempfile.mkdtemp(prefix=f"tessivar-person-{self.name}-")
        self.home = os.path.join(self.tmp, "home")
        self.run_dir = os.path.join(self.tmp, "run")
        os.makedirs(self.home)
        os.mkdir(self.run_dir, 0o700)
        try:
            self._network()
            if self.want_phone:
                self.phone = Phone(self)
            if self.dnssd:
                self.system_bus = self.start_avahi(f"tsvapp{self.index}", "app")
            if self.phone and self.dnssd:
                self.phone.bus = self.start_avahi(f"tsvphone{self.index}", "phone",
                                                  netns=self.phone.ns_path)
            self._x()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.display is not None and exc[0] is not None:
            try:
                self.screenshot("at-failure")
            except Exception:
                pass
            self._save_window_state()
        for dbus, avahi in reversed(self.buses):
            for p in (avahi, dbus):
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.buses = []
        if self.phone:
            self.phone.close()
        self._sweep()
        if os.path.exists(self.daemon_log):
            shutil.copy(self.daemon_log, os.path.join(self.artefacts, "daemon.log"))
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def _save_window_state(self):
        """What the X server holds at a failure: the window tree, the active
        window and each app window's state and type, in windows.txt."""
        lines = []
        for argv in (["xwininfo", "-root", "-tree"],
                     ["xprop", "-root", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST"],
                     ["xdotool", "search", "--onlyvisible", "--name", ""]):
            try:
                lines += [f"$ {' '.join(argv)}", self.xtool(argv, check=False, timeout=5)]
            except Exception as e:  # the server may be gone already
                lines.append(f"$ {' '.join(argv)}: {e}")
        try:
            for top in self.tree():
                for w in top.walk():
                    if "pellux-orvat-companion" in w.cls:
                        lines += [f"$ xprop -id {w.id}", self.xtool(
                            ["xprop", "-id", str(w.id), "WM_STATE", "_NET_WM_STATE",
                             "_NET_WM_WINDOW_TYPE", "WM_NAME"], check=False, timeout=5)]
        except Exception as e:
            lines.append(f"window properties: {e}")
        if self.watcher:
            lines.append("$ root window events (seconds since the first)")
            with self.watcher.cond:
                events = list(self.watcher.events)
            t0 = events[0].mono if events else 0
            for e in events:
                lines.append(f"{e.mono - t0:9.3f} {e.kind} {hex(e.window) if e.window else '-'}"
                             f"{' override' if e.override else ''}"
                             f"{' synthetic' if e.synthetic else ''} {e.atom or ''}")
        with open(os.path.join(self.artefacts, "windows.txt"), "w") as f:
            f.write("\n".join(lines))

    def _network(self):
        if self.bridge_first:
            # A docker-like bridge listed before the LAN interface: made
            # first, with an address, up, without carrier or default route.
            for cmd in (["ip", "link", "add", "tsvdock0", "type", "bridge"],
                        ["ip", "addr", "add", "172.17.0.1/16", "dev", "tsvdock0"],
                        ["ip", "link", "set", "tsvdock0", "up"]):
                subprocess.run(cmd, check=True)
        for cmd in (["ip", "link", "set", "lo", "up"],
                    ["ip", "link", "add", "tsv0", "type", "veth", "peer", "name", "tsv1"],
                    ["ip", "addr", "add", f"{self.addr}/24", "dev", "tsv0"],
                    ["ip", "link", "set", "tsv0", "up"],
                    ["ip", "link", "set", "tsv1", "up"]):
            subprocess.run(cmd, check=True)
        if self.bridge_first:
            subprocess.run(["ip", "route", "add", "default", "via", f"10.98.{self.index}.2"],
                           check=True)
        log(f"network namespace with tsv0 {self.addr}/24")

    def sh(self, script):
        """A command in the app's namespace (the laptop changing network)."""
        log(f"$ {script}")
        subprocess.run(["sh", "-c", script], check=True)

    def start_avahi(self, host_name, label, netns=None):
        """A private system D-Bus and an avahi-daemon in this namespace (or
        in `netns`), its /run a tmpfs of its own mount namespace. Returns the
        bus address."""
        d = os.path.join(self.tmp, f"avahi-{label}")
        os.makedirs(d)
        with open(os.path.join(d, "dbus.conf"), "w") as f:
            f.write(f"<busconfig><type>system</type><listen>unix:path={d}/bus</listen>"
                    "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
                    "<allow own=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow receive_sender=\"*\"/></policy></busconfig>\n")
        with open(os.path.join(d, "avahi.conf"), "w") as f:
            f.write(f"[server]\nhost-name={host_name}\nuse-ipv4=yes\nuse-ipv6=no\n"
                    "[wide-area]\nenable-wide-area=no\n"
                    "[publish]\npublish-hinfo=no\npublish-workstation=no\n")
        enter = ["nsenter", f"--net={netns}"] if netns else []
        bus = f"unix:path={d}/bus"
        dbus = self.spawn(enter + ["dbus-daemon", f"--config-file={d}/dbus.conf", "--nofork",
                                   "--nopidfile", "--print-address"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        dbus.stdout.readline()  # printed once it listens
        env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus)
        out = open(os.path.join(self.artefacts, f"avahi-{label}.log"), "w")
        avahi = self.spawn(enter + [
            "unshare", "--mount", "--", "sh", "-c",
            "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && exec avahi-daemon "
            f"-f {d}/avahi.conf --no-drop-root --no-chroot --no-rlimits --no-proc-title"],
            env=env, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        log_path = os.path.join(self.artefacts, f"avahi-{label}.log")

        def started():
            with open(log_path, errors="replace") as f:
                return "Server startup complete" in f.read()
        if not wait_until(started, 20):
            raise Fail(f"avahi-daemon ({label}) did not start")
        self.buses.append((dbus, avahi))
        log(f"avahi-daemon {host_name} on {bus}")
        return bus

    def announced(self, bus, netns=None):
        """What DNS-SD shows for _tessivar._tcp through the Avahi on `bus`:
        (address, port, txt) of each resolved instance."""
        enter = ["nsenter", f"--net={netns}"] if netns else []
        r = subprocess.run(enter + ["avahi-browse", "-rpt", "_tessivar._tcp"],
                           env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus),
                           capture_output=True, text=True, timeout=30)
        found = []
        for line in r.stdout.splitlines():
            f = line.split(";")
            if f[0] == "=" and len(f) >= 10 and f[2] == "IPv4":
                found.append((f[7], int(f[8]), f[9]))
        return found

    def answers_at(self, addr):
        """/healthz answers on `addr` (seen from the app's namespace)."""
        try:
            c = http.client.HTTPConnection(addr, PORT, timeout=1)
            c.request("GET", "/healthz")
            ok = c.getresponse().status == 200
            c.close()
            return ok
        except OSError:
            return False

    def daemon_log_lines(self, sub):
        try:
            with open(self.daemon_log, errors="replace") as f:
                return [line for line in f.read().splitlines() if sub in line]
        except OSError:
            return []

    def pairing_file_host(self):
        try:
            with open(self.pairing_code_file) as f:
                return json.load(f).get("host")
        except (OSError, ValueError):
            return None

    def _x(self):
        # Xvfb takes /tmp/.X<N>-lock (so no two servers share a number, in any
        # namespace) and, when it inherits SIGUSR1 ignored, sends it to its
        # parent once it accepts connections. -displayfd would skip the lock.
        ready = []
        signal.signal(signal.SIGUSR1, lambda *_: ready.append(True))

        def child():
            signal.signal(signal.SIGUSR1, signal.SIG_IGN)
            _die_with_parent()

        for attempt in range(20):
            number = 300 + self.index + 1000 * attempt
            ready.clear()
            with open(os.path.join(self.artefacts, "xvfb.log"), "w") as err:
                xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", SCREEN,
                                         "-nolisten", "tcp", "-noreset"], preexec_fn=child,
                                        stdout=subprocess.DEVNULL, stderr=err)
            if not wait_until(lambda: ready or xvfb.poll() is not None, 20):
                raise Fail("Xvfb did not start")
            if ready:
                self.display, self.xvfb = f":{number}", xvfb
                break
            log(f"display :{number} is taken; trying another")
        else:
            raise Fail("no free display number for Xvfb")
        log(f"Xvfb on display {self.display}")
        self.watcher = MapWatcher(self)
        if self.window_manager:
            # Openbox owns WM_S0 early in its start-up, before it has loaded
            # its key bindings and adopted the windows already mapped; it runs
            # the --startup command once it is fully up. The app starts after
            # that, as on a desktop whose session is up before any app.
            started = os.path.join(self.tmp, "openbox.started")
            with open(os.path.join(self.artefacts, "openbox.log"), "w") as err:
                self.spawn(["openbox", "--sm-disable",
                            "--startup", f"touch {shlex.quote(started)}"],
                           stdout=subprocess.DEVNULL, stderr=err, x=True)
            if not wait_until(lambda: os.path.exists(started), 20, step=0.01):
                raise Fail("openbox did not finish starting")
            if not self.xlib.selection_owned(self.display, "WM_S0"):
                raise Fail("openbox did not take the window manager selection")
            # The first key from xdotool's virtual keyboard makes the server
            # send every client the new keyboard's map, and openbox drops and
            # takes its key bindings again; a key it gets meanwhile reaches
            # the focused window instead (an Alt+F4 that closed nothing). So
            # one Shift now, before any window: openbox handles the map before
            # it manages the app's first window, which the scenarios wait for.
            self.xtool(["xdotool", "key", "shift"])
            log("openbox manages the screen")
        if self.tray:
            self.spawn(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                        "--height", "28", "--SetDockType", "true", "--transparent", "false",
                        "--tint", "0xdddddd"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, x=True)
            if not wait_until(lambda: self.xlib.selection_owned(self.display,
                                                                "_NET_SYSTEM_TRAY_S0"), 20):
                raise Fail("trayer did not take the system tray selection")
            log("trayer holds the system tray")

    def _sweep(self):
        """Kills what the scenario started and still runs: processes in this
        namespace that descend from this driver, Xvfb last and with a
        termination signal, so that it removes its lock and socket files.
        Reaps them all (this process is their subreaper)."""
        me = os.getpid()
        spared = {self.xvfb.pid} if self.xvfb else set()
        mine = os.readlink("/proc/self/ns/net")

        def ours():
            found = []
            for entry in os.listdir("/proc"):
                if not entry.isdigit() or int(entry) == me:
                    continue
                pid = int(entry)
                try:
                    if os.readlink(f"/proc/{pid}/ns/net") != mine:
                        continue
                except OSError:
                    continue
                p, hops = pid, 0
                while p > 1 and p != me and hops < 64:
                    p, hops = parent_of(p), hops + 1
                if p == me:
                    found.append(pid)
            return found

        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            left = [p for p in ours() if p not in spared]
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            _reap()
            if not left:
                break
            time.sleep(0.02)
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()

    # ---- Processes ----

    def env(self, path_prefix=None):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "QT_", "TESSIVAR_PERSON"))}
        env.update({
            "HOME": self.home, "XDG_RUNTIME_DIR": self.run_dir, "TMPDIR": self.tmp,
            "DISPLAY": self.display or "", "LANG": "C.UTF-8",
            # No D-Bus of the host: nothing reaches a system Avahi or a session.
            "DBUS_SYSTEM_BUS_ADDRESS": self.system_bus or f"unix:path={self.tmp}/no-system-bus",
            "QT_LOGGING_RULES": os.environ.get(QT_RULES_VAR, "tessivar.companion.ui=true"),
        })
        if self.session_bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.session_bus
        if path_prefix:
            env["PATH"] = path_prefix + ":" + env.get("PATH", "/usr/bin:/bin")
        return env

    def spawn(self, argv, x=False, env=None, new_session=False, **kw):
        if env is None:
            env = self.env() if x else None
        return subprocess.Popen(argv, env=env, preexec_fn=_die_with_parent,
                                start_new_session=new_session, **kw)

    def xtool(self, argv, check=True, timeout=20):
        r = subprocess.run(argv, env=self.env(), capture_output=True, text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise Fail(f"{' '.join(argv)}: {r.stderr.strip()}")
        return r.stdout

    def launch_app(self, label, path_prefix=None, extra_env=None):
        path = os.path.join(self.artefacts, f"app-{label}.log")
        out = open(path, "w")
        env = self.env(path_prefix=path_prefix)
        env.update(extra_env or {})
        proc = self.spawn([self.app_bin], env=env, stdout=out,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        out.close()
        log(f"launched the app ({label}), pid {proc.pid}")
        return App(self, label, proc, path)

    def ctl(self, *args, extra_env=None):
        env = self.env()
        env.update(extra_env or {})
        r = subprocess.run([self.ctl_bin, "--state", os.path.join(self.tmp, "ctl")] + list(args),
                           capture_output=True, text=True, timeout=30, env=env)
        log(f"tessivarctl {' '.join(args)} -> {r.returncode}: {(r.stdout + r.stderr).strip()}")
        return r

    def daemon_answers(self):
        return self.answers_at(self.addr)

    def listener_pids(self):
        """The processes holding the TCP socket that listens on the port."""
        inodes = set()
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                with open(table) as f:
                    rows = f.read().splitlines()[1:]
            except OSError:
                continue
            for row in rows:
                cols = row.split()
                if cols[1].endswith(f":{PORT:04X}") and cols[3] == "0A":
                    inodes.add(f"socket:[{cols[9]}]")
        pids = set()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                fds = os.listdir(f"/proc/{entry}/fd")
                if any(os.readlink(f"/proc/{entry}/fd/{fd}") in inodes for fd in fds):
                    pids.add(int(entry))
            except OSError:
                continue
        return pids

    def app_daemon_serves(self, app):
        """The app's own daemon holds the listening socket and answers."""
        mine = set(app.daemon_pids())
        listeners = self.listener_pids()
        return bool(listeners) and listeners <= mine and self.daemon_answers()

    def pairing_code(self):
        try:
            with open(self.pairing_code_file) as f:
                return json.load(f).get("pairingCode")
        except (OSError, ValueError):
            return None

    # ---- Windows ----

    def tree(self):
        return parse_tree(self.xtool(["xwininfo", "-root", "-tree"]))

    def panels(self):
        """Trayer's panel windows (framed by the window manager when one runs)."""
        return [w for top in self.tree() for w in top.walk()
                if w.name == "panel" and "trayer" in w.cls]

    def tray_icon(self):
        """The app's icon docked in trayer's panel, or None."""
        for panel in self.panels():
            for w in panel.walk():
                if w is not panel and "pellux-orvat-companion" in w.cls:
                    return w
        return None

    def viewable(self):
        out = self.xtool(["xdotool", "search", "--onlyvisible", "--name", ""], check=False)
        return {int(x) for x in out.split()}

    def windows(self, title, wtype=None):
        """Viewable application windows named `title` (tray icons left out),
        optionally of one _NET_WM_WINDOW_TYPE (NORMAL, DIALOG...)."""
        viewable = self.viewable()
        docked = {w.id for panel in self.panels() for w in panel.walk()}
        found = []
        for top in self.tree():
            for w in top.walk():
                if w.id in docked:
                    continue
                if w.name == title and w.id in viewable and "pellux-orvat-companion" in w.cls:
                    if wtype is None or \
                            f"_NET_WM_WINDOW_TYPE_{wtype}" in (self.window_types(w.id) or ""):
                        found.append(w)
        return found

    def wait_window(self, title, wtype=None, timeout=15):
        return wait_until(lambda: self.windows(title, wtype), timeout, step=0.05)

    def wait_no_window(self, title, wtype=None, timeout=15):
        return wait_until(lambda: not self.windows(title, wtype), timeout, step=0.05)

    def window_types(self, wid):
        """The window's _NET_WM_WINDOW_TYPE as xprop prints it; None when
        the window is gone."""
        r = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE"], env=self.env(),
                           capture_output=True, text=True, timeout=20)
        return r.stdout if r.returncode == 0 else None

    def is_menu_popup(self, wid):
        """An override-redirect window that is still there and is not a tool
        tip (Qt marks its menus only as NORMAL, its tool tips as TOOLTIP)."""
        types = self.window_types(wid)
        return types is not None and "_NET_WM_WINDOW_TYPE_TOOLTIP" not in types

    def alerts(self):
        """The app's message boxes on screen."""
        return self.windows(APP_TITLE, "DIALOG")

    def focused(self):
        out = self.xtool(["xdotool", "getwindowfocus"], check=False).strip()
        return int(out) if out.isdigit() else None

    # ---- Input ----

    def click(self, x, y, button):
        # One xdotool: the server takes the move before the click.
        self.xtool(["xdotool", "mousemove", str(x), str(y), "click", str(button)])

    def key(self, *keys):
        log(f"keys {' '.join(keys)}")
        self.xtool(["xdotool", "key", "--delay", "40"] + list(keys))

    def wait_tray_icon(self, timeout=20):
        return wait_until(self.tray_icon, timeout, step=0.05)

    def open_menu(self, button, timeout=10):
        """Clicks the tray icon with `button`; the menu's popup window when
        one is mapped within `timeout`, else None."""
        icon = self.tray_icon()
        if icon is None:
            raise Fail("no tray icon to click")
        x, y = icon.centre()
        log(f"click button {button} on the tray icon at {x},{y}")
        t0 = time.monotonic()
        self.click(x, y, button)
        ev = self.watcher.wait_popup(t0, timeout)
        if ev:
            log(f"menu popup 0x{ev.window:x} mapped {1000 * (ev.mono - t0):.0f} ms after the click")
        return ev

    def close_menu(self, popup, timeout=5):
        t0 = time.monotonic()
        self.key("Escape")
        return self.watcher.wait_unmap(popup.window, t0, timeout) is not None or \
            popup.window not in self.viewable()

    def press_alert_default(self, timeout=10):
        """Answers the newest message box with Return: the app gives its
        first button the focus. When the X focus is elsewhere (no window
        manager gives it back after another box closed), the box is focused
        first, as a click on it would. The app writes its `alert:` line as
        it opens the box, so the box may not be on screen yet: it is waited
        for."""
        boxes = wait_until(self.alerts, timeout, step=0.05)
        if not boxes:
            return False
        ids = {b.id for b in boxes}
        focus = self.focused()
        if focus not in ids:
            log(f"focus is on {focus}, not on a message box; focusing 0x{boxes[-1].id:x}")
            self.xtool(["xdotool", "windowfocus", "--sync", str(boxes[-1].id)], check=False)
        self.key("Return")
        # The app shows its boxes one at a time: the next one may take the
        # place of the one answered, so it is that box's going that counts.
        pressed = boxes[-1].id
        return wait_until(lambda: pressed not in {b.id for b in self.alerts()}, timeout,
                          step=0.05) is not None

    # ---- Screenshots ----

    def screenshot(self, name, window=None):
        """Saves the display, or one window, as <artefacts>/NN-name.png."""
        self.shots += 1
        path = os.path.join(self.artefacts, f"{self.shots:02d}-{name}.png")
        src = ["-id", str(window)] if window else ["-root"]
        xwd = subprocess.Popen(["xwd", "-silent"] + src, env=self.env(), stdout=subprocess.PIPE)
        conv = subprocess.run(["/usr/bin/convert", "xwd:-", path], stdin=xwd.stdout,
                              capture_output=True, timeout=30)
        xwd.stdout.close()
        xwd.wait(30)
        if conv.returncode != 0 or xwd.returncode != 0:
            log(f"screenshot {name} failed: {conv.stderr.decode(errors='replace').strip()}")
            return None
        log(f"screenshot {path}")
        return path

    def window_link(self, title=PAIRING_TITLE):
        """The link in the QR code of the window `title`, as a phone's camera
        reads it from the screen; None when there is no such window or no
        code in it. The picture is not kept."""
        windows = self.windows(title)
        if not windows:
            return None
        path = os.path.join(self.tmp, "look.png")
        xwd = subprocess.Popen(["xwd", "-silent", "-id", str(windows[0].id)], env=self.env(),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        conv = subprocess.run(["/usr/bin/convert", "xwd:-", path], stdin=xwd.stdout,
                              capture_output=True, timeout=30)
        xwd.stdout.close()
        xwd.wait(30)
        if conv.returncode != 0 or xwd.returncode != 0:
            return None
        return self.decode_qr(path)

    def decode_qr(self, png):
        r = subprocess.run(["zbarimg", "-q", "--raw", png], capture_output=True, text=True)
        return r.stdout.strip() if r.returncode == 0 else None


class Phone:
    """A phone on the laptop's LAN: a network namespace of its own holding
    the veth's other end (tsv1, 10.98.N.50/24), where tessivarctl runs as the
    phone app would. It is kept by a process that sleeps in it."""

    def __init__(self, desktop):
        self.d = desktop
        self.addr = f"10.98.{desktop.index}.50"
        self.bus = None
        self.keeper = desktop.spawn(["unshare", "--net", "--", "sleep", "100000"])
        self.ns_path = f"/proc/{self.keeper.pid}/ns/net"
        here = os.readlink("/proc/self/ns/net")
        if not wait_until(lambda: os.path.exists(self.ns_path) and
                          os.readlink(self.ns_path) != here, 10):
            raise Fail("the phone's namespace did not come up")
        subprocess.run(["ip", "link", "set", "tsv1", "netns", str(self.keeper.pid)], check=True)
        for cmd in (["ip", "link", "set", "lo", "up"],
                    ["ip", "addr", "add", f"{self.addr}/24", "dev", "tsv1"],
                    ["ip", "link", "set", "tsv1", "up"]):
            self.run(cmd, check=True)
        log(f"phone namespace with tsv1 {self.addr}/24")

    def run(self, argv, **kw):
        return subprocess.run(["nsenter", f"--net={self.ns_path}"] + argv, **kw)

    def ctl(self, *args, timeout=60):
        env = self.d.env()
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.bus or f"unix:path={self.d.tmp}/no-system-bus"
        t0 = time.monotonic()
        r = self.run([self.d.ctl_bin, "--state", os.path.join(self.d.tmp, "phone-ctl")] +
                     list(args), capture_output=True, text=True, timeout=timeout, env=env)
        r.seconds = time.monotonic() - t0
        log(f"phone: tessivarctl {' '.join(args)} -> {r.returncode} in {r.seconds:.1f} s: "
            f"{(r.stdout + r.stderr).strip()}")
        return r

    def close(self):
        self.keeper.kill()
        self.keeper.wait()


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
        return int(stat[stat.rindex(")") + 2:].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def _reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def main(scenarios, argv):
    """`SCRIPT NAME --bin DIR --artefacts DIR`: runs one scenario; exit 0
    when all its checks held, 1 otherwise, 77 when not root."""
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("scenario", choices=sorted(scenarios))
    ap.add_argument("--bin", required=True, help="folder of the built programs")
    ap.add_argument("--artefacts", required=True, help="folder for screenshots and logs")
    args = ap.parse_args(argv)
    need_root_and_tools(f"the person-driven GUI test {args.scenario}")
    enter_private_network()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    report = Report()
    index, run = scenarios[args.scenario]
    try:
        run(report, index, args.bin, os.path.join(args.artefacts, args.scenario))
    except Fail as e:
        # A Fail raised by a step (no menu to choose from, no tray icon to
        # click) is a failed check too; one raised by require() is counted.
        if str(e) not in report.failures:
            report.expect(False, str(e))
    except subprocess.TimeoutExpired as e:
        report.expect(False, f"{e.cmd} did not finish")
    if report.failures:
        log(f"{len(report.failures)} check(s) failed:")
        for f in report.failures:
            log(f"  - {f}")
        return 1
    log("all checks held")
    return 0
