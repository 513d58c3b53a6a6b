#!/usr/bin/env python3
"""The demo scripts/run shows, once it has built the demo configuration.

    demo.py check --port N [--own-display]
        fails, saying why, when the demo could not start: the port is taken
        or an X server package is missing;
    demo.py run --dir D --port N --bundle B [--update-bundle U --update-key K]
        the local platform on 127.0.0.1:N and the program against it. Without
        a DISPLAY: its own X server with two displays, a screenshot of both
        windows once they show their pages, then everything ends. With a
        DISPLAY: the program in the foreground, until it ends.

Whatever it started is ended when it leaves, also on Ctrl-C, on SIGTERM and
when the program ends early: the program runs in a process group of its own
(a relaunched program stays in it), the X server and window manager are
stopped by the harness that started them.
"""

from __future__ import annotations

import argparse
import base64
import errno
import json
import os
import platform as host
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
from https_platform import CUSTOMER_PATH, MAIN_PATH, HttpsPlatform  # noqa: E402
from xharness import HarnessError, XServer, wait_until  # noqa: E402

CUSTOMER_TITLE = "^Tarvo Customer Screen$"
# What each X program needs, and the Debian package that brings it.
X_PROGRAMS = {
    "Xorg": "xserver-xorg-core",
    "openbox": "openbox",
    "xrandr": "x11-xserver-utils",
    "xprop": "x11-utils",
    "xwininfo": "x11-utils",
    "xdotool": "xdotool",
    "import": "imagemagick",
    "dbus-daemon": "dbus",
}
DUMMY_DRIVER = Path("/usr/lib/xorg/modules/drivers/dummy_drv.so")


class DemoError(Exception):
    pass


class Interrupted(Exception):
    def __init__(self, signum: int):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


def say(text: str) -> None:
    print(f"scripts/run: {text}", flush=True)


# ---- what must be there before anything starts ----

def port_taken(port: int) -> bool:
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError as e:
            if e.errno == errno.EADDRINUSE:
                return True
            raise
    return False


def missing_x_packages() -> list[str]:
    missing = [package for program, package in X_PROGRAMS.items() if shutil.which(program) is None]
    if not DUMMY_DRIVER.exists():
        missing.append("xserver-xorg-video-dummy")
    return sorted(set(missing))


def check(port: int, own_display: bool) -> None:
    if port_taken(port):
        raise DemoError(f"port {port} on 127.0.0.1 is already taken, and the demo build is made for it; "
                        "end what holds it, or choose another port with TARVO_DEMO_PORT")
    if own_display:
        missing = missing_x_packages()
        if missing:
            raise DemoError("no DISPLAY, and the X server this demo would start needs packages that are "
                            f"missing: {' '.join(missing)} (scripts/setup installs them when run as root)")


# ---- the program's process group ----

