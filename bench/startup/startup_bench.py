"""Start-up against peers, in one run on one X server:

  tarvo        exec -> loader -> get_platform_url -> platform main page loaded
  bare hop     a bare WebKitGTK program showing the same loader from a custom
               scheme (no bridge: it takes the fallback hop to the same page)
  bare direct  the bare program loading the platform page directly
  chromium     Chromium in --app mode loading the platform page directly

Each run ends when the platform page's load event reaches the local HTTPS
server. Also: exec to the first get_platform_url answered (the loader's
request of /main?d=2). Medians of N runs, and ratios against each peer.

    python3 startup_bench.py BUNDLE BARE_PROGRAM LOADER_DIST [N]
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
from https_platform import HttpsPlatform  # noqa: E402
from xharness import XServer  # noqa: E402

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>platform</title></head>
<body><h1>platform</h1><script>
addEventListener('load', () => fetch('/loaded?' + location.search.slice(1)));
</script></body></html>"""


def wait_for(platform: HttpsPlatform, path: str, since: float, timeout: float = 60) -> float:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for entry in platform.requests(path):
            if entry["time"] >= since:
                return entry["time"]
        time.sleep(0.002)
    raise TimeoutError(f"no {path} within {timeout}s")


def run_once(x: XServer, platform: HttpsPlatform, argv: list[str], env: dict, marks: list[str]) -> list[float]:
    start = time.time()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        return [wait_for(platform, mark, start) - start for mark in marks]
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        time.sleep(0.3)


def main() -> int:
    bundle, bare, dist = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    port = int(os.environ.get("TARVO_E2E_PORT", "47443"))
    ca_dir = os.environ.get("TARVO_E2E_CA_DIR")
    work = Path(tempfile.mkdtemp(prefix="tarvo-startup-bench-"))
    chromium = shutil.which("chromium")
    try:
        with XServer(work / "x") as x, HttpsPlatform(work / "platform", port=port, ca_dir=ca_dir) as platform:
            platform.set_page("/main", PAGE)
            origin = platform.origin
            env = x.env()
            env["HOME"] = str(work / "home")
            (work / "home").mkdir()
            peers = {
                "tarvo": ([str(bundle / "Contents/MacOS/tarvo")], ["/main", "/loaded"]),
                "bare hop": ([bare, dist, "peer://localhost/index.html"], ["/main", "/loaded"]),
                "bare direct": ([bare, dist, f"{origin}/main?d=2"], ["/loaded"]),
            }
            if chromium:
                peers["chromium"] = ([chromium, f"--app={origin}/main?d=2", "--no-sandbox", "--disable-gpu",
                                      "--no-first-run", "--disable-background-networking",
                                      "--disable-component-update", "--disable-sync", "--ignore-certificate-errors",
                                      f"--user-data-dir={work / 'chromium'}"], ["/loaded"])
            results: dict[str, list[list[float]]] = {name: [] for name in peers}
            for _ in range(runs):  # interleaved, so drift hits every peer alike
                for name, (argv, marks) in peers.items():
                    results[name].append(run_once(x, platform, argv, env, marks))
            med = {name: [statistics.median(r[i] for r in rs) for i in range(len(rs[0]))]
                   for name, rs in results.items()}
            print(f"start-up, median of {runs} runs (seconds from exec)")
            for name, values in med.items():
                print(f"  {name:12s} " + "  ".join(f"{v:.3f}" for v in values))
            loaded = {name: values[-1] for name, values in med.items()}
            print("ratios, exec to the platform page's load event:")
            for name in loaded:
                if name != "tarvo":
                    print(f"  tarvo / {name:12s} {loaded['tarvo'] / loaded[name]:.2f}x")
            print(f"exec to first get_platform_url answered (request of /main?d=2): {med['tarvo'][0]:.3f}s; "
                  f"the bare program's fallback hop reaches /main after {med['bare hop'][0]:.3f}s "
                  f"({med['tarvo'][0] / med['bare hop'][0]:.2f}x)")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
