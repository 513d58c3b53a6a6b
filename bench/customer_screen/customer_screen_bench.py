"""How soon the customer screen covers a display that is plugged in, on a real
X server: the program built for the local platform starts with one display,
then the second display is added N times (remove it, wait for the customer
screen to close, add it). Each time the clock runs from
`xrandr --output DUMMY1 --mode ...` returning to the customer screen's frame
covering DUMMY1's rectangle exactly, polled about every 10 ms.

The check runs every 3 s on a fixed schedule, so the figures are bounded by
that interval by design. A close lands on a tick too, so each add follows a
tick closely and waits nearly the whole interval for the next one; the second
line takes that tick, estimated as the close seen + 3 s, as its start.

    python3 customer_screen_bench.py BUNDLE [N]
"""

from __future__ import annotations

import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "support"))
from https_platform import HttpsPlatform  # noqa: E402
from xharness import MODE, HarnessError, XServer, wait_until  # noqa: E402

MAIN_TITLE = "^Tarvo v1\\.0\\.7$"
SCREEN_TITLE = "^Tarvo Customer Screen$"
SOCKET = Path("/tmp/com_tarvo_si.sock")
INTERVAL = 3.0
POLL = 0.01


def another_instance_listens() -> bool:
    s = socket.socket(socket.AF_UNIX)
    try:
        s.connect(str(SOCKET))
        return True
    except OSError:
        return False
    finally:
        s.close()


def covering(x: XServer, rect) -> int | None:
    """The customer screen's window once its frame is exactly `rect`."""
    for wid in x.search(SCREEN_TITLE):
        try:
            if x.frame_geometry(wid) == rect:
                return wid
        except (HarnessError, AttributeError):  # gone between the search and the query
            pass
    return None


def add_display(x: XServer) -> float:
    """Switches DUMMY1 on; returns when the mode command returned."""
    x.run("xrandr", "--output", "DUMMY1", "--mode", MODE, "--right-of", "DUMMY0")
    returned = time.monotonic()
    # The dummy driver reports the output connected only once probed, and GTK
    # does not probe; a person's plug-in is the probe here, so it is timed too.
    x.run("xrandr")
    return returned


def remove_display(x: XServer) -> float:
    """Switches DUMMY1 off; returns when the customer screen was seen gone."""
    x.run("xrandr", "--output", "DUMMY1", "--off")
    wait_until(lambda: not x.search(SCREEN_TITLE), INTERVAL + 5, "the customer screen to close", interval=POLL)
    return time.monotonic()


def figures(values: list[float]) -> str:
    return (f"min {min(values) * 1000:7.1f} ms   median {statistics.median(values) * 1000:7.1f} ms   "
            f"max {max(values) * 1000:7.1f} ms")


def main() -> int:
    bundle = Path(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    if another_instance_listens():
        print(f"another instance listens on {SOCKET}; not starting", file=sys.stderr)
        return 1
    port = int(os.environ.get("TARVO_E2E_PORT", "47443"))
    ca_dir = os.environ.get("TARVO_E2E_CA_DIR")
    work = Path(tempfile.mkdtemp(prefix="tarvo-customer-screen-bench-"))
    proc = None
    try:
        with XServer(work / "x") as x, HttpsPlatform(work / "platform", port=port, ca_dir=ca_dir):
            env = x.env()
            env["HOME"] = str(work / "home")
            env["XDG_RUNTIME_DIR"] = str(work)
            (work / "home").mkdir()
            with open(work / "stdout.txt", "wb") as out, open(work / "stderr.txt", "wb") as err:
                proc = subprocess.Popen([str(bundle / "Contents/MacOS/tarvo")], env=env, stdin=subprocess.DEVNULL,
                                        stdout=out, stderr=err, start_new_session=True)
            x.wait_window(MAIN_TITLE, timeout=30)
            if x.search(SCREEN_TITLE):
                raise HarnessError("a customer screen opened on one display")

            # A first round, not timed: the display's rectangle, and a close
            # to time the next add from.
            x.run("xrandr", "--addmode", "DUMMY1", MODE, check=False)
            add_display(x)
            rect = wait_until(lambda: x.outputs().get("DUMMY1"), 5, "DUMMY1 to be active")
            wait_until(lambda: covering(x, rect), INTERVAL + 10, "the first customer screen", interval=POLL)
            closed = remove_display(x)

            from_add, from_tick = [], []
            for _ in range(runs):
                added = add_display(x)
                wait_until(lambda: covering(x, rect), INTERVAL + 5, "the customer screen over DUMMY1", interval=POLL)
                covered = time.monotonic()
                from_add.append(covered - added)
                if added < closed + INTERVAL:  # the next tick is the one after the close's
                    from_tick.append(covered - (closed + INTERVAL))
                closed = remove_display(x)
            if proc.poll() is not None:
                raise HarnessError(f"the program ended with status {proc.returncode}")

            print(f"customer screen over a plugged-in display, {runs} runs "
                  f"(frame = DUMMY1 {rect.width}x{rect.height}+{rect.x}+{rect.y}, polled every {POLL * 1000:.0f} ms)")
            print(f"  from xrandr --mode returning:   {figures(from_add)}")
            if from_tick:
                print(f"  from the check's tick (approx): {figures(from_tick)}")
            print(f"note: the check runs every {INTERVAL:.0f} s on a fixed schedule, so the first line is bounded "
                  f"by {INTERVAL:.0f} s plus the second by design; each add here follows a close, which lands on "
                  "a tick, so it waits nearly a whole interval. The second line starts at that next tick, "
                  "estimated as the close seen + 3 s; it reads low by the close's own latency.")
    finally:
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
