"""Idle memory with both windows open, against Chromium and a bare WebKitGTK
program, in one run on one X server with two displays:

  tarvo     the program built for the local platform: window main (through
            the loader, maximised) and the customer screen covering the
            second display
  bare      the least a WebKitGTK program does to show the same two pages in
            two maximised windows, one on each display, sharing one web
            process: the floor under any program built on WebKitGTK here
  chromium  Chromium in --app mode with the same two pages in two display-sized
            windows of one browser, one on each display

Every peer's windows cover the same area, since window surfaces grow with it.
Each run waits until both pages fired their load event, lets the programs
settle, then sums the proportional set size (PSS, /proc/PID/smaps_rollup) of
every process of the program's session: the process itself and every helper
it started. Medians of N runs, and the ratios.

PSS splits each shared page among every process on the machine that maps it,
so it falls when other programs load the same libraries (other WebKit
programs, on a busy machine). The private memory (USS: pages no other process
maps) does not, and is printed beside it as a steadier second figure.

    python3 memory_bench.py BUNDLE BARE_PROGRAM [N] [SETTLE_SECONDS]
"""

from __future__ import annotations

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "support"))
from https_platform import CUSTOMER_PATH, MAIN_PATH, HttpsPlatform  # noqa: E402
from xharness import XServer, wait_until  # noqa: E402

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>{title}</title></head>
<body style="margin:0;background:{colour}"><h1>{title}</h1><script>
addEventListener('load', () => fetch('/loaded?page={name}&' + location.search.slice(1)));
</script></body></html>"""
SAMPLES = 3
SECOND_DISPLAY_X = 1920  # where the test X server puts the second display


def session_processes(sid: int) -> list[int]:
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fields = Path(f"/proc/{entry}/stat").read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid:  # fields after the name: state, ppid, pgrp, session
            found.append(int(entry))
    return found


def memory_kib(pid: int) -> tuple[int, int]:
    """PSS and USS (private clean + private dirty) of a process, in KiB."""
    fields = {}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            name, _, rest = line.partition(":")
            if name in ("Pss", "Private_Clean", "Private_Dirty"):
                fields[name] = int(rest.split()[0])
    except OSError:
        pass
    return fields.get("Pss", 0), fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)


def measure(sid: int) -> tuple[float, float, int]:
    """Total PSS and USS in MB and the number of processes, medians of a few samples a second apart."""
    pss, uss, counts = [], [], []
    for _ in range(SAMPLES):
        pids = session_processes(sid)
        figures = [memory_kib(p) for p in pids]
        pss.append(sum(f[0] for f in figures) / 1024)
        uss.append(sum(f[1] for f in figures) / 1024)
        counts.append(len(pids))
        time.sleep(1)
    return statistics.median(pss), statistics.median(uss), max(counts)


def stop(procs: list[subprocess.Popen]) -> None:
    for proc in procs:
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, 15)
            except ProcessLookupError:
                pass
    for proc in procs:
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.wait()
    time.sleep(0.5)


def wait_loaded(platform: HttpsPlatform, since: float, timeout: float = 60) -> None:
    def both() -> bool:
        pages = {e["query"].split("&")[0] for e in platform.requests("/loaded") if e["time"] >= since}
        return {"page=main", "page=customer"} <= pages
    wait_until(both, timeout, "both pages' load events", interval=0.05)


def run_once(x: XServer, platform: HttpsPlatform, launches: list[list[str]], env: dict, settle: float):
    since = time.time()
    procs = []
    try:
        for argv in launches:
            procs.append(subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL, start_new_session=True))
            if len(launches) > 1:  # a later launch is handed to the first one's browser
                wait_until(lambda: platform.requests("/loaded") and platform.requests("/loaded")[-1]["time"] >= since,
                           60, "the first window's page")
        wait_loaded(platform, since)
        if len(launches) > 1:
            # A launch handed to a running browser leaves its window position
            # behind: the customer page's window is moved to its display here.
            for wid in x.search("^Tarvo customer screen$"):
                x.run("xdotool", "windowmove", str(wid), str(SECOND_DISPLAY_X), "0")
        time.sleep(settle)
        return measure(procs[0].pid)
    finally:
        stop(procs)


def main() -> int:
    bundle, bare = Path(sys.argv[1]), sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    settle = float(sys.argv[4]) if len(sys.argv) > 4 else 8
    port = int(os.environ.get("TARVO_E2E_PORT", "47443"))
    ca_dir = os.environ.get("TARVO_E2E_CA_DIR")
    chromium = shutil.which("chromium")
    if not chromium:
        print("no chromium; nothing to compare against", file=sys.stderr)
        return 1
    work = Path(tempfile.mkdtemp(prefix="tarvo-memory-bench-"))
    try:
        with XServer(work / "x") as x, HttpsPlatform(work / "platform", port=port, ca_dir=ca_dir) as platform:
            x.add_second_display()
            platform.set_page(MAIN_PATH, PAGE.format(title="Tarvo platform", colour="#2a6f4e", name="main"))
            platform.set_page(CUSTOMER_PATH, PAGE.format(title="Tarvo customer screen", colour="#6f2a5e",
                                                         name="customer"))
            origin = platform.origin
            env = x.env()
            env["HOME"] = str(work / "home")
            env["XDG_RUNTIME_DIR"] = str(work)
            (work / "home").mkdir()
            chromium_common = [chromium, "--no-sandbox", "--disable-gpu", "--no-first-run",
                               "--disable-background-networking", "--disable-component-update", "--disable-sync",
                               "--ignore-certificate-errors", f"--user-data-dir={work / 'chromium'}"]
            peers = {
                "tarvo": [[str(bundle / "Contents/MacOS/tarvo")]],
                "bare": [[bare, str(work), f"{origin}{MAIN_PATH}?d=2", f"{origin}{CUSTOMER_PATH}?d=2",
                          str(SECOND_DISPLAY_X)]],
                "chromium": [chromium_common + [f"--app={origin}{MAIN_PATH}?d=2", "--window-position=0,0",
                                                "--window-size=1920,1080"],
                             chromium_common + [f"--app={origin}{CUSTOMER_PATH}?d=2",
                                                f"--window-position={SECOND_DISPLAY_X},0", "--window-size=1920,1080"]],
            }
            results: dict[str, list[tuple[float, float, int]]] = {name: [] for name in peers}
            for _ in range(runs):  # interleaved, so drift hits both alike
                for name, launches in peers.items():
                    results[name].append(run_once(x, platform, launches, env, settle))
            print(f"idle memory with both windows open, {settle:.0f} s after both load events, median of {runs} runs")
            pss, uss = {}, {}
            for name, rs in results.items():
                pss[name] = statistics.median(r[0] for r in rs)
                uss[name] = statistics.median(r[1] for r in rs)
                print(f"  {name:9s} PSS {pss[name]:7.1f} MB  USS {uss[name]:7.1f} MB  in {max(r[2] for r in rs)} "
                      f"processes   (PSS of each run: {', '.join(f'{r[0]:.0f}' for r in rs)})")
            for peer in ("chromium", "bare"):
                print(f"ratio, tarvo / {peer}: PSS {pss['tarvo'] / pss[peer]:.2f}x, "
                      f"USS {uss['tarvo'] / uss[peer]:.2f}x")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