def group_members(pgid: int, under: Path | None = None) -> list[int]:
    """The live processes of a group; with `under`, only those whose executable lies there."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The fields after the command name, which may hold spaces and brackets.
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] == "Z" or int(fields[2]) != pgid:
            continue
        if under is not None:
            try:
                if not os.readlink(entry / "exe").startswith(f"{under}/"):
                    continue
            except OSError:
                continue
        found.append(int(entry.name))
    return found


def end_group(pgid: int) -> None:
    for sig, grace in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 5.0)):
        if not group_members(pgid):
            return
        try:
            os.killpg(pgid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + grace
        while group_members(pgid) and time.monotonic() < deadline:
            time.sleep(0.1)


# ---- the update the demo offers ----

def offer_update(platform: HttpsPlatform, bundle: Path, key: Path, work: Path, endpoint: str) -> str:
    """Packs and signs `bundle` and has the platform offer it; returns its version."""
    version = bundle_version(bundle)
    work.mkdir(parents=True, exist_ok=True)
    package = work / f"Tarvo-{version}.app.tar.gz"
    subprocess.run(["tar", "-czf", str(package), "-C", str(bundle.parent), bundle.name], check=True)
    signature = work / (package.name + ".minisig")
    subprocess.run(["minisign", "-S", "-s", str(key), "-m", str(package), "-x", str(signature)],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    path = "/demo/" + package.name
    platform.set_page(path, package.read_bytes(), content_type="application/octet-stream")
    manifest = {
        "version": version,
        "notes": "The demo's own build, one version up.",
        "pub_date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
        "platforms": {f"linux-{host.machine()}": {"url": platform.url(path),
                                                  "signature": base64.b64encode(signature.read_bytes()).decode()}},
    }
    platform.set_page(endpoint, json.dumps(manifest), content_type="application/json")
    return version


def bundle_version(bundle: Path) -> str:
    plist = (bundle / "Contents" / "Info.plist").read_text()
    return re.search(r"<key>CFBundleShortVersionString</key>\s*<string>([^<]+)</string>", plist).group(1)


# ---- the run ----

class Demo:
    def __init__(self, args: argparse.Namespace):
        self.args = args
        self.dir = Path(args.dir)
        self.home = self.dir / "home"
        self.log = self.home / "Library" / "Logs" / "com.tarvo" / "Tarvo.log"
        self.platform: HttpsPlatform | None = None
        self.x: XServer | None = None
        self.pgid: int | None = None
        self.started: subprocess.Popen | None = None
        self.bundle: Path | None = None
        self.bus: subprocess.Popen | None = None
        self.output = None

    def start_platform(self) -> None:
        endpoint = json.loads((ROOT / "config" / "app.json").read_text())["updater"]["endpointPath"]
        self.platform = HttpsPlatform(self.dir / "platform", port=self.args.port, ca_dir=self.dir / "ca")
        try:
            self.platform.start()
        except OSError as e:
            if e.errno == errno.EADDRINUSE:
                raise DemoError(f"port {self.args.port} on 127.0.0.1 is already taken") from e
            raise
        # The real platform's answer when there is nothing newer.
        self.platform.set_page(endpoint, b"", status=204)
        self.version = bundle_version(Path(self.args.bundle))
        if self.args.update_bundle:
            work = self.dir / "update"
            self.version = offer_update(self.platform, Path(self.args.update_bundle), Path(self.args.update_key),
                                        work, endpoint)
            say(f"the demo platform offers version {self.version}, signed with the demo key")
        say(f"demo platform: {self.platform.origin}")

    def prepare_bundle(self) -> Path:
        bundle = Path(self.args.bundle)
        if not self.args.update_bundle:
            return bundle
        # An update replaces the bundle it runs from: run a copy, so the
        # build stays as it was.
        copy = self.dir / "update" / "apps" / "Tarvo.app"
        shutil.rmtree(copy.parent, ignore_errors=True)
        copy.parent.mkdir(parents=True)
        shutil.copytree(bundle, copy, symlinks=True)
        return copy

    def env(self, base: dict) -> dict:
        runtime = self.dir / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        return base | {"HOME": str(self.home), "XDG_RUNTIME_DIR": str(runtime)}

    def start_program(self, env: dict, quiet: bool) -> subprocess.Popen:
        shutil.rmtree(self.home, ignore_errors=True)
        self.home.mkdir(parents=True)
        self.bundle = self.prepare_bundle()
        executable = self.bundle / "Contents" / "MacOS" / "tarvo"
        if quiet:
            self.output = open(self.dir / "program.out", "wb")
        proc = subprocess.Popen([str(executable)], env=env, stdin=subprocess.DEVNULL, stdout=self.output,
                                stderr=subprocess.STDOUT if quiet else None, start_new_session=True)
        self.pgid = proc.pid
        self.started = proc
        return proc

    def running(self) -> bool:
        """Whether the program runs: the process started, or the one an
        update relaunched in its place. What else is in its group (web
        processes, a session bus some library had started) is ended after.
        The process started runs until it ends: while an update swaps the
        bundle, its executable lies in the old tree, outside the bundle."""
        if self.pgid is None:
            return False
        if self.started is not None and self.started.poll() is None:
            return True
        return bool(group_members(self.pgid, self.bundle))

    def own_display(self) -> None:
        # Held before it starts, so an interruption midway still stops it.
        self.x = XServer(self.dir / "x")
        self.x.start()
        self.x.add_second_display()
        say(f"started an X server on {self.x.display} with two displays and a window manager")
        proc = self.start_program(self.env(self.x.env() | self.session_bus()), quiet=True)
        title = "^Tarvo v" + re.escape(self.version) + "$"

        def shown():
            if not self.running():
                raise DemoError(f"the program ended early (status {proc.poll()}); see {self.log} and "
                                f"{self.dir / 'program.out'}")
            missing[:] = [what for what, there in (
                (f"window {title}", lambda: self.x.search(title)),
                ("the customer screen", lambda: self.x.search(CUSTOMER_TITLE)),
                (f"a request for {MAIN_PATH}", lambda: self.platform.requests(MAIN_PATH)),
                (f"a request for {CUSTOMER_PATH}", lambda: self.platform.requests(CUSTOMER_PATH))) if not there()]
            return not missing

        missing: list[str] = []
        try:
            wait_until(shown, self.args.timeout, "window main and the customer screen", interval=0.2)
        except HarnessError as e:
            raise DemoError(f"{e}, still missing {', '.join(missing)}; see {self.log}") from e
        time.sleep(2)  # both pages paint
        shot = Path(self.args.screenshot)
        self.x.screenshot(shot)
        say(f"window main (Tarvo v{self.version}) and the customer screen are up; screenshot: {shot}")
        self.close_gently()

    def session_bus(self) -> dict:
        """A session bus of the demo's own: without one, the first client
        on this X server would have one started that outlives the demo.
        Accessibility stays off, so nothing is started on this one either."""
        with open(self.dir / "bus.out", "wb") as errors:
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors,
                                        start_new_session=True)
        address = self.bus.stdout.readline().decode().strip()
        if not address:
            raise DemoError("the demo's session bus (dbus-daemon) did not start")
        return {"DBUS_SESSION_BUS_ADDRESS": address, "NO_AT_BRIDGE": "1"}

    def close_gently(self) -> None:
        """Ends the program as a person would, so it leaves as it should."""
        for wid in self.x.search("^Tarvo v"):
            self.x.run("xdotool", "windowactivate", "--sync", str(wid), check=False)
            self.x.run("xdotool", "key", "--clearmodifiers", "alt+F4", check=False)
        try:
            wait_until(lambda: not self.running(), 10, "the program to end")
        except HarnessError:
            pass

    def foreground(self) -> None:
        self.start_program(self.env(dict(os.environ)), quiet=False)
        # The group outlives the first process when an update relaunches it.
        while self.running():
            time.sleep(0.2)

    def stop(self) -> None:
        for group in (self.pgid, self.bus.pid if self.bus else None):
            if group is not None:
                end_group(group)
        if self.bus:
            self.bus.stdout.close()
            self.bus.wait()
        if self.output:
            self.output.close()
        if self.x:
            self.x.stop()
        if self.platform:
            self.platform.stop()

    def report_log(self) -> None:
        if not self.log.exists():
            return
        errors = [line for line in self.log.read_text(errors="replace").splitlines() if "][ERROR] " in line]
        say(f"log: {self.log}" + (f" ({len(errors)} error records)" if errors else ""))
        for line in errors:
            print("  " + line, flush=True)


def run(args: argparse.Namespace) -> int:
    demo = Demo(args)
    try:
        demo.start_platform()
        if os.environ.get("DISPLAY"):
            demo.foreground()
        else:
            demo.own_display()
        return 0
    finally:
        # Nothing interrupts the cleanup.
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        demo.stop()
        demo.report_log()


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog="scripts/demo.py")
    sub = parser.add_subparsers(dest="command", required=True)
    c = sub.add_parser("check")
    c.add_argument("--port", type=int, required=True)
    c.add_argument("--own-display", action="store_true")
    r = sub.add_parser("run")
    r.add_argument("--dir", required=True)
    r.add_argument("--port", type=int, required=True)
    r.add_argument("--bundle", required=True)
    r.add_argument("--update-bundle")
    r.add_argument("--update-key")
    r.add_argument("--screenshot", required=True)
    r.add_argument("--timeout", type=float, default=90)
    args = parser.parse_args(argv)

    def interrupted(signum, _frame):
        raise Interrupted(signum)

    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, interrupted)
    try:
        if args.command == "check":
            check(args.port, args.own_display)
            return 0
        return run(args)
    except DemoError as e:
        say(str(e))
        return 1
    except (subprocess.CalledProcessError, HarnessError) as e:
        say(f"the demo could not go on: {e}")
        return 1
    except Interrupted as e:
        say(f"stopped by {e}; everything it started has ended")
        return 128 + e.signum


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
