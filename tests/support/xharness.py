"""A real X server for end-to-end tests: Xorg with the dummy video driver
(two RandR outputs, the second switched on and off at will), openbox as the
window manager, and the X tools a person's eyes stand in for.

    with XServer() as x:
        env = x.env()                 # DISPLAY and the test-run settings
        x.add_second_display()
        wid = x.wait_window("Tarvo")
        x.geometry(wid)

Python standard library only; the X programs come from scripts/setup.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import re
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

MODE = "1920x1080"
MODELINE = '"1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync'

CONFIG = f"""
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline {MODELINE}
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "{MODE}"
    Virtual 3840 1080
  EndSubSection
EndSection
"""


class HarnessError(RuntimeError):
    pass


_CLIENT_MESSAGE = 33


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _xlib():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def wait_until(predicate, timeout: float, what: str, interval: float = 0.05):
    """Polls `predicate` until it returns something truthy; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError(f"timed out after {timeout:.1f}s waiting for {what}")
        time.sleep(interval)


@dataclass
class Geometry:
    x: int
    y: int
    width: int
    height: int


def _free_display(first: int = 50, last: int = 400) -> int:
    for n in range(first, last):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return n
    raise HarnessError("no free X display number")


class XServer:
    """Xorg (dummy driver) plus openbox on a free display, torn down on exit."""

    def __init__(self, workdir: str | os.PathLike | None = None, window_manager: bool = True,
                 placement: str | None = None):
        """`placement` overrides openbox's policy for new windows ("Smart" or "UnderMouse")."""
        self._own_dir = workdir is None
        self.dir = Path(workdir or tempfile.mkdtemp(prefix="tarvo-x-"))
        self.window_manager = window_manager
        self.placement = placement
        self.display_number: int | None = None
        self._xorg: subprocess.Popen | None = None
        self._wm: subprocess.Popen | None = None
        self._logs: list = []

    # ---- life ----

    @property
    def display(self) -> str:
        return f":{self.display_number}"

    def start(self) -> "XServer":
        self.dir.mkdir(parents=True, exist_ok=True)
        config = self.dir / "xorg.conf"
        config.write_text(CONFIG)
        confdir = self.dir / "xorg.conf.d"  # empty: keeps the system's snippets out
        confdir.mkdir(exist_ok=True)
        for attempt in range(5):
            self.display_number = _free_display()
            log = self.dir / f"Xorg.{self.display_number}.log"
            self._xorg = subprocess.Popen(
                ["Xorg", self.display, "-config", str(config), "-configdir", str(confdir), "-noreset",
                 "-nolisten", "tcp", "-logfile", str(log)],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self._log("xorg.stderr"),
                start_new_session=True)
            try:
                wait_until(lambda: self._xorg.poll() is not None or self._answers(), 15, "the X server")
            except HarnessError:
                self.stop()
                raise
            if self._xorg.poll() is None:
                break
            # Lost the race for that display number to another test run.
            self._xorg = None
        else:
            raise HarnessError(f"the X server did not start; see {self.dir}")
        if self.window_manager:
            self._wm = subprocess.Popen(["openbox", "--sm-disable", *self._openbox_config()], env=self.env(),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self._log("openbox.log"), start_new_session=True)
            wait_until(lambda: self._wm_running(), 10, "openbox")
        return self

    def _openbox_config(self) -> list[str]:
        if not self.placement:
            return []
        # The system's configuration (key bindings and all) with another placement policy.
        rc = Path("/etc/xdg/openbox/rc.xml").read_text()
        changed, n = re.subn(r"(<placement>\s*<policy>)\w+(</policy>)", rf"\g<1>{self.placement}\g<2>", rc)
        if n != 1:
            raise HarnessError("no placement policy in /etc/xdg/openbox/rc.xml")
        path = self.dir / "openbox-rc.xml"
        path.write_text(changed)
        return ["--config-file", str(path)]

    def stop(self) -> None:
        for proc in (self._wm, self._xorg):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self._wm = self._xorg = None
        for log in self._logs:
            log.close()
        self._logs.clear()
        if self._own_dir and not os.environ.get("TARVO_KEEP_X_LOGS"):
            shutil.rmtree(self.dir, ignore_errors=True)

    def _log(self, name: str):
        log = open(self.dir / name, "ab")
        self._logs.append(log)
        return log

    def __enter__(self) -> "XServer":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def env(self, base: dict | None = None) -> dict:
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        env["GDK_BACKEND"] = "x11"
        # Smaller, faster web processes on software GL.
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        return env

    # ---- tools ----

    def run(self, *argv: str, check: bool = True, timeout: float = 10) -> str:
        done = subprocess.run(argv, env=self.env(), capture_output=True, text=True, timeout=timeout)
        if check and done.returncode != 0:
            raise HarnessError(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.strip()}")
        return done.stdout

    def _answers(self) -> bool:
        try:
            return subprocess.run(["xrandr", "--current"], env=self.env(), capture_output=True,
                                  timeout=5).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def _wm_running(self) -> bool:
        # openbox announces itself on the root window once it manages the screen.
        return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                                             check=False)

    def ask_window_manager(self, wid: int, message: str, *data: int | str) -> None:
        """Sends the window manager a request about a window the way pagers and
        taskbars do: a client message to the root window (_NET_WM_STATE,
        _NET_CLOSE_WINDOW, WM_CHANGE_STATE, ...). Atom names among `data` are
        interned."""
        x11 = _xlib()
        dpy = x11.XOpenDisplay(self.display.encode())
        if not dpy:
            raise HarnessError(f"cannot open display {self.display}")
        try:
            event = _XEvent()
            m = event.xclient
            m.type, m.send_event, m.window, m.format = _CLIENT_MESSAGE, 1, wid, 32
            m.message_type = x11.XInternAtom(dpy, message.encode(), 0)
            for i, value in enumerate(data):
                m.data[i] = x11.XInternAtom(dpy, value.encode(), 0) if isinstance(value, str) else value
            mask = (1 << 19) | (1 << 20)  # SubstructureNotify, SubstructureRedirect
            if not x11.XSendEvent(dpy, x11.XDefaultRootWindow(dpy), 0, mask, ctypes.byref(event)):
                raise HarnessError(f"XSendEvent {message} failed")
            x11.XFlush(dpy)
        finally:
            x11.XCloseDisplay(dpy)

    # ---- displays ----

    def outputs(self) -> dict[str, Geometry]:
        """Connected RandR outputs that show a mode, with their rectangles: the displays GTK sees."""
        found = {}
        for line in self.run("xrandr", "--current").splitlines():
            m = re.match(r"^(\S+) connected (?:primary )?(\d+)x(\d+)\+(\d+)\+(\d+)", line)
            if m:
                w, h, x, y = map(int, m.group(2, 3, 4, 5))
                found[m.group(1)] = Geometry(x, y, w, h)
        return found

    def add_second_display(self) -> None:
        # --addmode fails once the mode is attached; that is fine on a second call.
        self.run("xrandr", "--addmode", "DUMMY1", MODE, check=False)
        self.run("xrandr", "--output", "DUMMY1", "--mode", MODE, "--right-of", "DUMMY0")
        # The dummy driver calls the output connected only once it is probed,
        # and GTK skips disconnected outputs without probing them itself.
        self.run("xrandr")
        wait_until(lambda: "DUMMY1" in self.outputs(), 5, "DUMMY1 to be active")

    def pointer(self) -> tuple[int, int]:
        out = self.run("xdotool", "getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"])

    def move_pointer(self, x: int, y: int) -> None:
        self.run("xdotool", "mousemove", str(x), str(y))
        wait_until(lambda: self.pointer() == (x, y), 5, f"the pointer at {x},{y}")

    def remove_second_display(self) -> None:
        self.run("xrandr", "--output", "DUMMY1", "--off")
        wait_until(lambda: "DUMMY1" not in self.outputs(), 5, "DUMMY1 to be off")

    # ---- windows ----

    def search(self, name_regex: str) -> list[int]:
        out = self.run("xdotool", "search", "--onlyvisible", "--name", name_regex, check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, name_regex: str, timeout: float = 20) -> int:
        found = wait_until(lambda: self.search(name_regex), timeout, f"a window named {name_regex!r}")
        return found[0]

    def window_name(self, wid: int) -> str:
        return self.run("xdotool", "getwindowname", str(wid)).rstrip("\n")

    def active_window(self) -> int | None:
        out = self.run("xdotool", "getactivewindow", check=False).strip()
        return int(out) if out.isdigit() else None

    def close_window(self, wid: int, timeout: float = 10) -> None:
        """Closes a window as a person would: openbox's Alt+F4 on the active window.

        Alt+F4 goes to whichever window is active, so it is pressed only once
        `wid` is: on a loaded machine an activation can be slow or lost, and
        the keys would close another window.
        """
        def active() -> bool:
            if self.active_window() == wid:
                return True
            # No --sync: it can wait for ever; this loop does the waiting.
            self.run("xdotool", "windowactivate", str(wid), check=False)
            return False

        try:
            wait_until(active, timeout, f"window {wid} to become active", interval=0.25)
        except HarnessError as e:
            other = self.active_window()
            there = self.run("xdotool", "getwindowname", str(wid), check=False).strip()
            raise HarnessError(f"{e}; the active window is {other} "
                               f"({self.run('xdotool', 'getwindowname', str(other), check=False).strip()!r}), "
                               f"window {wid} is {repr(there) if there else 'gone'}") from None
        self.run("xdotool", "key", "--clearmodifiers", "alt+F4")

    def close_window_until(self, wid: int, closed, what: str, timeout: float = 10) -> None:
        """Closes a window as a person would (`close_window`) and waits until `closed()` holds.

        The close lands within a few ms of the keys, but on a heavily loaded
        machine a key press now and then has no effect at all (about one in
        twenty); a person would press again, and so does this, once, when
        nothing happened within 3 s and the window is still there.
        """
        self.close_window(wid)
        try:
            wait_until(closed, 3, what)
            return
        except HarnessError:
            pass
        if self.run("xdotool", "getwindowname", str(wid), check=False).strip():  # the press had no effect
            self.close_window(wid)
        wait_until(closed, timeout, what)

    def geometry(self, wid: int) -> Geometry:
        """The client window's rectangle on the root window (the content, inside any frame)."""
        info = self.run("xwininfo", "-id", str(wid))

        def field(name: str) -> int:
            return int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))

        return Geometry(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"),
                        field("Height"))

    def frame_geometry(self, wid: int) -> Geometry:
        """The rectangle of the window manager's frame around a client window."""
        inner = self.geometry(wid)
        out = self.prop(wid, "_NET_FRAME_EXTENTS")
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
        left, right, top, bottom = map(int, m.groups()) if m else (0, 0, 0, 0)
        return Geometry(inner.x - left, inner.y - top, inner.width + left + right, inner.height + top + bottom)

    def prop(self, wid: int, name: str) -> str:
        return self.run("xprop", "-id", str(wid), name)

    # ---- pixels ----

    def screenshot(self, path: str | os.PathLike) -> Path:
        self.run("import", "-window", "root", str(path), timeout=30)
        return Path(path)

    def pixel(self, image: str | os.PathLike, x: int, y: int) -> tuple[int, int, int]:
        """The colour at (x, y) of an image file as 8-bit RGB."""
        out = subprocess.run(["convert", str(image), "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                              f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:"],
                             capture_output=True, text=True, check=True).stdout
        r, g, b = (int(v) for v in out.strip().split(","))
        return r, g, b

    def colours(self, image: str | os.PathLike) -> int:
        """How many distinct colours an image holds; 1 means blank."""
        out = subprocess.run(["identify", "-format", "%k", str(image)], capture_output=True, text=True,
                             check=True).stdout
        return int(out.strip())
