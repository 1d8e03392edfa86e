#!/usr/bin/python3
"""End-to-end check of btrvtest: the real program and the real record manager
on a private X server, driven by real input events and read back through the
accessibility bus.

It starts, in a private D-Bus session, Xvfb on a free display, openbox, the
AT-SPI bus launcher and the program, with drive e: mapped to a fresh temporary
directory that holds the sample data file. It then finds the window's widgets
through AT-SPI (names, roles, screen positions, text), presses the buttons
with xdotool (mouse clicks and keys), checks every message box (its text,
title and place on the screen) and closes it with a key, and compares the
record list with the sample's records in key 1 order. Closing
the window with Alt+F4 must end the program with exit code 0 and without a
close call to the record manager.

With --recorder, the program runs with the call recorder in front of the
record manager (the recorder's folder first on LD_LIBRARY_PATH): its trace
must hold the same calls, in the same order, as the record manager's own,
replaying it against the record manager must give 0 differences, and
btrvutil show must print each call by name with its status and each record
read with its name as text.

Every wait is a poll with a deadline, and the whole run is bounded by
--timeout; everything the check started is stopped when it ends.

Needs Debian's /usr/bin/python3 with python3-dbus, xvfb, xdotool, openbox,
dbus and at-spi2-core (scripts/bootstrap installs them).
"""

import argparse
import ctypes
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

import dbus

SESSION_MARK = "BTRVTEST_E2E_IN_SESSION"
DATA_FILE = os.path.join("v4dat1", "ahshnf.btr")
BOX_TITLE = "情報"
LABELS = ["Btrv OPEN", "Btrv CLOSE", "Btrv GETFIRST", "Btrv GETFIRST"]
BUTTONS = ["OPEN", "CLOSE", "GET First", "GET Next"]

# AT-SPI state bits (AtspiStateType).
STATE_ACTIVE = 1
STATE_FOCUSED = 12
STATE_SHOWING = 25

ACC = "org.a11y.atspi.Accessible"
COMPONENT = "org.a11y.atspi.Component"
TEXT = "org.a11y.atspi.Text"
PROPS = "org.freedesktop.DBus.Properties"
ATSPI_COORD_SCREEN = dbus.UInt32(0)


class Failure(Exception):
    """A check that failed; the message says what was expected and seen."""


class Deadline:
    """The run's overall time budget; every wait takes the smaller of its own
    limit and what is left of the budget."""

    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def left(self):
        return self.end - time.monotonic()

    def wait_for(self, what, probe, limit=10.0, interval=0.02):
        """Calls probe() until it returns something other than None/False;
        returns that, or raises Failure naming `what` at the deadline."""
        end = min(time.monotonic() + limit, self.end)
        last_error = None
        while True:
            try:
                result = probe()
                if result is not None and result is not False:
                    return result
            except dbus.DBusException as e:  # the tree changes under us
                last_error = e
            if time.monotonic() >= end:
                detail = f" (last error: {last_error})" if last_error else ""
                raise Failure(f"timed out waiting for {what}{detail}")
            time.sleep(interval)


def _die_with_parent():
    # Children of the check die with it, even if it is killed outright.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    os.setsid()


class Processes:
    """What the check started, stopped in reverse order at the end."""

    def __init__(self, logdir):
        self.logdir = logdir
        self.started = []  # (name, Popen, log path)

    def start(self, name, argv, env, pass_fds=()):
        log = os.path.join(self.logdir, name + ".log")
        with open(log, "wb") as out:
            p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT,
                                 pass_fds=pass_fds, preexec_fn=_die_with_parent)
        self.started.append((name, p, log))
        return p

    def log_text(self, name):
        for n, _, log in self.started:
            if n == name:
                with open(log, "rb") as f:
                    return f.read().decode("utf-8", "replace")
        return ""

    def stop_all(self):
        for name, p, _ in reversed(self.started):
            if p.poll() is None:
                _signal_group(p, signal.SIGTERM)
                try:
                    p.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    _signal_group(p, signal.SIGKILL)
                    p.wait(timeout=3)
            else:
                # The leader has gone; take what it left in its group.
                _signal_group(p, signal.SIGKILL)


