"""Start-up against peers, in one run on one X server, twice: with the
platform on loopback, and with the platform 25 ms away each way (a delaying
TCP proxy in front of it, so a 50 ms round trip, as a shop reaches a real
platform). The peers:

  tarvo        exec -> loader -> get_platform_url -> platform main page loaded
  bare hop     a bare WebKitGTK program showing the same loader from a custom
               scheme (no bridge: it takes the fallback hop to the same page)
  bare direct  the bare program loading the platform page directly
  chromium     Chromium in --app mode loading the platform page directly

Each run ends when the platform page's load event reaches the local HTTPS
server. Medians of N runs, interleaved, and ratios against each peer.

The timeline comes from runs of the trace build (the same program, marking
its way on standard error), interleaved with the others: where the time goes
from exec to the load event, as medians over its runs, joined with what the
platform server saw (connection, TLS handshake, requests) and with the
moments WebKit's helper processes appeared.

A shop's platform has a certificate the system trusts, so when the benchmark
may (root, a mount namespace of its own) it adds the test CA to the system's
trust store for its own processes, and the program does not take the test
build's retry after an untrusted certificate. It says which way it ran.

    python3 startup_bench.py BUNDLE TRACE_BUNDLE BARE_PROGRAM LOADER_DIST [N]
"""

