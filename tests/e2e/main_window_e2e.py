"""The main road on a real X server: the program opens window main on the
compiled-in loader page, the loader asks for the platform address and goes
there, the setup step titles and maximises the window, the platform page has
the page-global API object and the bridge with its gate, the log file is
written, and closing the window ends the program with the loop's status."""

from __future__ import annotations

import json
import os
import shutil
import socket
import threading
import unittest
from pathlib import Path
from urllib.parse import urlsplit

from e2e_common import CA_DIR, LINE, ORIGIN, Session, no_other_instance, report, wait_until

# The development address the build declares; no window may ever load it.
DEV_URL = urlsplit(json.loads((Path(__file__).resolve().parents[2] / "config" / "app.json").read_text())
                   ["build"]["devUrl"])


class PortWatch:
    """Listens on a loopback port (both address families where there are two)
    and counts the connections made to it."""

    def __init__(self, port: int):
        self.port = port
        self.connections = 0
        self._sockets: list[socket.socket] = []
        self._threads: list[threading.Thread] = []

    def __enter__(self) -> "PortWatch":
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            try:
                sock = socket.socket(family, socket.SOCK_STREAM)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                sock.bind((host, self.port))
                sock.listen()
            except OSError:
                if family == socket.AF_INET:
                    raise
                continue  # no IPv6 loopback here
            self._sockets.append(sock)
            thread = threading.Thread(target=self._accept, args=(sock,), daemon=True)
            thread.start()
            self._threads.append(thread)
        return self

    def _accept(self, sock: socket.socket) -> None:
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            self.connections += 1
            conn.close()

    def __exit__(self, *exc) -> None:
        for sock in self._sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)  # wakes the accept
            except OSError:
                pass
            sock.close()

