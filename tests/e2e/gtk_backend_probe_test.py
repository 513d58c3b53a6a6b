"""The GTK backend on a real X server: a real window with an app-local page
and the page command bridge, the displays as the window system names them,
a window given a second display's whole frame, the test CA's pages trusted
and a stranger's refused, the application ending with its last window, and
a window opened beside an ephemeral window main keeping its website data.

    python3 gtk_backend_probe_test.py PATH/TO/gtk_backend_probe
"""

from __future__ import annotations

import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from https_platform import CUSTOMER_PATH, MAIN_PATH, HttpsPlatform  # noqa: E402
from xharness import XServer, wait_until  # noqa: E402

PROBE = None  # set from the command line

CUSTOMER_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>customer</title></head>
<body style="margin:0;background:#6f2a5e"><script>
window.__tarvoInternals.invoke('probe_report', { page: 'customer', origin: location.origin });
</script></body></html>"""


class Probe:
    """The probe program: commands in, JSON lines out."""

    def __init__(self, argv: list[str], env: dict):
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines: queue.Queue = queue.Queue()
        self.seen: list[dict] = []
        self.stderr: list[str] = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            line = line.strip()
            if line.startswith("{"):
                self.lines.put(json.loads(line))
        self.lines.put(None)

    def _read_err(self):
        for line in self.proc.stderr:
            self.stderr.append(line)

    def expect(self, predicate, timeout: float = 20, what: str = "a line") -> dict:
        for line in self.seen:
            if predicate(line):
                self.seen.remove(line)
                return line
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.lines.get(timeout=max(left, 0))
            except queue.Empty:
                line = False
            if line is None or line is False:
                raise AssertionError(f"no {what} from the probe within {timeout}s; unclaimed: {self.seen}; "
                                     f"stderr: {''.join(self.stderr[-20:])}")
            if predicate(line):
                return line
            self.seen.append(line)

    def event(self, name: str, timeout: float = 20, **match) -> dict:
        return self.expect(lambda l: l.get("event") == name and all(l.get(k) == v for k, v in match.items()),
                           timeout, f"event {name} {match}")

    def send(self, command: str) -> None:
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def ask(self, command: str, timeout: float = 20) -> dict:
        self.send(command)
        verb = command.split()[0]
        return self.expect(lambda l: l.get("reply") == verb, timeout, f"reply to {command!r}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for pipe in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            pipe.close()


class ProbeOnX(unittest.TestCase):
    """An X server, the test CA's platform, a stranger's and the probe."""

    DECLARE: dict = {}  # fields of window main's declaration

    def setUp(self):
        # WebKit's helper processes may still write website data as the folder goes.
        self.tmp = tempfile.TemporaryDirectory(prefix="tarvo-gtk-e2e-", ignore_cleanup_errors=True)
        self.x = XServer(Path(self.tmp.name) / "x").start()
        self.addCleanup(self.x.stop)
        self.trusted = HttpsPlatform(Path(self.tmp.name) / "trusted").start()
        self.addCleanup(self.trusted.stop)
        self.trusted.set_page(CUSTOMER_PATH, CUSTOMER_PAGE)
        self.stranger = HttpsPlatform(Path(self.tmp.name) / "stranger", ca_name="Stranger CA").start()
        self.addCleanup(self.stranger.stop)
        env = self.x.env()
        env["HOME"] = str(Path(self.tmp.name) / "home")
        for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
            env.pop(name, None)  # the website data lands under the temporary HOME
        self.probe = Probe([PROBE, "--roots", str(self.trusted.ca_path), "--declare", json.dumps(self.DECLARE)], env)
        self.addCleanup(self.probe.stop)
        self.addCleanup(self.tmp.cleanup)


class GtkBackendOnX(ProbeOnX):
    """One probe, steps in order: each builds on the windows the last one left."""

    def monitors(self, count: int) -> list | None:
        found = self.probe.ask("monitors")["monitors"]
        return found if len(found) == count else None

    def test_backend_on_a_real_x_server(self):
        x, probe = self.x, self.probe
        probe.event("ready")

        with self.subTest("the app-local page talks over the bridge"):
            report = probe.event("report", window="main")
            self.assertEqual(report["page_url"], "tarvo://localhost/index.html")
            page = report["report"]
            self.assertEqual(page["origin"], "tarvo://localhost")
            self.assertEqual(page["echo"], {"echo": {"n": 41}, "page_url": "tarvo://localhost/index.html",
                                            "window": "main"})
            self.assertTrue(page["unknown"].startswith("rejected:"), page["unknown"])
            self.assertIn("no_such_command", page["unknown"])
            # Dropped unanswered by the application: WebKit must not settle it for us.
            self.assertEqual(page["dropped"], "pending")
            self.assertFalse(page["frame_has_bridge"])
            self.assertEqual(page["fetch"]["status"], 200)
            self.assertEqual(page["fetch"]["type"], "application/json")
            self.assertEqual(page["fetch"]["allow_origin"], "tarvo://localhost")
            self.assertEqual(page["fetch"]["body"], {"answer": 42})
            self.assertEqual(page["fetch"]["extra_header"], "nosniff")
            self.assertEqual(page["eval"], "refused")

        main = x.wait_window("^Tarvo probe$")
        with self.subTest("window main as declared"):
            geometry = x.geometry(main)
            self.assertEqual((geometry.width, geometry.height), (1024, 768))
            self.assertIn("minimum size: 800 by 600", x.prop(main, "WM_NORMAL_HINTS"))
            icon = x.run("xprop", "-id", str(main), "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON")
            values = [int(v) for v in icon.split("=", 1)[1].replace(",", " ").split()[:3]]
            self.assertEqual(values, [32, 32, 0xFFF08010])  # width, height, first pixel as ARGB
            wait_until(lambda: x.active_window() == main, 5, "window main to be active")

        with self.subTest("the page is on the screen"):
            shot = x.screenshot(Path(self.tmp.name) / "main.png")
            self.assertGreater(x.colours(shot), 1)
            r, g, b = x.pixel(shot, geometry.x + geometry.width // 2, geometry.y + geometry.height // 2)
            self.assertLessEqual(max(abs(r - 0x1e), abs(g - 0x5a), abs(b - 0xa8)), 2, (r, g, b))

        with self.subTest("monitors follow the outputs"):
            self.assertEqual([m["name"] for m in probe.ask("monitors")["monitors"]], ["DUMMY0"])
            x.add_second_display()
            monitors = wait_until(lambda: self.monitors(count=2), 10, "GTK to see two monitors")
            self.assertEqual([(m["name"], m["x"], m["y"], m["width"], m["height"]) for m in monitors],
                             [("DUMMY0", 0, 0, 1920, 1080), ("DUMMY1", 1920, 0, 1920, 1080)])
            screens = probe.ask("screens")
            self.assertEqual(screens["screens"], [[0, 0, 1920, 1080], [1920, 0, 1920, 1080]])
            self.assertEqual(screens["main"], [0, 0, 1920, 1080])  # the screen of the focused window

        with self.subTest("a remote page of the test CA loads and has the bridge"):
            self.assertNotIn("error", probe.ask(f"open customer {self.trusted.url(CUSTOMER_PATH)}"))
            report = probe.event("report", window="customer")
            self.assertEqual(report["page_url"], self.trusted.url(CUSTOMER_PATH))
            self.assertEqual(report["report"]["origin"], self.trusted.origin)

        with self.subTest("set_frame covers the second display, confirmed before the next query"):
            placed = probe.ask("place customer 1")
            self.assertEqual(probe.event("placed", label="customer").get("error"), None)
            self.assertEqual(placed["position"], [1920, 0])
            self.assertEqual(placed["monitor"], "DUMMY1")
            customer = x.wait_window("^Tarvo customer$")
            frame = x.frame_geometry(customer)
            self.assertEqual((frame.x, frame.y, frame.width, frame.height), (1920, 0, 1920, 1080))

        with self.subTest("focus brings window main back in front of the customer screen"):
            wait_until(lambda: x.active_window() == customer, 5, "the customer screen to be active")
            # The focused window's display is the main screen, unless that
            # window is the one being placed.
            wait_until(lambda: probe.ask("screens")["main"] == [1920, 0, 1920, 1080], 5,
                       "GTK to see the customer screen focused")
            self.assertEqual(probe.ask("screens customer")["main"], [0, 0, 1920, 1080])
            self.assertNotIn("error", probe.ask("focus main"))
            wait_until(lambda: x.active_window() == main, 5, "window main to be active again")

        with self.subTest("title and maximise reach the window manager"):
            self.assertNotIn("error", probe.ask("title main Tarvo v1.0.7"))
            self.assertNotIn("error", probe.ask("maximize main"))
            wait_until(lambda: x.search("^Tarvo v1.0.7$") == [main], 5, "the new title")
            wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in x.prop(main, "_NET_WM_STATE"), 5, "maximised")

        with self.subTest("a page whose certificate the roots did not sign stays refused"):
            self.assertNotIn("error", probe.ask(f"open stranger {self.stranger.url(MAIN_PATH)}"))
            wait_until(lambda: self.stranger.tls_errors(), 20, "the stranger's refused handshake")
            # An allowed certificate would be followed by a reload at once.
            time.sleep(1.0)
            self.assertEqual(self.stranger.requests(), [])

        with self.subTest("monitors follow the outputs going away"):
            x.remove_second_display()
            wait_until(lambda: self.monitors(count=1), 10, "GTK to see one monitor")

        with self.subTest("the application ends with its last window"):
            for label in ("stranger", "customer"):
                self.assertNotIn("error", probe.ask(f"close {label}"))
            # The last close ends the application, which can come before the
            # probe has written its reply.
            probe.send("close main")
            self.assertEqual(probe.event("exit")["code"], 0)
            self.assertEqual([l for l in probe.seen if l.get("reply") == "close" and "error" in l], [])
            self.assertEqual(probe.proc.wait(10), 0)


# Calls task after task until its document is replaced, or for four seconds
# at most. With "?navigate" it goes to the app-local page itself after a
# moment; the probe serves that page slowly, so the load stays pending while
# the calls go on.
RACER_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>racer</title></head>
<body><script>
const invoke = window.__tarvoInternals.invoke;
const from = location.href;
const until = performance.now() + 4000;
const ticks = new MessageChannel();
ticks.port1.onmessage = () => {
  invoke('probe_judged', { from }).catch(() => {});
  if (performance.now() < until) ticks.port2.postMessage(0);
};
ticks.port2.postMessage(0);
if (location.search === '?navigate') setTimeout(() => { location.href = 'tarvo://localhost/slow.html'; }, 100);
</script></body></html>"""
RACER_PATH = "/racer"


