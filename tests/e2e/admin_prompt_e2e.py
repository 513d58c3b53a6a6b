"""An update that needs the administrator, on a real X server with both
windows open: the installed bundle lies in a folder the user may not change,
so the program asks through pkexec. A stand-in pkexec (laid over /usr/bin in
a mount namespace of the program's own) notes what it was asked to run and
holds the question open. Meanwhile both windows go on answering their pages'
commands and painting what the answers change; once the stand-in answers
"dismissed", the road ends in its one ERROR record and the installed bundle
is as it was, with nothing left beside it or in the temporary folder.

Runs as root (the folder is made immutable, pkexec is laid over /usr/bin).
"""

from __future__ import annotations

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from e2e_common import BUNDLE, LINE, Session, no_other_instance, wait_until
from update_e2e import make_release, tree

MAIN_TITLE = "^Tarvo v1\\.0\\.7$"
SCREEN_TITLE = "^Tarvo Customer Screen$"
CUSTOMER_PATH = "/device/screen/customer/index"
MANIFEST_PATH = "/tarvo-download/latest-desktop.json"

# Asks the application for the platform's address, over and over; each
# answer repaints the page in a new colour and is counted at the platform.
TICKING_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>ticks</title></head>
<body style="margin:0;height:100vh;background:#000"><script>
(async () => {
  for (let n = 1; ; n++) {
    await window.__tarvoInternals.invoke('get_platform_url');
    document.body.style.background = `hsl(${(n * 47) % 360}, 80%, 50%)`;
    fetch('/tick-PAGE?n=' + n);
    await new Promise(done => setTimeout(done, 100));
  }
})();
</script></body></html>"""

# Notes its arguments in ASKED, then waits for the exit status the test
# writes to ANSWER.
STAND_IN = """#!/bin/sh
printf '%s\\n' "$@" > 'ASKED.part' && mv 'ASKED.part' 'ASKED'
while [ ! -e 'ANSWER' ]; do sleep 0.05; done
exit "$(cat 'ANSWER')"
"""

# The program's own mount namespace, with the stand-in laid over /usr/bin.
OVERLAY = 'mount -t overlay overlay -o "lowerdir=$0:/usr/bin" /usr/bin && exec "$@"'


def why_not_here() -> str:
    if os.geteuid() != 0:
        return "needs root"
    with tempfile.TemporaryDirectory() as d:
        if subprocess.run(["unshare", "--mount", "sh", "-c", OVERLAY, d, "true"], capture_output=True).returncode:
            return "no overlay mounts in a mount namespace here"
        if subprocess.run(["chattr", "+i", d], capture_output=True).returncode:
            return "no immutable flag on this file system"
        subprocess.run(["chattr", "-i", d])
    return ""


class InstalledSession(Session):
    """A session whose program runs from a copy of the bundle in `self.bundle`."""

    @property
    def executable(self) -> Path:
        return self.bundle / "Contents" / "MacOS" / "tarvo"


class AdministratorPrompt(unittest.TestCase):
    def test_both_windows_go_on_while_the_prompt_is_open(self):
        why = why_not_here()
        if why:
            self.skipTest(why)
        no_other_instance()
        with InstalledSession("admin-prompt", second_display=True) as s:
            apps, temp, work, prompt = s.dir / "apps", s.dir / "tmp", s.dir / "work", s.dir / "prompt"
            standin = s.dir / "standin"
            for d in (apps, temp, work, prompt, standin):
                d.mkdir()
            s.bundle = apps / "Tarvo.app"
            shutil.copytree(BUNDLE, s.bundle, symlinks=True)
            package, signature = make_release(s.bundle, work)
            asked, answer = prompt / "asked", prompt / "answer"
            (standin / "pkexec").write_text(STAND_IN.replace("ASKED", str(asked)).replace("ANSWER", str(answer)))
            (standin / "pkexec").chmod(0o755)

            origin = f"https://127.0.0.1:{s.platform.port}"
            s.platform.set_page("/main", TICKING_PAGE.replace("PAGE", "main"))
            s.platform.set_page(CUSTOMER_PATH, TICKING_PAGE.replace("PAGE", "customer"))
            manifest = {"version": "1.0.8", "platforms": {
                "linux-x86_64": {"url": f"{origin}/release.tar.gz", "signature": signature}}}
            s.platform.set_page(MANIFEST_PATH, json.dumps(manifest), content_type="application/json")
            s.platform.set_page("/release.tar.gz", package.read_bytes(), content_type="application/octet-stream")
            before = tree(s.bundle)
            subprocess.run(["chattr", "+i", str(apps)], check=True)
            try:
                s.start(env={"TMPDIR": str(temp)}, wrapper=("unshare", "--mount", "sh", "-c", OVERLAY, str(standin)))
                main = s.x.wait_window(MAIN_TITLE, timeout=30)
                screen = s.x.wait_window(SCREEN_TITLE, timeout=10)
                wait_until(lambda: asked.exists() or s.proc.poll() is not None, 120, "the administrator's prompt")
                self.assertTrue(asked.exists(), "the program ended before it asked")
                staged = asked.read_text().splitlines()
                self.assertEqual(staged[0], str(s.bundle / "Contents/Helpers/tarvo-admin-install"))
                self.assertEqual(staged[2], str(s.bundle))

                # The prompt is open: both pages keep getting answers, and
                # both windows show the colours the answers bring.
                def ticks() -> dict[str, int]:
                    return {page: len(s.platform.requests(f"/tick-{page}")) for page in ("main", "customer")}

                def centre(wid: int) -> tuple[int, int]:
                    g = s.x.geometry(wid)
                    return g.x + g.width // 2, g.y + g.height // 2

                first_ticks = ticks()
                first = s.screenshot("admin-prompt-open-1")
                time.sleep(1.5)
                second = s.screenshot("admin-prompt-open-2")
                second_ticks = ticks()
                self.assertFalse(answer.exists())
                stalled = []
                for page, wid in (("main", main), ("customer", screen)):
                    answered = second_ticks[page] - first_ticks[page]
                    if answered < 5:
                        stalled.append(f"the {page} page got {answered} answers in 1.5 s "
                                       f"({first_ticks[page]} before the prompt's first moments)")
                    at = centre(wid)
                    if s.x.pixel(first, *at) == s.x.pixel(second, *at):
                        stalled.append(f"the {page} window showed the same colour at {at} throughout")
                self.assertEqual(stalled, [], "while the prompt was open")

                # The user dismisses the prompt.
                answer.write_text("126\n")
                wait_until(lambda: "updater failed:" in s.log_text(), 20, "the updater's record")
                time.sleep(0.5)
                lines = s.log_text().splitlines()
                at = next(i for i, line in enumerate(lines) if "updater failed:" in line)
                self.assertRegex(lines[at], r"\]\[tarvo\]\[ERROR\] updater failed: Io\($")
                self.assertEqual(lines[at + 1:at + 6], [
                    "    Custom {", "        kind: PermissionDenied,",
                    '        error: "Failed to move the new app into place",', "    },", ")"])
                errors = [line for line in lines if (m := LINE.match(line)) and m.group(1) == "ERROR"]
                self.assertEqual(len(errors), 1, errors)
                self.assertIsNone(s.proc.poll(), "the program ended")
                self.assertEqual(s.x.search(MAIN_TITLE), [main])
                self.assertEqual(s.x.search(SCREEN_TITLE), [screen])
                after = ticks()
                time.sleep(0.5)
                self.assertGreater(ticks()["main"], after["main"], "the main page stopped getting answers")
            finally:
                if not answer.exists():
                    answer.write_text("126\n")
                subprocess.run(["chattr", "-i", str(apps)])
            self.assertEqual(tree(s.bundle), before, "the installed bundle changed")
            self.assertEqual(sorted(p.name for p in apps.iterdir()), ["Tarvo.app"])
            self.assertEqual(list(temp.iterdir()), [], "left in the temporary folder")
            self.assertTrue(os.access(s.bundle / "Contents/MacOS/tarvo", os.X_OK))
            self.assertTrue(re.search(r"\]\[tarvo\]\[INFO\] download finished$", s.log_text(), re.M))


if __name__ == "__main__":
    unittest.main()
