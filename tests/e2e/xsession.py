# SPDX-License-Identifier: MIT
"""A private X server and the few things a person does with it: look, point, click, type."""

import collections
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image, ImageGrab

SKIP = 77  # ctest SKIP_RETURN_CODE

Window = collections.namedtuple("Window", "id title pid x y width height")


class Skip(Exception):
    pass


def no_orphans():
    """Runs in a child before exec: it dies with us, even when ctest kills us on a timeout."""
    ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def need_tools(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        raise Skip("missing " + ", ".join(missing) + " (scripts/setup.sh installs them)")


def wait_for(what, probe, timeout=10.0, every=0.05):
    """Polls probe() until it returns something truthy; fails with `what` after timeout."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(every)


def finished_picture(path):
    """The picture once its writer has finished it, else None."""
    try:
        with Image.open(path) as picture:
            picture.load()
            return picture.copy()
    except (OSError, SyntaxError):
        return None


def stop(proc):
    """Ends a child politely, then firmly."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class XServer:
    """Xvfb on a display number it picks itself; 24-bit colour so pixels compare exactly."""

    def __init__(self, width=1600, height=900):
        need_tools("Xvfb")
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-dpi", "96", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=no_orphans)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.close()
            raise Skip("Xvfb could not start an X server")
        self.display = ":" + number
        self.size = (width, height)

    def close(self):
        stop(self.proc)

    def env(self):
        return dict(os.environ, DISPLAY=self.display)

    def app_env(self, home):
        """A program's environment on this server: real X (xcb), no scaling or style from
        outside, its own home and state folders under `home`, a C locale."""
        env = self.env()
        for var in ("QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                    "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI", "QT_STYLE_OVERRIDE"):
            env.pop(var, None)
        runtime = home / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env.update(QT_QPA_PLATFORM="xcb", HOME=str(home), XDG_STATE_HOME=str(home / "state"),
                   XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"),
                   XDG_RUNTIME_DIR=str(runtime), LANG="C.UTF-8", LC_ALL="C.UTF-8")
        return env

    def run(self, *args, check=True):
        done = subprocess.run(args, env=self.env(), capture_output=True, timeout=20)
        if check and done.returncode != 0:
            raise AssertionError(f"{' '.join(args)} failed: {done.stderr.decode(errors='replace')}")
        return done.stdout.decode("utf-8", errors="replace")

    def xdo(self, *args):
        return self.run("xdotool", *map(str, args))

    # --- looking -------------------------------------------------------------------------

    def shot(self):
        return ImageGrab.grab(xdisplay=self.display).convert("RGB")

    def windows(self):
        """Every visible window with a title; x, y are the screen position of its client area."""
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                              env=self.env(), capture_output=True, timeout=20)
        found = []
        for wid in done.stdout.decode().split():
            info = self.run("xwininfo", "-id", wid, check=False)
            fields = dict(re.findall(r"^\s*(Absolute upper-left [XY]|Width|Height):\s*(-?\d+)",
                                     info, re.M))
            pid = self.run("xdotool", "getwindowpid", wid, check=False).strip()
            if len(fields) == 4:
                found.append(Window(int(wid), self.title(wid), int(pid or 0),
                                    int(fields["Absolute upper-left X"]),
                                    int(fields["Absolute upper-left Y"]),
                                    int(fields["Width"]), int(fields["Height"])))
        return found

    def title(self, wid):
        done = subprocess.run(["xdotool", "getwindowname", str(wid)], env=self.env(),
                              capture_output=True, timeout=20)
        return done.stdout.decode("utf-8", errors="replace").rstrip("\n")

    # --- acting --------------------------------------------------------------------------

    # No mousemove --sync: it waits forever when the pointer is already there, and the
    # server keeps the order of the events anyway.

    def click(self, x, y, button=1):
        self.xdo("mousemove", x, y, "click", button)

    def press(self, button, points):
        """Presses at the first point and moves through the rest, keeping the button down."""
        moves = ["mousemove", *points[0], "mousedown", button]
        for p in points[1:]:
            moves += ["mousemove", *p, "sleep", "0.01"]
        self.xdo(*moves)

    def release(self, button, points):
        """Moves through the points with the button still down and releases at the last."""
        moves = []
        for p in points:
            moves += ["mousemove", *p, "sleep", "0.01"]
        self.xdo(*moves, "mouseup", button)

    def drag(self, button, points):
        self.press(button, points)
        self.release(button, [])

    def type_into(self, wid, text):
        """Types into the focused field of a window, replacing what it held."""
        self.xdo("windowfocus", "--sync", wid)
        self.xdo("key", "ctrl+a", "type", "--delay", 5, text)

    def key(self, wid, name):
        self.xdo("windowfocus", "--sync", wid)
        self.xdo("key", name)


class Program:
    """One of our programs on the X server, with a home, state and settings of its own so the
    user's never leak in; its output goes to home/<log>."""

    def __init__(self, x, program, home, *args, log="program.log"):
        self.x = x
        self.log = home / log
        env = x.app_env(home)
        with open(self.log, "ab") as out:
            self.proc = subprocess.Popen([str(program), *map(str, args)], env=env, cwd=home,
                                         stdout=out, stderr=subprocess.STDOUT,
                                         preexec_fn=no_orphans)
        self.pid = self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def close(self):
        stop(self.proc)

    def windows(self):
        return [w for w in self.x.windows() if w.pid == self.pid]


def run_sessions(program_dir, needed, sessions, log):
    """Checks the programs are built, starts an X server and runs sessions(x, program_dir, tmp)
    in a fresh folder; prints the programs' logs on a failure. Returns the exit code."""
    started = time.monotonic()
    for name in needed:
        if not (program_dir / name).exists():
            print(f"FAIL: {program_dir / name} is missing; build first")
            return 1
    # A kill from ctest's timeout still runs the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("killed"))
    try:
        need_tools("xdotool", "xwininfo")
        x = XServer()
    except Skip as why:
        print(f"SKIP: {why}")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="velorin-e2e-") as name:
        tmp = Path(name)
        try:
            sessions(x, program_dir, tmp)
        except AssertionError as failure:
            for found in tmp.rglob(log):
                print(f"--- {found.name}:\n{found.read_text(errors='replace')[-3000:]}")
            print(f"FAIL: {failure}")
            return 1
        finally:
            x.close()
    print(f"PASS in {time.monotonic() - started:.1f} s")
    return 0