def _signal_group(p, sig):
    try:
        os.killpg(p.pid, sig)  # each child leads its own session/group
    except ProcessLookupError:
        pass


def run(argv, env, timeout=10.0, check=True):
    try:
        r = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"{' '.join(argv)} did not finish in {timeout:g} s")
    if check and r.returncode != 0:
        raise Failure(f"{' '.join(argv)} exited {r.returncode}: "
                      f"{r.stderr.decode('utf-8', 'replace').strip()}")
    return r


class Node:
    """A snapshot of one accessible object."""

    def __init__(self, bus, ref):
        self.bus = bus
        self.bus_name, self.path = ref
        self.obj = bus.get_object(self.bus_name, self.path, introspect=False)
        self.name = str(self.obj.Get(ACC, "Name", dbus_interface=PROPS))
        self.role = str(self.obj.GetRoleName(dbus_interface=ACC))
        words = self.obj.GetState(dbus_interface=ACC)
        self.states = sum(int(w) << (32 * i) for i, w in enumerate(words))
        self._children = None

    def has(self, state):
        return bool(self.states >> state & 1)

    def extents(self):
        x, y, w, h = self.obj.GetExtents(ATSPI_COORD_SCREEN, dbus_interface=COMPONENT)
        return int(x), int(y), int(w), int(h)

    def text(self):
        return str(self.obj.GetText(0, -1, dbus_interface=TEXT))

    @property
    def children(self):
        """Read from the program on first use, then kept with the snapshot."""
        if self._children is None:
            refs = self.obj.GetChildren(dbus_interface=ACC)
            self._children = [Node(self.bus, r) for r in refs]
        return self._children

    def walk(self, depth=0):
        yield self
        if depth < 12:
            for c in self.children:
                yield from c.walk(depth + 1)

    def find(self, role=None, name=None):
        return [n for n in self.walk()
                if (role is None or n.role == role) and (name is None or n.name == name)]

    def describe(self, depth=0):
        lines = [f"{'  ' * depth}{self.role} {self.name!r} states={self.states:#x}"]
        for c in self.children:
            lines.extend(c.describe(depth + 1))
        return lines


class Accessibility:
    """The AT-SPI bus of our private session, limited to one process."""

    def __init__(self, deadline, pid):
        self.deadline = deadline
        self.pid = pid
        session = dbus.SessionBus()
        # Wait for our launcher to own the name; asking before then would
        # make the session bus start another launcher of its own.
        deadline.wait_for("the AT-SPI bus launcher",
                          lambda: session.name_has_owner("org.a11y.Bus"))

        def address():
            bus = session.get_object("org.a11y.Bus", "/org/a11y/bus")
            return str(bus.GetAddress(dbus_interface="org.a11y.Bus"))

        addr = deadline.wait_for("the AT-SPI bus", address)
        self.bus = dbus.bus.BusConnection(addr)
        self.app_ref = None

    def _find_app(self):
        root = self.bus.get_object("org.a11y.atspi.Registry",
                                   "/org/a11y/atspi/accessible/root", introspect=False)
        daemon = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     introspect=False)
        for bus_name, path in root.GetChildren(dbus_interface=ACC):
            pid = daemon.GetConnectionUnixProcessID(bus_name,
                                                    dbus_interface="org.freedesktop.DBus")
            if int(pid) == self.pid:
                return (bus_name, path)
        return None

    def app(self):
        """The program's accessible tree as it stands now."""
        if self.app_ref is None:
            self.app_ref = self.deadline.wait_for("the program on the accessibility bus",
                                                  self._find_app, limit=20)
        return Node(self.bus, self.app_ref)

    def windows(self):
        return self.app().children


