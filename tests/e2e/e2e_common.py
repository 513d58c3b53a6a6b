"""What the end-to-end tests of the real program share: an X server with a
window manager, the local platform on the origin the test build was made
for, a private HOME, and the program itself."""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from https_platform import HttpsPlatform  # noqa: E402
from xharness import XServer, wait_until  # noqa: E402

BUNDLE = Path(os.environ.get("TARVO_E2E_BUNDLE", ""))
ORIGIN = os.environ.get("TARVO_E2E_ORIGIN", "")
PORT = int(os.environ.get("TARVO_E2E_PORT", "0") or 0)
CA_DIR = os.environ.get("TARVO_E2E_CA_DIR", "")
ARTIFACTS = Path(os.environ.get("TARVO_BUILD_DIR", tempfile.gettempdir())) / "artifacts"
SOCKET = Path("/tmp/com_tarvo_si.sock")
LINE = re.compile(r"^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] ")


class Session:
    """One run of the program on its own X server against the local platform."""

    def __init__(self, name: str, second_display: bool = False, placement: str | None = None):
        if not BUNDLE.is_dir():
            raise SystemExit(f"no test bundle at {BUNDLE!s}")
        self.name = name
        self.dir = Path(tempfile.mkdtemp(prefix=f"tarvo-{name}-"))
        self.home = self.dir / "home"
        self.home.mkdir()
        self.second_display = second_display
        self.placement = placement
        self.proc: subprocess.Popen | None = None

    def __enter__(self) -> "Session":
        self.x = XServer(self.dir / "x", placement=self.placement).start()
        if self.second_display:
            self.x.add_second_display()
        self.platform = HttpsPlatform(self.dir / "platform", port=PORT, ca_dir=CA_DIR).start()
        return self

    def __exit__(self, *exc) -> None:
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (getattr(self, "stdout", None), getattr(self, "stderr", None)):
            if stream:
                stream.close()
        self.platform.stop()
        self.x.stop()
        if exc[0] is None:
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            print(f"kept {self.dir} for inspection", file=sys.stderr)

    @property
    def executable(self) -> Path:
        return BUNDLE / "Contents" / "MacOS" / "tarvo"

    def env(self) -> dict:
        env = self.x.env()
        env["HOME"] = str(self.home)
        env["XDG_RUNTIME_DIR"] = str(self.dir)
        return env

    def start(self, *args: str, env: dict | None = None, wrapper: tuple[str, ...] = ()) -> subprocess.Popen:
        """Starts the program; `env` adds to its environment, `wrapper` goes before it and execs it."""
        self.stdout = open(self.dir / "stdout.txt", "wb")
        self.stderr = open(self.dir / "stderr.txt", "wb")
        self.proc = subprocess.Popen([*wrapper, str(self.executable), *args], env={**self.env(), **(env or {})},
                                     stdin=subprocess.DEVNULL,
                                     stdout=self.stdout, stderr=self.stderr, start_new_session=True)
        return self.proc

    @property
    def log_file(self) -> Path:
        return self.home / "Library" / "Logs" / "com.tarvo" / "Tarvo.log"

    def log_text(self) -> str:
        return self.log_file.read_text() if self.log_file.exists() else ""

    def stderr_text(self) -> str:
        return (self.dir / "stderr.txt").read_text(errors="replace")

    def close_window(self, wid: int) -> None:
        self.x.close_window(wid)

    def screenshot(self, name: str) -> Path:
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        return self.x.screenshot(ARTIFACTS / f"{name}.png")


def no_other_instance() -> None:
    """The single-instance socket is shared by every run on the machine."""
    import socket
    if SOCKET.exists():
        s = socket.socket(socket.AF_UNIX)
        try:
            s.connect(str(SOCKET))
        except OSError:
            return
        finally:
            s.close()
        raise SystemExit(f"another instance listens on {SOCKET}; not starting")


def report(platform: HttpsPlatform, timeout: float = 20) -> dict:
    """The JSON a test page sent back as the query of /report."""
    from urllib.parse import unquote
    entry = platform.wait_request("/report", timeout)
    return json.loads(unquote(entry["query"]))


__all__ = ["Session", "no_other_instance", "report", "wait_until", "LINE", "ORIGIN"]
