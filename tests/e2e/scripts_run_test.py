#!/usr/bin/env python3
"""scripts/run as a newcomer meets it, with no DISPLAY, each time in private
PID, mount and network namespaces: whatever it leaves running after it ends
is still there to be seen in the namespace's process list, and the fixed
demo port and X display numbers collide with nothing else.

Needs TARVO_SOURCE_DIR and TARVO_BUILD_DIR; the demo builds into
TARVO_BUILD_DIR/scripts-run, so a second test run builds nothing.
"""

from __future__ import annotations

import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("TARVO_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("TARVO_BUILD_DIR", SOURCE / "build" / "default"))
DEMO = (BUILD / "scripts-run").resolve()  # as scripts/run names it
PORT = 47444
LOG = DEMO / "home" / "Library" / "Logs" / "com.tarvo" / "Tarvo.log"
SHOT = DEMO / "screenshot.png"
PLATFORM_PAGE, CUSTOMER_PAGE = (42, 111, 78), (111, 42, 94)  # the demo pages' backgrounds

# Runs inside the namespaces as their first process; what is running once
# scripts/run has ended (and the test's own port holder is gone) is listed.
INSIDE = r"""
ip link set lo up
# A fresh /tmp, with the checkout and build folders put back where they
# stood if they lie below the old one.
mount -t tmpfs tmpfs /mnt
mkdir /mnt/old-tmp && mount --rbind /tmp /mnt/old-tmp
mount -t tmpfs tmpfs /tmp
mkdir -p /tmp/.X11-unix && chmod 1777 /tmp /tmp/.X11-unix
for kept in $KEEP; do
  case "$kept" in
    /tmp/?*) top=${kept#/tmp/}; top=${top%%/*}
             [ -d "/tmp/$top" ] || { mkdir "/tmp/$top" && mount --rbind "/mnt/old-tmp/$top" "/tmp/$top"; } ;;
  esac
done
cd "$PWD"
holder=
case "$CASE" in
  port-taken)
    python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); print("held", flush=True); time.sleep(600)' \
      "$TARVO_DEMO_PORT" >"$OUT.holder" &
    holder=$!
    for _ in $(seq 100); do grep -q held "$OUT.holder" && break; sleep 0.1; done ;;
  no-x-server)
    # Xorg, as if its package were not installed.
    mount --bind /dev/null "$(command -v Xorg)" ;;
esac
env -u DISPLAY -u WAYLAND_DISPLAY scripts/run $ARGS >"$OUT" 2>&1
echo $? >"$OUT.rc"
if [ -n "$holder" ]; then kill "$holder"; wait "$holder" 2>/dev/null; fi
ps -e -o pid=,args= >"$OUT.ps"
"""


def pixel(image: Path, x: int, y: int) -> tuple[int, ...]:
    out = subprocess.run(["convert", str(image), "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                          f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return tuple(int(v) for v in out.split(","))


class ScriptsRun(unittest.TestCase):
    def run_script(self, case: str, *args: str) -> tuple[int, str]:
        """scripts/run's status and output; fails when anything it started outlives it."""
        BUILD.mkdir(parents=True, exist_ok=True)
        # Beside the build, which the namespaces keep when they make /tmp anew.
        with tempfile.TemporaryDirectory(prefix="scripts-run-out-", dir=BUILD) as tmp:
            out = Path(tmp) / "out"
            env = dict(os.environ, CASE=case, ARGS=" ".join(args), OUT=str(out), TARVO_DEMO_DIR=str(DEMO),
                       TARVO_DEMO_PORT=str(PORT), KEEP=f"{SOURCE.resolve()} {BUILD.resolve()}")
            done = subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "--mount", "--net",
                                   "--propagation", "private", "bash", "-c", INSIDE], cwd=SOURCE, env=env,
                                  timeout=3000)
            text = out.read_text(errors="replace") if out.exists() else ""
            self.assertEqual(done.returncode, 0, f"the namespace's first process failed\n{text}")
            status = int((Path(tmp) / "out.rc").read_text())
            left = [line.strip() for line in (Path(tmp) / "out.ps").read_text().splitlines()
                    if line.split()[0] != "1" and line.split()[1:2] != ["ps"]]
        self.assertEqual(left, [], f"still running after scripts/run {' '.join(args)} ended\n{text}")
        return status, text

    def assert_both_windows(self, text: str) -> None:
        self.assertIn(f"screenshot: {SHOT}", text)
        self.assertIn(f"log: {LOG}", text)
        log = LOG.read_text()
        self.assertNotRegex(log, r"\]\[(ERROR|WARN)\] ", "the demo run logged a problem")
        self.assertIn("][INFO] second display detected; opening customer screen", log)
        # Window main's page on the first display, the customer screen's on the second.
        self.assertEqual(subprocess.run(["identify", "-format", "%wx%h", str(SHOT)], capture_output=True,
                                        text=True, check=True).stdout, "3840x1080")
        for x, expected in ((960, PLATFORM_PAGE), (2880, CUSTOMER_PAGE)):
            got = pixel(SHOT, x, 600)
            self.assertTrue(all(abs(a - b) <= 3 for a, b in zip(got, expected)), f"at x={x}: {got}")

    def test_shows_both_windows_and_leaves_nothing(self):
        SHOT.unlink(missing_ok=True)
        status, text = self.run_script("plain")
        self.assertEqual(status, 0, text)
        self.assert_both_windows(text)
        # The update check was made and answered: nothing newer.
        requests = (DEMO / "platform" / "requests.jsonl").read_text()
        self.assertIn('"path": "/tarvo-download/latest-desktop.json"', requests)

    def test_update_installs_and_relaunches_the_next_version(self):
        SHOT.unlink(missing_ok=True)
        status, text = self.run_script("update", "--update")
        self.assertEqual(status, 0, text)
        offered = re.search(r"offers version (\S+),", text)
        self.assertIsNotNone(offered, text)
        self.assert_both_windows(text)
        # Standard output holds both programs' records (the log file may be
        # begun anew by the second, over its size limit after the progress).
        out = (DEMO / "program.out").read_text(errors="replace")
        self.assertNotRegex(out, r"\]\[(ERROR|WARN)\] ")
        after = out.partition("][INFO] update installed")[2]
        # The relaunched program checked again and found itself the newest.
        self.assertIn("][INFO] checking for updates...", after)
        self.assertIn(f"window main (Tarvo v{offered.group(1)})", text)
        plist = (DEMO / "update" / "apps" / "Tarvo.app" / "Contents" / "Info.plist").read_text()
        self.assertIn(f"<string>{offered.group(1)}</string>", plist)

    def test_refuses_to_start_and_says_why(self):
        for case, expected in (("port-taken", f"port {PORT} on 127.0.0.1 is already taken"),
                               ("no-x-server", "missing: xserver-xorg-core")):
            with self.subTest(case):
                status, text = self.run_script(case)
                self.assertNotEqual(status, 0, text)
                self.assertIn(expected, text)


if __name__ == "__main__":
    unittest.main()
