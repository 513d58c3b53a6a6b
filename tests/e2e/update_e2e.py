#!/usr/bin/env python3
"""The self-update of the real program on a real X server, from a bundle in a
temporary folder, against the scripted update server on 127.0.0.1.

1. A tampered package: the program logs one "updater failed:" record in the
   multi-line form, keeps running, and the bundle stays as it was.
2. A good package that renames the executable: the program downloads,
   verifies, installs, leaves with status 0 and the new executable starts
   with the original arguments; the new instance finds no newer version.

The update road needs a program built for it (its platform origin on
127.0.0.1, the test signing key, the test CA among its roots), so this script
configures and builds that second configuration under TARVO_BUILD_DIR.
Needs TARVO_SOURCE_DIR and TARVO_BUILD_DIR; run by CTest under the
tarvo_instance lock.
"""

from __future__ import annotations

import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
from xharness import HarnessError, XServer, wait_until  # noqa: E402

SERVER_PY = HERE.parent / "support" / "update_server.py"
FIXTURES = HERE.parent / "fixtures"
SOCKET = Path("/tmp/com_tarvo_si.sock")
failures: list[str] = []
passed = 0


def check(ok: bool, what: str) -> None:
    global passed
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if ok:
        passed += 1
    else:
        failures.append(what)


def port_free(port: int) -> bool:
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def build_for_updates(source: Path, build_root: Path) -> tuple[Path, Path, int]:
    """The program built with a 127.0.0.1 origin, the test key and the test CA: the
    build's own end-to-end copy when ctest runs this, else a build of its own."""
    if os.environ.get("TARVO_E2E_BUNDLE"):
        return (Path(os.environ["TARVO_E2E_BUNDLE"]), Path(os.environ["TARVO_E2E_CA_DIR"]),
                int(os.environ["TARVO_E2E_PORT"]))
    build = build_root / "e2e-update"
    ca_dir = build / "test-ca"
    build.mkdir(parents=True, exist_ok=True)
    if not (ca_dir / "ca.pem").exists():
        subprocess.run([sys.executable, str(SERVER_PY), "make-ca", str(ca_dir)], check=True)
    port_file = build / "update-port"
    port = int(port_file.read_text()) if port_file.exists() else 0
    if not port or not port_free(port):
        port = free_port()
        port_file.write_text(str(port))
    pubkey = base64.b64encode((FIXTURES / "update_test.pub").read_bytes()).decode()
    subprocess.run(["cmake", "-S", str(source), "-B", str(build), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTARVO_BUILD_TESTS=OFF", "-DTARVO_BUILD_BENCH=OFF",
                    f"-DTARVO_PLATFORM_ORIGIN=https://127.0.0.1:{port}", f"-DTARVO_UPDATE_PUBKEY={pubkey}",
                    f"-DTARVO_EXTRA_ROOT_CERTS={ca_dir / 'ca.pem'}"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "--target", "tarvo"], check=True, stdout=subprocess.DEVNULL)
    return build / "Tarvo.app", ca_dir, port