# The platform's main page in this test: it reports what a page of the
# platform can and cannot do through the bridge.
MAIN_PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>platform</title></head>
<body style="margin:0;background:#1d4ed8;color:white"><h1>Tarvo platform</h1><script>
(async () => {
  const r = { api: typeof window.__TARVO__ === 'object' && window.__TARVO__ !== null,
              history: history.length, href: location.href };
  const bridge = window.__tarvoInternals;
  try { r.platform_url = await bridge.invoke('get_platform_url'); }
  catch (e) { r.platform_url = 'error: ' + (e && e.message || e); }
  try { await bridge.invoke('plugin:window|maximize'); r.maximize = 'allowed'; }
  catch (e) { r.maximize = String(e && e.message || e); }
  try { await bridge.invoke('get_platform'); r.unknown = 'answered'; }
  catch (e) { r.unknown = String(e && e.message || e); }
  const forged = window.webkit.messageHandlers.tarvo.postMessage(
      JSON.stringify({ key: 'forged', cmd: 'get_platform_url', args: {}, options: {} }));
  r.forged = await Promise.race([
      forged.then(v => 'answered: ' + v, e => 'rejected: ' + e),
      new Promise(done => setTimeout(() => done('no answer'), 1500))]);
  // A flood of wrong keys; the call after it is answered only once the shell
  // has taken every one of them.
  for (let i = 0; i < 3000; i++)
    window.webkit.messageHandlers.tarvo.postMessage(
        JSON.stringify({ key: 'forged', cmd: 'get_platform_url', args: {}, options: {} })).catch(() => {});
  try { r.after_flood = await bridge.invoke('get_platform_url'); }
  catch (e) { r.after_flood = 'error: ' + (e && e.message || e); }
  fetch('/report?' + encodeURIComponent(JSON.stringify(r)));
})();
</script></body></html>"""


class MainWindow(unittest.TestCase):
    def test_the_loader_sends_main_to_the_platform_and_the_window_is_finished(self):
        no_other_instance()
        with Session("main-window") as s, PortWatch(DEV_URL.port) as dev:
            s.platform.set_page("/main", MAIN_PAGE)
            s.start("--some", "arguments", "that are ignored")

            first = s.platform.wait_request("/main", timeout=30)
            self.assertEqual(first["query"], "d=2")
            got = report(s.platform)
            self.assertTrue(got["api"], got)
            self.assertEqual(got["history"], 1, "the loader left an entry in the history")
            self.assertEqual(got["href"], f"{ORIGIN}/main?d=2")
            self.assertEqual(got["platform_url"], f"{ORIGIN}/main?d=2")
            self.assertEqual(got["maximize"], "Command plugin:window|maximize not allowed by ACL")
            self.assertEqual(got["unknown"], "Command get_platform not found")
            self.assertEqual(got["forged"], "no answer")
            self.assertEqual(got["after_flood"], f"{ORIGIN}/main?d=2")
            # 3001 wrong keys, and standard error took the first ten of them.
            errors = (s.dir / "stderr.txt").read_text()
            self.assertEqual(errors.count('page call dropped: invoke key mismatch (received "forged")\n'), 10, errors[:2000])

            wid = s.x.wait_window("^Tarvo v1\\.0\\.7$", timeout=10)
            wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" in s.x.prop(wid, "_NET_WM_STATE")
                       and "_NET_WM_STATE_MAXIMIZED_HORZ" in s.x.prop(wid, "_NET_WM_STATE"), 10, "maximised")
            hints = s.x.prop(wid, "WM_NORMAL_HINTS")
            self.assertIn("program specified minimum size: 800 by 600", hints)
            self.assertEqual(s.x.active_window(), wid)

            shot = s.screenshot("main-window")
            self.assertGreater(s.x.colours(shot), 1, "the screenshot is blank")

            # Only the platform's own requests reached it, no loader asset; and
            # nothing went to the development address.
            paths = {e["path"] for e in s.platform.requests()}
            self.assertLessEqual(paths, {"/main", "/report", "/tarvo-download/latest-desktop.json", "/favicon.ico"})
            self.assertEqual(dev.connections, 0, f"something connected to {DEV_URL.geturl()}")

            wait_until(lambda: "checking for updates..." in s.log_text(), 10, "the first log record")
            s.close_window(wid)
            self.assertEqual(s.proc.wait(15), 0)

            log = s.log_text().splitlines()
            self.assertTrue(LINE.match(log[0]), log[0])
            self.assertIn("[tarvo][INFO] checking for updates...", s.log_text())
            stdout = (s.dir / "stdout.txt").read_text()
            self.assertIn("checking for updates...", stdout)

    def test_a_platform_the_system_trusts_sees_only_the_pages_own_requests(self):
        # Where the system trusts the platform's certificate, as a shop's
        # does, its connections are opened while the loader starts; opening
        # them must send the platform nothing of its own.
        system_roots = Path("/etc/ssl/certs/ca-certificates.crt")
        if os.geteuid() != 0 or not shutil.which("unshare") or not system_roots.exists():
            self.skipTest("needs root to put the test CA into the system's roots for the program")
        no_other_instance()
        with Session("trusted-platform") as s:
            s.platform.set_page("/main", MAIN_PAGE)
            roots = s.dir / "roots.pem"
            roots.write_text(system_roots.read_text() + Path(CA_DIR, "ca.pem").read_text())
            trusting = ("unshare", "-m", "--propagation", "private", "sh", "-c",
                        f'mount --bind "{roots}" "{system_roots}" && exec "$@"', "sh")
            s.start(wrapper=trusting)

            got = report(s.platform)
            self.assertEqual(got["platform_url"], f"{ORIGIN}/main?d=2")
            self.assertEqual(got["history"], 1, "the loader left an entry in the history")
            requests = [e["path"] for e in s.platform.requests()]
            self.assertEqual(requests.count("/main"), 1, requests)
            self.assertLessEqual(set(requests), {"/main", "/report", "/tarvo-download/latest-desktop.json",
                                                 "/favicon.ico"})
            self.assertNotIn("certificate", s.stderr_text().lower())


if __name__ == "__main__":
    unittest.main()