from __future__ import annotations

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from contextlib import ExitStack
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "support"))
from delay_proxy import DelayProxy  # noqa: E402
from https_platform import HttpsPlatform  # noqa: E402
from xharness import XServer  # noqa: E402

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>platform</title></head>
<body><h1>platform</h1><script>
addEventListener('load', () => fetch('/loaded?' + location.search.slice(1)));
</script></body></html>"""
SYSTEM_ROOTS = Path("/etc/ssl/certs/ca-certificates.crt")
TRUSTED_MARK = "TARVO_STARTUP_BENCH_TRUSTED"
ONE_WAY_DELAY = 0.025

# The timeline's steps: (label, where it is found). Kinds: a trace mark (with
# a piece its detail must hold), a helper process by name, a platform event.
STEPS = [
    ("launcher entered", ("mark", "launcher", "")),
    ("module loaded (dlopen)", ("mark", "module-loaded", "")),
    ("context built", ("mark", "context-built", "")),
    ("plugins initialised", ("mark", "backend-init", "")),
    ("GTK initialised", ("mark", "gtk-ready", "")),
    ("web context made", ("mark", "backend-ready", "")),
    ("event loop running", ("mark", "loop-running", "")),
    ("window main made, loader asked for", ("mark", "load-requested", "")),
    ("setup step done", ("mark", "setup-done", "")),
    ("web process launch asked", ("mark", "web-process-launch", "")),
    ("network process running", ("process", "WebKitNetworkPr", "")),
    ("web process running", ("process", "WebKitWebProces", "")),
    ("loader document requested", ("mark", "app-request", "")),
    ("loader module requested", ("mark", "app-request", ".js")),
    ("get_platform_url asked (bridge)", ("mark", "page-message", "")),
    ("get_platform_url answered", ("mark", "page-reply", "")),
    ("platform navigation started", ("mark", "load-started", "https:")),
    ("platform connection accepted", ("event", "connection", "/main")),
    ("TLS handshake done (server side)", ("event", "handshake", "/main")),
    ("platform document requested", ("event", "request", "/main")),
    ("platform document committed", ("mark", "load-committed", "https:")),
    ("platform load event (server sees it)", ("event", "request", "/loaded")),
]


def in_trusting_namespace() -> bool:
    return os.environ.get(TRUSTED_MARK) == "1"


def reexec_trusting(ca_dir: str | None) -> int | None:
    """Runs this script again in a mount namespace whose system trust store holds the
    test CA; its status, or None when that cannot be done here."""
    if in_trusting_namespace() or os.geteuid() != 0 or not ca_dir or not SYSTEM_ROOTS.exists() \
            or not shutil.which("unshare"):
        return None
    bundle = Path(tempfile.mkdtemp(prefix="tarvo-startup-roots-")) / "roots.pem"
    bundle.write_text(SYSTEM_ROOTS.read_text() + Path(ca_dir, "ca.pem").read_text())
    script = f'mount --bind "{bundle}" "{SYSTEM_ROOTS}" && exec "$@"'
    env = dict(os.environ, **{TRUSTED_MARK: "1"})
    done = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                           sys.executable, *sys.argv], env=env)
    shutil.rmtree(bundle.parent, ignore_errors=True)
    return done.returncode


class HelperWatch:
    """Notes when processes below `root` first carry each name, polled every 2 ms."""

    def __init__(self, root: int):
        self.root, self.seen, self._stop = root, {}, threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self) -> None:
        family, strangers = {self.root}, set()
        while not self._stop.is_set():
            for entry in os.listdir("/proc"):
                if not entry.isdigit() or int(entry) in strangers:
                    continue
                pid = int(entry)
                try:
                    head, tail = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)
                except OSError:
                    continue
                name, ppid = head.split("(", 1)[1], int(tail.split()[1])
                if pid in family or ppid in family:
                    family.add(pid)
                    self.seen.setdefault(name, time.time())
                else:
                    strangers.add(pid)
            time.sleep(0.002)

    def stop(self) -> dict:
        self._stop.set()
        self._thread.join()
        return self.seen


def wait_for(platform: HttpsPlatform, path: str, since: float, timeout: float = 60) -> float:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for entry in platform.requests(path):
            if entry["time"] >= since:
                return entry["time"]
        time.sleep(0.002)
    raise TimeoutError(f"no {path} within {timeout}s")


def stop(proc: subprocess.Popen) -> None:
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    time.sleep(0.3)


def run_once(platform: HttpsPlatform, argv: list[str], env: dict, marks: list[str]) -> list[float]:
    start = time.time()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        return [wait_for(platform, mark, start) - start for mark in marks]
    finally:
        stop(proc)


def traced_once(platform: HttpsPlatform, argv: list[str], env: dict, work: Path) -> dict[str, float]:
    """One run of the trace build: each step's time from exec, in seconds."""
    trace = work / "trace.txt"
    with open(trace, "wb") as err:
        start = time.time()
        proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    watch = HelperWatch(proc.pid)
    try:
        wait_for(platform, "/loaded", start)
    finally:
        helpers = watch.stop()
        stop(proc)
    marks = []
    for line in trace.read_text(errors="replace").splitlines():
        parts = line.split(" ", 3)
        if len(parts) >= 3 and parts[0] == "startup-trace":
            marks.append((float(parts[1]), parts[2], parts[3] if len(parts) > 3 else ""))
    events = [e for e in platform.entries() if e["time"] >= start]
    found = {}
    for label, (kind, name, piece) in STEPS:
        when = None
        if kind == "mark":
            when = next((t for t, what, detail in marks if what == name and piece in detail), None)
        elif kind == "process":
            when = helpers.get(name)
        elif name == "request":
            when = next((e["time"] for e in events if e["event"] == "request" and e["path"] == piece), None)
        else:  # of the connection that carried the request for `piece`
            conn = next((e["conn"] for e in events if e["event"] == "request" and e["path"] == piece), None)
            when = next((e["time"] for e in events if e["event"] == name and e.get("conn") == conn), None)
        if when is not None:
            found[label] = when - start
    return found