class PageBridgeTrust(ProbeOnX):
    """What a page cannot do through the bridge, on real web views."""

    def setUp(self):
        super().setUp()
        self.trusted.set_page(RACER_PATH, RACER_PAGE)

    def judged_until_replaced(self, label: str) -> list[dict]:
        """Every call of the racer in window `label`, once the app-local page
        has been committed there and its script has called."""
        arrived = self.probe.event("report", window=label, timeout=30)
        self.assertEqual(arrived["page_url"], "tarvo://localhost/slow.html")
        judged = []
        while True:  # the racer's last calls may still be on their way
            try:
                judged.append(self.probe.event("judged", timeout=1, window=label))
            except AssertionError:
                return judged

    def assert_judged_by(self, racer: str, judged: list[dict]):
        self.assertGreater(len(judged), 100, "too few calls to race the load")
        wrong = [j for j in judged if j["page_url"] != racer or j["from"] != racer]
        self.assertEqual(wrong[:3], [], f"{len(wrong)} of {len(judged)} calls judged by another address")

    def test_a_remote_page_on_its_way_to_the_app_origin_is_judged_by_its_own_address(self):
        probe = self.probe
        probe.event("ready")
        # WebKit shows the address of a load the page started only once it
        # commits, but that of a load the application starts at once: both
        # ways, the racer's calls until the commit are the racer's.
        with self.subTest("the page navigates there itself"):
            racer = self.trusted.url(RACER_PATH) + "?navigate"
            self.assertNotIn("error", probe.ask(f"open racer {racer}"))
            self.assert_judged_by(racer, self.judged_until_replaced("racer"))

        with self.subTest("the application loads it into the racer's window"):
            racer = self.trusted.url(RACER_PATH)
            self.assertNotIn("error", probe.ask(f"open loaded {racer}"))
            probe.event("judged", timeout=30, window="loaded")
            self.assertNotIn("error", probe.ask("load loaded tarvo://localhost/slow.html"))
            self.assert_judged_by(racer, self.judged_until_replaced("loaded"))

    def test_a_page_that_patches_its_globals_never_sees_the_key_and_dropped_calls_never_succeed(self):
        probe = self.probe
        probe.event("ready")
        self.assertNotIn("error", probe.ask("open trust tarvo://localhost/trust.html"))
        report = probe.event("report", window="trust")["report"]
        self.assertEqual(report["answered"], {"echo": {"n": 1}, "page_url": "tarvo://localhost/trust.html",
                                              "window": "trust"})
        self.assertGreater(report["watched"], 0, "the page's patches saw nothing at all")
        self.assertEqual(report["leaked"], [])
        # More calls with a wrong key than are kept unanswered: the oldest are
        # let go as failures, the rest stay pending.
        self.assertEqual(report["flood"]["first"], ["rejected: page call dropped"] * 8)
        self.assertEqual(report["flood"]["settled"], 8)