class Check:
    def __init__(self, args):
        self.args = args
        self.deadline = Deadline(args.timeout)
        self.tmp = tempfile.mkdtemp(prefix="btrvtest-e2e-")
        self.procs = Processes(self.tmp)
        self.recorded = os.path.join(self.tmp, "calls.trace")
        self.failures = []
        self.program = None
        self.a11y = None
        self.memo = None
        self.screen = None

    # ---- reporting

    def elapsed(self):
        return f"[{self.args.timeout - self.deadline.left():5.1f}s]"

    def ok(self, what):
        print(f"ok - {self.elapsed()} {what}", flush=True)

    def expect(self, cond, what, seen):
        """A check that lets the run go on when it fails."""
        if cond:
            self.ok(what)
        else:
            print(f"FAIL - {self.elapsed()} {what}: saw {seen}", flush=True)
            self.failures.append(what)

    # ---- environment

    def base_env(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("AT_SPI_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
                            "QT_QPA_PLATFORM", "WBTRV32_DRIVE_E", "WBTRV32_TRACE")}
        for sub in ("runtime", "config", "cache", "data"):
            os.makedirs(os.path.join(self.tmp, sub), mode=0o700)
        env.update(XDG_RUNTIME_DIR=os.path.join(self.tmp, "runtime"),
                   XDG_CONFIG_HOME=os.path.join(self.tmp, "config"),
                   XDG_CACHE_HOME=os.path.join(self.tmp, "cache"),
                   XDG_DATA_HOME=os.path.join(self.tmp, "data"))
        return env

    def start_display(self, env):
        read_fd, write_fd = os.pipe()
        self.procs.start("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                                  "-screen", "0", "1280x1024x24", "-noreset"],
                         env, pass_fds=(write_fd,))
        os.close(write_fd)
        got = b""
        end = min(time.monotonic() + 10, self.deadline.end)
        while not got.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], max(0, end - time.monotonic()))
            if not ready:
                raise Failure("Xvfb did not report its display")
            chunk = os.read(read_fd, 64)
            if not chunk:
                raise Failure("Xvfb exited: " + self.procs.log_text("xvfb").strip())
            got += chunk
        os.close(read_fd)
        env["DISPLAY"] = ":" + got.decode().strip()

        self.procs.start("openbox", ["openbox", "--sm-disable"], env)

        def wm_ready():
            return run(["xdotool", "get_desktop"], env, check=False).returncode == 0

        self.deadline.wait_for("openbox to manage the display", wm_ready)
        size = run(["xdotool", "getdisplaygeometry"], env).stdout.split()
        self.screen = (int(size[0]), int(size[1]))

    def start_accessibility(self, env):
        launcher = self.args.atspi_launcher
        self.procs.start("at-spi-bus-launcher", [launcher, "--launch-immediately"], env)

    def make_drive(self):
        drive = os.path.join(self.tmp, "drive-e")
        os.makedirs(os.path.join(drive, "v4dat1"))
        data_file = os.path.join(drive, DATA_FILE)
        self.make_sample(data_file)
        return drive, data_file

    def make_sample(self, data_file):
        env = dict(os.environ, BTRVUTIL=self.args.btrvutil)
        r = subprocess.run([self.args.make_sample, data_file], env=env,
                           capture_output=True, timeout=30)
        if r.returncode != 0 or not os.path.isfile(data_file):
            raise Failure(f"make-sample exited {r.returncode}: "
                          f"{r.stderr.decode('utf-8', 'replace').strip()}")

    def expected_lines(self, data_file):
        """The list lines that GET Next shows for the sample, in key 1 order:
        bytes 20-71 of each record, cut at the first NUL, decoded as code
        page 932 (btrvutil dumps the raw records in the order of key 1)."""
        stat = run([self.args.btrvutil, "stat", data_file], os.environ, timeout=30)
        m = re.search(rb"^record length\s+(\d+)", stat.stdout, re.M)
        if not m:
            raise Failure(f"btrvutil stat shows no record length: {stat.stdout!r}")
        length = int(m.group(1))
        raw = run([self.args.btrvutil, "dump", data_file, "--key", "1", "--format", "fixed"],
                  os.environ, timeout=30).stdout
        if length < 72 or len(raw) % length:
            raise Failure(f"btrvutil dump gave {len(raw)} bytes for records of {length}")
        lines = []
        for at in range(0, len(raw), length):
            line = raw[at + 20:at + 72].split(b"\0", 1)[0]
            lines.append(line.decode("cp932", errors="replace"))
        return lines

    def read_trace(self, trace, with_status=False):
        """The record manager's calls from its trace, in call order: the
        operation codes, or (operation, status) pairs."""
        calls = []
        if not os.path.exists(trace):
            return calls
        with open(trace, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.search(r"\bop=(\d+)\b.*\bstatus=(-?\d+)", line)
                if not m:
                    raise Failure(f"unreadable trace line {line!r}")
                op, status = int(m.group(1)), int(m.group(2))
                calls.append((op, status) if with_status else op)
        return calls

    def read_recorded(self):
        """The calls in the call recorder's trace, as (operation, status)
        pairs in call order; [] without --recorder or before any call."""
        calls = []
        if not self.args.recorder or not os.path.exists(self.recorded):
            return calls
        with open(self.recorded, encoding="ascii", errors="replace") as f:
            for line in f:
                if not line.startswith("call "):
                    continue
                m = re.search(r" op=(\d+) .* => status=(-?\d+) ", line)
                if not m:
                    raise Failure(f"unreadable recorded call {line[:120]!r}")
                calls.append((int(m.group(1)), int(m.group(2))))
        return calls

    def expect_recorded(self, trace, what):
        """With --recorder: the recorder's calls are the record manager's."""
        if self.args.recorder:
            ours = self.read_trace(trace, with_status=True)
            self.expect(self.read_recorded() == ours,
                        f"the recorder's trace holds the same calls as the record manager's ({what})",
                        (self.read_recorded(), ours))

    def start_program(self, env, drive, trace):
        penv = dict(env)
        penv.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                    WBTRV32_DRIVE_E=drive, WBTRV32_TRACE=trace)
        # strict_string_checks makes ASan report libxkbcommon-x11's strndup of
        # a counted, unterminated string (legal) while Qt's xcb plugin
        # starts; the program's own strings are checked by its other tests.
        asan = [o for o in env.get("ASAN_OPTIONS", "").split(":")
                if o and not o.startswith("strict_string_checks=")]
        if asan:
            penv["ASAN_OPTIONS"] = ":".join(asan + ["strict_string_checks=0"])
        if self.args.library:
            libdir = os.path.dirname(os.path.abspath(self.args.library))
            penv["LD_LIBRARY_PATH"] = os.pathsep.join(
                p for p in (libdir, env.get("LD_LIBRARY_PATH")) if p)
        if self.args.recorder:
            # The recorder's folder first: the program's libwbtrv32.so is the
            # recorder, which passes each call on to the record manager.
            recorder_dir = os.path.dirname(os.path.abspath(self.args.recorder))
            penv["LD_LIBRARY_PATH"] = os.pathsep.join(
                p for p in (recorder_dir, penv.get("LD_LIBRARY_PATH")) if p)
            penv["WBTRV32_RECORD_TARGET"] = os.path.abspath(self.args.library)
            penv["WBTRV32_RECORD_TO"] = self.recorded
        self.program = self.procs.start("btrvtest", [self.args.program], penv)
        self.a11y = Accessibility(self.deadline, self.program.pid)

    # ---- the window

    def wm_active_window_name(self, env):
        """The caption of the window that the window manager calls active.

        The program learns of its focus from the X server before openbox has
        handled the same event and set _NET_ACTIVE_WINDOW (on a busy machine,
        a while before), so this waits for openbox to name a window; Alt+F4,
        openbox's own key, also goes to the window it calls active."""
        def named():
            got = run(["xdotool", "getactivewindow", "getwindowname"], env, check=False)
            return got.stdout if got.returncode == 0 else None

        return self.deadline.wait_for("the window manager to name the active window", named)

    def main_window(self):
        for w in self.a11y.windows():
            if w.name == "Form1":
                return w
        return None

    def boxes(self):
        """Top-level windows other than the main one, with the texts they show."""
        found = []
        for w in self.a11y.windows():
            if w.name == "Form1" or not w.has(STATE_SHOWING):
                continue
            texts = [n.name for n in w.walk() if n.role == "label" and n.name]
            found.append((w, texts))
        return found

    def widgets(self):
        win = self.deadline.wait_for("the window Form1", self.main_window, limit=20)
        labels = sorted((n for n in win.find(role="label")), key=lambda n: n.extents()[1])
        buttons = {n.name: n for n in win.find(role="push button")}
        memos = win.find(role="text")
        if len(memos) != 1:
            raise Failure(f"expected one text box in Form1, found {len(memos)}")
        return win, labels, buttons, memos[0]

    def list_lines(self):
        text = self.memo.text().replace("\u2029", "\n")
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        return lines

    def key(self, env, *keys):
        run(["xdotool", "key", "--clearmodifiers", *keys], env)

    def click(self, env, node):
        x, y, w, h = node.extents()
        # One xdotool run, so the click lands where the pointer was moved.
        run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"], env)

    def expect_box(self, env, text, close_key, what):
        """Waits for one message box, checks its title and text, closes it
        with close_key once it has the keyboard, and waits until it is gone."""
        def one_box():
            boxes = self.boxes()
            return boxes if boxes and boxes[0][1] else None

        boxes = self.deadline.wait_for(f"a message box after {what}", one_box)
        box, texts = boxes[0]
        self.expect(len(boxes) == 1 and texts == [text],
                    f"{what} shows one box reading {text!r}",
                    [t for _, t in boxes])
        self.expect(box.name == BOX_TITLE, f"the box is titled {BOX_TITLE!r}", repr(box.name))
        def box_active():
            return any(w.has(STATE_ACTIVE) for w, _ in self.boxes())

        self.deadline.wait_for(f"the box after {what} to take the keyboard", box_active)

        # Centred on the screen, give or take the window manager's frame (its
        # title bar moves the client area down), once placed. The program's
        # own idea of the box's place, from the X server's notices, is the
        # one to read: xdotool counts openbox's frame twice.
        seen = []

        def centred():
            x, y, w, h = box.extents()
            seen[:] = [f"its client area at {x},{y} {w}x{h} on a "
                       f"{self.screen[0]}x{self.screen[1]} screen"]
            dx, dy = x + w / 2 - self.screen[0] / 2, y + h / 2 - self.screen[1] / 2
            return abs(dx) <= 4 and 0 <= dy <= 24

        try:
            self.deadline.wait_for("the box centred", centred, limit=3)
            self.ok(f"the box after {what} is centred on the screen")
        except Failure:
            self.expect(False, f"the box after {what} is centred on the screen", seen[0])

        self.key(env, close_key)
        self.deadline.wait_for(f"the box after {what} to close on {close_key}",
                               lambda: not self.boxes())

    # ---- the run

    def run(self):
        env = self.base_env()
        self.start_display(env)
        self.start_accessibility(env)
        drive, data_file = self.make_drive()
        expected = self.expected_lines(data_file)
        if len(expected) < 2:
            raise Failure(f"the sample has {len(expected)} records; the check needs 2 or more")
        trace = os.path.join(self.tmp, "wbtrv32.trace")
        self.start_program(env, drive, trace)

        # At start: caption, labels, buttons, an empty list, the focus on OPEN,
        # and no call to the record manager.
        win, labels, buttons, memo = self.widgets()
        self.memo = memo
        self.ok("the window Form1 is shown")
        self.expect([n.name for n in labels] == LABELS, "the labels, top to bottom",
                    [n.name for n in labels])
        self.expect(sorted(buttons) == sorted(BUTTONS), "the four buttons", sorted(buttons))
        missing = [b for b in BUTTONS if b not in buttons]
        if missing:
            raise Failure(f"buttons missing: {missing}")
        self.expect(memo.text() == "", "the record list starts empty", repr(memo.text()))
        self.deadline.wait_for("Form1 to become the active window",
                               lambda: self.main_window().has(STATE_ACTIVE))
        caption = self.wm_active_window_name(env)
        self.expect(caption == b"Form1\n", "the window's caption is 'Form1'", caption)
        _, _, buttons, _ = self.widgets()
        self.expect(buttons["OPEN"].has(STATE_FOCUSED), "OPEN has the focus at start",
                    f"states {buttons['OPEN'].states:#x}")
        self.expect(self.read_trace(trace) == [], "no record-manager call at start",
                    self.read_trace(trace))
        self.expect_recorded(trace, "at start")

        # Enter on the focused OPEN button clicks it; CLOSE and a mouse click
        # on OPEN follow, leaving the file open.
        self.key(env, "Return")
        self.expect_box(env, "FiLe Open Execute.0", "Return", "Enter on OPEN")
        self.deadline.wait_for("the focus back on OPEN after the box",
                               lambda: self.widgets()[2]["OPEN"].has(STATE_FOCUSED))
        self.ok("the focus is back on OPEN")
        self.click(env, buttons["CLOSE"])
        self.expect_box(env, "FiLe Close Execute.0", "Escape", "CLOSE")
        self.click(env, buttons["OPEN"])
        self.expect_box(env, "FiLe Open Execute.0", "Return", "a click on OPEN")
        self.expect_recorded(trace, "after OPEN, CLOSE, OPEN")
        self.expect(self.read_trace(trace) == [0, 1, 0],
                    "one record-manager call per click (open, close, open)",
                    self.read_trace(trace))

        self.click(env, buttons["GET First"])
        self.expect_box(env, "Btrv GetFirst Sucess.0", "Return", "GET First")
        self.expect(self.list_lines() == [], "GET First lists nothing", self.list_lines())

        # GET Next through the whole file: one line per record after the
        # first, no box; then the end.
        for n, want in enumerate(expected[1:], start=2):
            self.click(env, buttons["GET Next"])
            lines = self.deadline.wait_for(
                f"line {n - 1} after GET Next",
                lambda: (lambda ls: ls if len(ls) >= n - 1 else None)(self.list_lines()))
            if lines[n - 2] != want or len(lines) != n - 1:
                raise Failure(f"after GET Next #{n - 1} the list should end with record "
                              f"{n} {want!r}; it holds {lines!r}")
            # The program answered with the new line, so it has either left
            # the handler or sits in a box's event loop with the box shown:
            # one look settles whether a box came with the line.
            shown = [t for _, t in self.boxes()]
            if shown:
                raise Failure(f"GET Next #{n - 1} listed its record and showed a box: {shown}")
        self.ok(f"GET Next x{len(expected) - 1} lists records 2..{len(expected)} "
                "in key 1 order, with no box")
        self.click(env, buttons["GET Next"])
        self.expect_box(env, "Btrv Last Record.9", "Return", "GET Next at the end")
        self.expect(self.list_lines() == expected[1:],
                    "GET Next at the end adds no line", self.list_lines())

        # Alt+F4 closes the window; the program ends with 0 and leaves the
        # file open (no close call after the last open).
        self.deadline.wait_for("Form1 to become the active window again",
                               lambda: self.main_window().has(STATE_ACTIVE))
        self.wm_active_window_name(env)
        self.key(env, "alt+F4")
        end = min(time.monotonic() + 10, self.deadline.end)
        while self.program.poll() is None and time.monotonic() < end:
            time.sleep(0.05)
        code = self.program.poll()
        if code is None:
            raise Failure("the program did not end after Alt+F4")
        self.expect(code == 0, "the program exits 0 after Alt+F4", f"exit code {code}")
        calls = self.read_trace(trace, with_status=True)
        want = ([(0, 0), (1, 0), (0, 0), (12, 0)] + [(6, 0)] * (len(expected) - 1)
                + [(6, 9)])
        self.expect(calls == want, "the trace shows one call per click, with the "
                    "statuses shown", calls)
        ops = [op for op, _ in calls]
        last_open = len(ops) - 1 - ops[::-1].index(0) if 0 in ops else -1
        self.expect(last_open >= 0 and 1 not in ops[last_open:],
                    "no close call after the last open", ops)
        if self.args.recorder:
            self.expect(self.read_recorded() == want,
                        "the recorder's trace holds one call per click, in order", self.read_recorded())
            # The same calls made again against the record manager answer
            # the same (the trace's open names drive e:, mapped as before).
            replayed = run([self.args.btrvutil, "replay", self.recorded, "--via", self.args.library],
                           dict(os.environ, WBTRV32_DRIVE_E=drive), timeout=30, check=False)
            summary = f"{len(want)} calls, 0 differences\n".encode()
            self.expect(replayed.returncode == 0 and replayed.stdout == summary,
                        "replaying the recorded calls gives 0 differences",
                        (replayed.returncode, replayed.stdout, replayed.stderr))
            # btrvutil show prints each of those calls readably: the
            # operation by name, the status with its meaning, and each
            # record's name (bytes 20-71) as the list shows it.
            shown = run([self.args.btrvutil, "show", self.recorded, "--field", "20:52"],
                        os.environ, timeout=30, check=False)
            names = {0: "open", 1: "close", 6: "get next", 12: "get first"}
            lines = [m for m in (re.match(r" *\d+  pid \S+  (open|close|get first|get next) +key -?\d+  "
                                          r"block \d+  .*?\u2192 (\d+) \(([^)]*)\)(.*)$", line)
                                 for line in shown.stdout.decode("utf-8", errors="replace").splitlines())
                     if m]
            got = [(m.group(1), int(m.group(2))) for m in lines]
            self.expect(shown.returncode == 0 and got == [(names[op], status) for op, status in want],
                        "btrvutil show prints each recorded call with its operation and status",
                        (shown.returncode, shown.stdout[-2000:], shown.stderr))
            records = [re.search(r'  record "(.*)"$', m.group(4)) for m in lines if m.group(1).startswith("get")]
            shown_names = [r.group(1) for r in records if r]
            self.expect(shown_names == [name.rstrip(" ") for name in expected],
                        "btrvutil show prints each record read with its name as text",
                        (shown_names[:3], expected[:3]))

    def dump_state(self):
        if self.a11y is not None and self.program is not None and self.program.poll() is None:
            try:
                print("accessible tree of the program:")
                for w in self.a11y.windows():
                    print("\n".join("  " + line for line in w.describe()))
            except Exception as e:  # diagnostics only
                print(f"  (not readable: {e})")
        log = self.procs.log_text("btrvtest").strip()
        if log:
            print("program output:\n" + log)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--program", required=True, help="the btrvtest executable")
    p.add_argument("--btrvutil", required=True, help="the btrvutil executable")
    p.add_argument("--library", help="libwbtrv32.so (its folder goes first on LD_LIBRARY_PATH)")
    p.add_argument("--make-sample", required=True, help="scripts/make-sample")
    p.add_argument("--recorder", help="the call recorder's libwbtrv32.so: run the program through it "
                   "(needs --library, the recorder's target)")
    p.add_argument("--atspi-launcher", default="/usr/libexec/at-spi-bus-launcher")
    p.add_argument("--timeout", type=float, default=60.0,
                   help="seconds for the whole check (default 60)")
    p.add_argument("--keep", action="store_true", help="keep the temporary directory")
    return p.parse_args()


def main():
    args = parse_args()
    if os.environ.get(SESSION_MARK) != "1":
        # A private session bus, so that no desktop's accessibility bus is
        # touched; it ends when this check ends.
        env = dict(os.environ, **{SESSION_MARK: "1"})
        os.execvpe("dbus-run-session",
                   ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                    *sys.argv[1:]], env)

    check = Check(args)

    def on_alarm(signum, frame):
        raise Failure(f"the check took longer than {args.timeout:g} s")

    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(int(args.timeout) + 5)
    signal.signal(signal.SIGTERM, lambda s, f: sys.exit(1))
    code = 0
    try:
        check.run()
    except Failure as e:
        print(f"FAIL - {e}", flush=True)
        check.failures.append(str(e))
    except Exception:
        traceback.print_exc()
        check.failures.append("the check itself broke")
    finally:
        signal.alarm(0)
        if check.failures:
            check.dump_state()
        check.procs.stop_all()
        if args.keep:
            print(f"kept {check.tmp}")
        else:
            shutil.rmtree(check.tmp, ignore_errors=True)
    if check.failures:
        print(f"{len(check.failures)} check(s) failed")
        code = 1
    else:
        print("all checks passed")
    return code


if __name__ == "__main__":
    sys.exit(main())