class UpdateServer:
    def __init__(self, workdir: Path, ca_dir: Path, port: int):
        self.proc = subprocess.Popen([sys.executable, str(SERVER_PY), "serve", "--workdir", str(workdir),
                                      "--ca-cert", str(ca_dir / "ca.pem"), "--ca-key", str(ca_dir / "ca.key"),
                                      "--https-port", str(port)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ports = json.loads(self.proc.stdout.readline())
        self.origin = f"https://127.0.0.1:{ports['https']}"
        self.control = f"http://127.0.0.1:{ports['http']}/_control"

    def _call(self, path: str, body: dict | None = None):
        import urllib.request
        data = json.dumps(body).encode() if body is not None else None
        with urllib.request.urlopen(urllib.request.Request(self.control + path, data=data), timeout=10) as r:
            return json.loads(r.read())

    def route(self, path: str, response: dict) -> None:
        self._call("/routes", {path: response})

    def reset(self) -> None:
        self._call("/reset", {})

    def requests(self) -> list[dict]:
        return self._call("/requests")

    def close(self) -> None:
        self.proc.stdin.close()
        self.proc.wait(10)


def tree(root: Path) -> dict[str, str]:
    out = {}
    for p in sorted(root.rglob("*")):
        rel = str(p.relative_to(root))
        if p.is_symlink():
            out[rel] = "link:" + os.readlink(p)
        elif p.is_dir():
            out[rel] = "dir"
        else:
            st = p.stat()
            out[rel] = f"file:{oct(st.st_mode)}:{st.st_size}:{hash(p.read_bytes())}"
    return out


def make_release(bundle: Path, work: Path) -> tuple[Path, str]:
    """The same program as version 1.0.8 of the bundle, under a new executable name, signed."""
    top = work / "release" / "Tarvo-1.0.8.app"
    shutil.copytree(bundle, top, symlinks=True)
    (top / "Contents/MacOS/tarvo").rename(top / "Contents/MacOS/tarvo-next")
    plist = top / "Contents/Info.plist"
    plist.write_text(plist.read_text().replace("<string>tarvo</string>", "<string>tarvo-next</string>")
                     .replace("<string>1.0.7</string>", "<string>1.0.8</string>"))
    (top / "Contents/Resources").mkdir(parents=True, exist_ok=True)
    (top / "Contents/Resources/release.txt").write_text("1.0.8\n")
    package = work / "release.tar.gz"
    subprocess.run(["tar", "-czf", str(package), "-C", str(work / "release"), "Tarvo-1.0.8.app"], check=True)
    sig = work / "release.tar.gz.minisig"
    subprocess.run(["minisign", "-S", "-s", str(FIXTURES / "update_test.key"), "-m", str(package), "-x", str(sig)],
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return package, base64.b64encode(sig.read_bytes()).decode()


def offer(server: UpdateServer, package: Path, signature: str, package_route: dict | None = None) -> None:
    manifest = {"version": "1.0.8", "notes": "e2e", "pub_date": "2025-03-07T09:05:02Z",
                "platforms": {"linux-x86_64": {"url": server.origin + "/release.tar.gz", "signature": signature}}}
    # Offered once: the relaunched program is then told there is nothing new.
    server.route("/tarvo-download/latest-desktop.json", {"body": json.dumps(manifest), "then": {"status": 204}})
    server.route("/release.tar.gz", {"body_file": str(package), **(package_route or {})})


def log_lines(home: Path) -> list[str]:
    log = home / "Library/Logs/com.tarvo/Tarvo.log"
    return log.read_text().splitlines() if log.exists() else []


def processes_running(exe: Path) -> list[int]:
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == str(exe):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


def cmdline(pid: int) -> list[str]:
    return Path(f"/proc/{pid}/cmdline").read_bytes().decode().split("\0")[:-1]


PREFIX = r"^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[tarvo\]"


def main() -> int:
    source = Path(os.environ.get("TARVO_SOURCE_DIR", HERE.parents[1]))
    build_root = Path(os.environ.get("TARVO_BUILD_DIR", source / "build" / "default"))
    if SOCKET.exists():
        with socket.socket(socket.AF_UNIX) as s:
            if s.connect_ex(str(SOCKET)) == 0:
                print(f"an instance already listens on {SOCKET}; not starting another")
                return 1
    built, ca_dir, port = build_for_updates(source, build_root)

    with tempfile.TemporaryDirectory(prefix="tarvo-update-e2e-") as tmp, XServer() as x:
        work = Path(tmp)
        apps, home, temp = work / "apps", work / "home", work / "tmp"
        for d in (apps, home, temp):
            d.mkdir()
        bundle = apps / "Tarvo.app"
        shutil.copytree(built, bundle, symlinks=True)
        package, signature = make_release(bundle, work)
        server = UpdateServer(work / "server", ca_dir, port)
        env = x.env() | {"HOME": str(home), "TMPDIR": str(temp)}
        procs: list[subprocess.Popen] = []
        try:
            # 1. A tampered package: one record, the bundle as it was, the program running on.
            tampered = work / "tampered.tar.gz"
            data = bytearray(package.read_bytes())
            data[len(data) // 2] ^= 1
            tampered.write_bytes(bytes(data))
            offer(server, tampered, signature)
            before = tree(bundle)
            first = subprocess.Popen([str(bundle / "Contents/MacOS/tarvo")], env=env, stdin=subprocess.DEVNULL,
                                     stdout=open(work / "first.out", "wb"), stderr=subprocess.STDOUT)
            procs.append(first)
            wait_until(lambda: any("updater failed:" in l for l in log_lines(home)), 60, "the updater to fail")
            lines = log_lines(home)
            at = next(i for i, l in enumerate(lines) if "updater failed:" in l)
            check(re.match(PREFIX + r"\[ERROR\] updater failed: Minisign\($", lines[at]) is not None,
                  "the failure is one ERROR record: " + lines[at])
            check(lines[at + 1:at + 3] == ['    "Signature verification failed",', ")"],
                  "its value and closing bracket follow on lines of their own")
            check(any(re.match(PREFIX + r"\[INFO\] download finished$", l) for l in lines[:at]),
                  "the download finished before the check")
            check(not any("update installed" in l for l in lines), "nothing was installed")
            check(tree(bundle) == before, "the bundle is as it was")
            check(not any(temp.iterdir()), "nothing is left in the temporary folder")
            time.sleep(0.5)
            check(first.poll() is None, "the program keeps running")
            check(bool(x.search("^Tarvo")), "its window is still there")
            try:
                x.close_window_until(x.wait_window("^Tarvo"), lambda: first.poll() is not None, "the program to end", 20)
                status = first.poll()
            except HarnessError:
                first.kill()
                first.wait()
                status = None
            check(status == 0, f"closing the window ends it with status 0 (status {status})")

            # 2. A good package: installed, the old process leaves, the new one starts.
            server.reset()
            offer(server, package, signature, {"chunks": [65536, 65536]})
            args = ["--e2e-flag", "two words", ""]
            old = subprocess.Popen([str(bundle / "Contents/MacOS/tarvo"), *args], env=env, stdin=subprocess.DEVNULL,
                                   stdout=open(work / "second.out", "wb"), stderr=subprocess.STDOUT)
            procs.append(old)
            try:
                status = old.wait(90)
            except subprocess.TimeoutExpired:
                status = None
            if status != 0:
                print((work / "second.out").read_text(errors="replace"))
            check(status == 0, f"the old process ends with status 0 after the update (status {status})")
            # Standard output: the log file is begun anew by a start that finds it
            # over its size limit, and the relaunched program writes here too.
            second_out = work / "second.out"
            lines = second_out.read_text(errors="replace").splitlines()
            start = next(i for i, l in enumerate(lines) if l.endswith("checking for updates..."))
            end = next((i for i in range(start, len(lines)) if lines[i].endswith("update installed")), len(lines) - 1)
            road = [re.sub(PREFIX + r"\[INFO\] ", "", l) for l in lines[start:end + 1]]
            progress = [l for l in road if l.startswith("downloaded ")]
            size = package.stat().st_size
            check(len(progress) >= 2 and progress[-1] == f"downloaded {size} from Some({size})",
                  f"progress records end at the whole package ({progress[-1:] or 'none'})")
            check(road[-2:] == ["download finished", "update installed"],
                  "download finished, then update installed: " + repr(road[-2:]))
            check((bundle / "Contents/Resources/release.txt").read_text() == "1.0.8\n", "the new bundle is in place")
            check(not (bundle / "Contents/MacOS/tarvo").exists(), "the old executable is gone")
            new_exe = bundle / "Contents/MacOS/tarvo-next"
            pids = wait_until(lambda: processes_running(new_exe), 20, "the renamed executable to run")
            procs_new = pids[0]
            check(cmdline(procs_new)[1:] == args, f"it runs with the original arguments {cmdline(procs_new)[1:]!r}")
            wid = x.wait_window("^Tarvo", 30)
            wait_until(lambda: second_out.read_text(errors="replace").count("checking for updates...") >= 2, 30,
                       "the new instance to check for updates")
            time.sleep(1)
            check("updater failed" not in second_out.read_text(errors="replace"), "the new instance finds nothing newer")
            check(len([r for r in server.requests() if r["path"] == "/release.tar.gz"]) == 1,
                  "the package was downloaded once")
            road_requests = [r for r in server.requests()
                             if r["path"] in ("/tarvo-download/latest-desktop.json", "/release.tar.gz")]
            check(all(r["user_agent"].startswith("tarvo-updater/") and r["method"] == "GET" for r in road_requests),
                  "every request of the road is a GET naming the updater")
            check([r["accept"] for r in road_requests] ==
                  ["application/json", "application/octet-stream", "application/json"],
                  "manifest, package, manifest again, each with its Accept value")
            check(not any(temp.iterdir()), "nothing is left in the temporary folder")
            try:
                x.close_window_until(wid, lambda: not Path(f"/proc/{procs_new}").exists() or
                                     "zombie" in Path(f"/proc/{procs_new}/status").read_text(),
                                     "the new instance to end", 20)
                check(True, "the new instance ends when its window is closed")
            except HarnessError as e:
                check(False, str(e))
                os.kill(procs_new, 9)
        finally:
            for p in procs:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            for pid in processes_running(bundle / "Contents/MacOS/tarvo-next"):
                os.kill(pid, 9)
            server.close()

    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