KEEPER_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>keeper</title></head><body><script>
const seen = localStorage.getItem('kept');
localStorage.setItem('kept', 'yes');
window.__tarvoInternals.invoke('probe_report', { page: 'keeper', seen });
</script></body></html>"""


class BesideAnEphemeralMain(ProbeOnX):
    """Window main keeps its website data in memory only; windows opened
    beside it are not ephemeral, keep theirs on disk, and a second window on
    the first one's origin has the bridge and that window's data too."""

    DECLARE = {"incognito": True}

    def test_windows_opened_beside_an_ephemeral_main_keep_their_website_data(self):
        probe = self.probe
        probe.event("ready")
        self.trusted.set_page("/keeper", KEEPER_PAGE)
        self.assertNotIn("error", probe.ask(f"open keeper {self.trusted.url('/keeper')}"))
        self.assertIsNone(probe.event("report", window="keeper")["report"]["seen"])
        stored = Path(self.tmp.name) / "home" / ".local" / "share" / "gtk_backend_probe" / "localstorage"
        wait_until(lambda: list(stored.glob("https_127.0.0.1_*.localstorage")), 20, "the keeper's storage on disk")
        self.assertNotIn("error", probe.ask(f"open second {self.trusted.url('/keeper')}"))
        self.assertEqual(probe.event("report", window="second")["report"]["seen"], "yes")


MWM_RESIZE, MWM_MOVE = 0x2, 0x4


class DeclaredWindowOnX(unittest.TestCase):
    """Window `main` as its declaration asks, read back from the X server and
    the window manager the way a person's desktop sees it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tarvo-decl-e2e-")
        self.addCleanup(self.tmp.cleanup)
        self.x = XServer(Path(self.tmp.name) / "x").start()
        self.addCleanup(self.x.stop)
        self.env = self.x.env()
        self.env["HOME"] = str(Path(self.tmp.name) / "home")
        for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
            self.env.pop(name, None)

    def open_main(self, declaration: dict) -> int:
        """Starts the probe with `declaration`; answers window main's id once the window manager shows it."""
        if getattr(self, "probe", None):  # a step that failed left its probe running
            self.probe.stop()
            wait_until(lambda: not self.x.search("^Tarvo probe$"), 10, "the last probe's window to go")
        probe = Probe([PROBE, "--declare", json.dumps(declaration)], self.env)
        self.addCleanup(probe.stop)
        probe.event("ready")
        self.probe = probe
        main = self.x.wait_window("^Tarvo probe$")
        wait_until(lambda: "_NET_WM_ALLOWED_ACTIONS" in self.x.run("xprop", "-id", str(main), check=False),
                   10, "the window manager to manage window main")
        return main

    def motif_functions(self, wid: int) -> int | None:
        """The functions word of the window's Motif hints, when it sets one."""
        out = self.x.prop(wid, "_MOTIF_WM_HINTS")
        if "=" not in out:
            return None
        flags, functions = (int(v, 16) for v in out.split("=", 1)[1].split(",")[:2])
        return functions if flags & 1 else None

    def close_main(self):
        # The process may end before it answers; its exit line is the answer.
        self.probe.proc.stdin.write("quit\n")
        self.probe.proc.stdin.flush()
        self.assertEqual(self.probe.event("exit")["code"], 0)
        self.assertEqual(self.probe.proc.wait(10), 0)
        self.probe = None

    def test_declared_fields_reach_the_window_manager(self):
        x = self.x
        with self.subTest("the defaults: every control offered, no special state"):
            main = self.open_main({})
            actions = x.prop(main, "_NET_WM_ALLOWED_ACTIONS")
            for action in ("MAXIMIZE_HORZ", "MINIMIZE", "CLOSE"):
                self.assertIn(f"_NET_WM_ACTION_{action}", actions)
            self.assertIsNone(self.motif_functions(main))
            self.assertNotIn("_NET_WM_STATE_ABOVE", x.prop(main, "_NET_WM_STATE"))
            self.assertIn("accepts input or input focus: True", x.prop(main, "WM_HINTS"))
            # Where it opens is the window manager's choice.
            self.assertNotIn("program specified location", x.prop(main, "WM_NORMAL_HINTS"))
            self.close_main()

        with self.subTest("centred, on top, sticky, off the taskbar, without controls, shadow or focus"):
            main = self.open_main({"center": True, "alwaysOnTop": True, "visibleOnAllWorkspaces": True,
                                   "skipTaskbar": True, "maximizable": False, "minimizable": False,
                                   "closable": False, "focusable": False, "shadow": False, "theme": "dark"})
            wait_until(lambda: "_NET_WM_STATE_ABOVE" in x.prop(main, "_NET_WM_STATE"), 20, "keep-above")
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", x.prop(main, "_NET_WM_STATE"))
            self.assertIn("= 4294967295", x.prop(main, "_NET_WM_DESKTOP"))  # on every desktop
            # What the window manager is asked to offer: move and resize only.
            self.assertEqual(self.motif_functions(main), MWM_MOVE | MWM_RESIZE)
            self.assertIn("accepts input or input focus: False", x.prop(main, "WM_HINTS"))
            self.assertIn("= 0", x.prop(main, "_COMPTON_SHADOW"))
            self.assertIn('"dark"', x.prop(main, "_GTK_THEME_VARIANT"))
            # The program asks for the centre itself rather than leaving the
            # place to the window manager; the content area is centred on the
            # 1920x1080 display and the frame adds title bar and borders.
            self.assertIn("program specified location", x.prop(main, "WM_NORMAL_HINTS"))
            frame = wait_until(lambda: (lambda g: g if g.x > 0 else None)(x.frame_geometry(main)), 20, "a place")
            content = x.geometry(main)
            self.assertLessEqual(abs(content.x + content.width // 2 - 960), 8, (content, frame))
            self.assertLessEqual(abs(frame.y + frame.height // 2 - 540), 40, (content, frame))
            self.close_main()

        with self.subTest("full screen"):
            main = self.open_main({"fullscreen": True})
            wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in x.prop(main, "_NET_WM_STATE"), 20, "full screen")
            frame = wait_until(lambda: (lambda g: g if (g.width, g.height) == (1920, 1080) else None)(x.frame_geometry(main)),
                               20, "the window to cover the display")
            self.assertEqual((frame.x, frame.y), (0, 0))
            self.close_main()

        with self.subTest("at the declared place"):
            main = self.open_main({"x": 300, "y": 200})
            frame = wait_until(lambda: (lambda g: g if (g.x, g.y) != (0, 0) else None)(x.frame_geometry(main)), 20,
                               "a place")
            self.assertEqual((frame.x, frame.y), (300, 200))
            self.close_main()

    def test_a_window_without_controls_keeps_them_from_the_user_and_the_window_manager(self):
        x = self.x
        main = self.open_main({"closable": False, "maximizable": False, "minimizable": False})
        facts = self.probe.ask("facts main")
        self.assertEqual({k: facts[k] for k in ("closable", "maximizable", "minimizable")},
                         {"closable": False, "maximizable": False, "minimizable": False})

        def settled(what: str) -> None:
            # Long enough for the window manager to act and the window to answer.
            time.sleep(1.5)
            self.assertEqual(x.search("^Tarvo probe$"), [main], f"window main went on {what}")
            self.assertIsNone(self.probe.proc.poll(), f"the probe ended on {what}")

        with self.subTest("a close from the keyboard or the window manager leaves it open"):
            x.close_window(main)  # Alt+F4
            settled("Alt+F4")
            x.ask_window_manager(main, "_NET_CLOSE_WINDOW", 0, 2)
            settled("the window manager's close")

        with self.subTest("a maximise the window manager carries out is undone"):
            x.ask_window_manager(main, "_NET_WM_STATE", 1, "_NET_WM_STATE_MAXIMIZED_VERT",
                                 "_NET_WM_STATE_MAXIMIZED_HORZ", 2)
            settled("a maximise")
            self.assertNotIn("MAXIMIZED", x.prop(main, "_NET_WM_STATE"))
            self.assertFalse(self.probe.ask("facts main")["maximized"])

        with self.subTest("a minimise the window manager carries out is undone"):
            x.run("xdotool", "windowminimize", str(main))
            settled("a minimise")
            self.assertNotIn("_NET_WM_STATE_HIDDEN", x.prop(main, "_NET_WM_STATE"))
            self.assertIn("Normal", x.prop(main, "WM_STATE"))
            self.assertFalse(self.probe.ask("facts main")["minimized"])

        with self.subTest("the program's own maximise and close still go through"):
            self.assertNotIn("error", self.probe.ask("maximize main"))
            wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in x.prop(main, "_NET_WM_STATE"), 5, "maximised")
            time.sleep(1.0)
            self.assertTrue(self.probe.ask("facts main")["maximized"], "the program's own maximise was undone")
            self.probe.send("close main")
            self.assertEqual(self.probe.event("exit")["code"], 0)
            self.assertEqual(self.probe.proc.wait(10), 0)
            self.probe = None


class WithoutDisplay(unittest.TestCase):
    def test_no_display_is_a_start_up_failure_not_a_crash(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        done = subprocess.run([PROBE], env=env, capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 101, done.stderr)
        self.assertIn("failed to initialize GTK", done.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: gtk_backend_probe_test.py PATH/TO/gtk_backend_probe")
    PROBE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