def scenario(name: str, x: XServer, work: Path, port: int, ca_dir: str | None, delay: float | None,
             bundle: Path, trace_bundle: Path | None, bare: str, dist: str, runs: int) -> dict:
    chromium = shutil.which("chromium")
    with ExitStack() as stack:
        platform_port = port + 1 if delay else port
        platform = stack.enter_context(HttpsPlatform(work / f"platform-{name}", port=platform_port, ca_dir=ca_dir))
        if delay:
            stack.enter_context(DelayProxy(platform_port, listen_port=port, delay=delay))
        platform.set_page("/main", PAGE)
        origin = f"https://127.0.0.1:{port}"
        env = x.env()
        env["HOME"] = str(work / "home")
        env["XDG_RUNTIME_DIR"] = str(work)
        peers = {
            "tarvo": ([str(bundle / "Contents/MacOS/tarvo")], ["/main", "/loaded"]),
            "bare hop": ([bare, dist, "peer://localhost/index.html"], ["/main", "/loaded"]),
            "bare direct": ([bare, dist, f"{origin}/main?d=2"], ["/loaded"]),
        }
        if chromium:
            peers["chromium"] = ([chromium, f"--app={origin}/main?d=2", "--no-sandbox", "--disable-gpu",
                                  "--no-first-run", "--disable-background-networking",
                                  "--disable-component-update", "--disable-sync", "--ignore-certificate-errors",
                                  f"--user-data-dir={work / ('chromium-' + name)}"], ["/loaded"])
        results: dict[str, list[list[float]]] = {peer: [] for peer in peers}
        timeline: list[dict[str, float]] = []
        for _ in range(runs):  # interleaved, so drift hits every peer alike
            for peer, (argv, marks) in peers.items():
                results[peer].append(run_once(platform, argv, env, marks))
            if trace_bundle:
                timeline.append(traced_once(platform, [str(trace_bundle / "Contents/MacOS/tarvo")], env, work))
        med = {peer: [statistics.median(r[i] for r in rs) for i in range(len(rs[0]))] for peer, rs in results.items()}
        return {"med": med, "timeline": timeline, "runs": runs}


def report(title: str, result: dict) -> None:
    med, runs = result["med"], result["runs"]
    print(f"\n== {title}: median of {runs} runs (seconds from exec) ==")
    for peer, values in med.items():
        print(f"  {peer:12s} " + "  ".join(f"{v:.3f}" for v in values))
    loaded = {peer: values[-1] for peer, values in med.items()}
    print("ratios, exec to the platform page's load event:")
    for peer in loaded:
        if peer != "tarvo":
            print(f"  tarvo / {peer:12s} {loaded['tarvo'] / loaded[peer]:.2f}x")
    print(f"exec to the platform document requested: tarvo {med['tarvo'][0]:.3f}s, the bare program's fallback "
          f"hop {med['bare hop'][0]:.3f}s ({med['tarvo'][0] / med['bare hop'][0]:.2f}x)")
    timeline = result["timeline"]
    if not timeline:
        return
    print(f"timeline of the trace build, median of {len(timeline)} runs (ms from exec; step = since the line above):")
    rows = []
    for label, _ in STEPS:
        values = [t[label] for t in timeline if label in t]
        if values:
            rows.append((statistics.median(values) * 1000, label, len(values)))
    rows.sort()
    previous = 0.0
    for at, label, seen in rows:
        note = "" if seen == len(timeline) else f"  (seen in {seen} of {len(timeline)} runs)"
        print(f"  {at:7.1f}  +{at - previous:6.1f}  {label}{note}")
        previous = at


def main() -> int:
    bundle, trace_arg, bare, dist = Path(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    port = int(os.environ.get("TARVO_E2E_PORT", "47443"))
    ca_dir = os.environ.get("TARVO_E2E_CA_DIR")
    if not in_trusting_namespace():
        code = reexec_trusting(ca_dir)
        if code is not None:
            return code
    trace_bundle = Path(trace_arg) if trace_arg and Path(trace_arg, "Contents/MacOS/tarvo").exists() else None
    work = Path(tempfile.mkdtemp(prefix="tarvo-startup-bench-"))
    try:
        (work / "home").mkdir()
        with XServer(work / "x") as x:
            near = scenario("loopback", x, work, port, ca_dir, None, bundle, trace_bundle, bare, dist, runs)
            far = scenario("far", x, work, port, ca_dir, ONE_WAY_DELAY, bundle, trace_bundle, bare, dist, runs)
        if in_trusting_namespace():
            print("the test CA is in the system trust store for this run: no certificate retry, as with a real "
                  "platform")
        else:
            print("the test CA is NOT in the system trust store (not root?): tarvo's figures include the test "
                  "build's retry after the untrusted certificate")
        report("platform on loopback", near)
        report(f"platform {ONE_WAY_DELAY * 1000:.0f} ms away each way (delaying proxy)", far)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
