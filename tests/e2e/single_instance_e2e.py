#!/usr/bin/env python3
"""A second launch of the real program on a real X server: it ends with
status 0 at once, shows no window and touches no log file, and the first
instance's main window becomes the active one. After the first instance's
normal exit (its last window closed) the socket file is gone.

Needs TARVO_BIN (the built program); run by CTest under the tarvo_instance lock.
"""

import os
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from xharness import HarnessError, XServer, wait_until  # noqa: E402

SOCKET = Path("/tmp/com_tarvo_si.sock")
failures: list[str] = []


def check(ok: bool, what: str) -> None:
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def someone_listens(path: Path) -> bool:
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(str(path))
            return True
        except OSError:
            return False


def main() -> int:
    tarvo = os.environ.get("TARVO_BIN") or (sys.argv[1] if len(sys.argv) > 1 else "")
    if not os.path.isfile(tarvo) or not os.access(tarvo, os.X_OK):
        print("TARVO_BIN is not set to the built program")
        return 1
    tarvo = os.path.abspath(tarvo)  # the second launch starts in another directory
    if SOCKET.exists() and someone_listens(SOCKET):
        print(f"an instance already listens on {SOCKET}; not starting another")
        return 1

    with tempfile.TemporaryDirectory(prefix="tarvo-si-") as work, XServer() as x:
        first_home = Path(work, "first")
        second_home = Path(work, "second")
        first_home.mkdir()
        second_home.mkdir()
        first = subprocess.Popen([tarvo], env=x.env() | {"HOME": str(first_home)}, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=open(Path(work, "first.err"), "wb"))
        try:
            main_window = x.wait_window("^Tarvo v")
            check(SOCKET.is_socket(), "the first instance listens on " + str(SOCKET))

            # Something else in front, so the hand-over has to change that.
            other = subprocess.Popen(["xmessage", "-title", "other window", "in front"], env=x.env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                other_window = x.wait_window("^other window$")
                x.run("xdotool", "windowactivate", "--sync", str(other_window))
                check(x.active_window() == other_window, "another window is active before the second launch")
                windows_before = x.search("^Tarvo")

                # Its own HOME shows whether it would have prepared a log file.
                second = subprocess.Popen([tarvo, "--some", "argument"], cwd=work,
                                          env=x.env() | {"HOME": str(second_home)},
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    out, err = second.communicate(timeout=1)
                    status = second.returncode
                except subprocess.TimeoutExpired:
                    second.kill()
                    out, err = second.communicate()
                    status = None
                check(status == 0, f"the second launch ends with status 0 within a second (status {status})")
                check(out == b"" and err == b"", "the second launch writes nothing to standard output or error")
                check(not any(second_home.iterdir()), "the second launch prepares no log folder or file")

                try:
                    wait_until(lambda: x.active_window() == main_window, 5, "main to become active")
                    check(True, "the first instance's main window becomes the active window")
                except HarnessError as e:
                    check(False, str(e))
                check(x.search("^Tarvo") == windows_before, "the second launch opens no window")
                check(first.poll() is None, "the first instance keeps running")
            finally:
                other.kill()
                other.wait()

            # The normal way out: the user closes the last window.
            try:
                x.close_window_until(main_window, lambda: first.poll() is not None, "the first instance to end", 20)
            except HarnessError:
                pass
            status = first.poll()
            check(status == 0, f"closing main ends the first instance with status 0 (status {status})")
            check(not SOCKET.exists(), "after the normal exit the socket file is gone")
        finally:
            if first.poll() is None:
                first.kill()
                first.wait()
                # Its socket file stays behind; the next launch would clear it anyway.
                if SOCKET.exists() and not someone_listens(SOCKET):
                    SOCKET.unlink()

    print(f"{'some checks failed' if failures else 'all checks passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
