"""The gate against the platform's own pages on a real X server: the main page
(window main, after the loader's hop) and the customer-screen page (window
customer-screen on the second display) try plugin commands that the loader
page in window main is granted. Every one is refused with the gate's text,
both through the bridge and through the page-global API object, while the
application's own get_platform_url still answers, and neither window is
touched by the attempts. The loader page itself, in window main, has its
granted calls carried out and its other calls refused."""

from __future__ import annotations

import json
import os
import re
import time
import unittest
from pathlib import Path
from urllib.parse import unquote

from e2e_common import ORIGIN, Session, no_other_instance, wait_until
from xharness import HarnessError

MAIN_TITLE = "^Tarvo v1\\.0\\.7$"
SCREEN_TITLE = "^Tarvo Customer Screen$"
CUSTOMER_PATH = "/device/screen/customer/index"
PLACED = 'customer screen placed at PhysicalPosition { x: 1920, y: 0 } on monitor Some("DUMMY1")'
CONFIG = Path(__file__).resolve().parents[2] / "config"

# (command key, arguments, the same call through the page-global API object
# where it has a function for it). Arguments are what a real call would carry,
# so a call that slipped through would do something visible.
SAMPLE = [
    ("plugin:window|maximize", {}, "api.window.maximize()"),
    ("plugin:window|close", {}, "api.window.close()"),
    ("plugin:window|available_monitors", {}, "api.window.availableMonitors()"),
    ("plugin:app|version", {}, "api.app.version()"),
    ("plugin:event|listen", {"event": "probe", "target": {"kind": "Any"}, "handler": 1},
     "api.event.listen({event: 'probe', target: {kind: 'Any'}, handler: 1})"),
    ("plugin:path|join", {"paths": ["a", "b"]}, "api.path.join({paths: ['a', 'b']})"),
    ("plugin:image|new", {"rgba": [0, 0, 0, 0], "width": 1, "height": 1},
     "api.image.new({rgba: [0, 0, 0, 0], width: 1, height: 1})"),
    ("plugin:resources|close", {"rid": 1}, None),
    ("plugin:updater|check", {}, "api.updater.check({})"),
    ("plugin:opener|open_url", {"url": f"{ORIGIN}/opened"}, f"api.opener.openUrl('{ORIGIN}/opened')"),
    ("plugin:opener|reveal_item_in_dir", {"path": "/tmp"}, "api.opener.revealItemInDir('/tmp')"),
    ("plugin:menu|new", {}, "api.menu.new({})"),
    ("plugin:tray|new", {}, "api.tray.new({})"),
    ("plugin:webview|get_all_webviews", {}, "api.webview.getAllWebviews()"),
    ("plugin:webview|internal_toggle_devtools", {}, "api.webview.internalToggleDevtools()"),
]


def probe_page(report: str) -> str:
    cases = ",\n  ".join(f"[{json.dumps(key)}, {json.dumps(args)}, {f'api => {call}' if call else 'null'}]"
                         for key, args, call in SAMPLE)
    return f"""<!DOCTYPE html><html><head><meta charset="utf-8"><title>probe</title></head>
<body style="margin:0;background:#334155;color:white"><h1>gate probe</h1><script>
const CASES = [
  {cases}
];
// A call that is never answered must not hold the report back.
function settle(call) {{
  return Promise.race([
    Promise.resolve().then(call).then(v => 'answered: ' + JSON.stringify(v), e => String(e && e.message || e)),
    new Promise(done => setTimeout(() => done('no answer'), 5000))]);
}}
(async () => {{
  const bridge = window.__tarvoInternals, api = window.__TARVO__;
  const r = {{ href: location.href, window: bridge && bridge.windowLabel, invoke: {{}}, api: {{}} }};
  r.platform_url = await settle(() => bridge.invoke('get_platform_url'));
  await Promise.all(CASES.map(async ([key, args, viaApi]) => {{
    r.invoke[key] = await settle(() => bridge.invoke(key, args));
    if (viaApi) r.api[key] = await settle(() => viaApi(api));
  }}));
  fetch('{report}?' + encodeURIComponent(JSON.stringify(r)));
}})();
</script></body></html>"""


def granted_to_the_loader() -> set[str]:
    """The command keys the grant selection in config/ resolves to: "allow-K" of
    manifest M grants "plugin:" + M without "core:" + "|" + K with "_" for "-"."""
    manifests = {}
    for path in (CONFIG / "permissions").glob("*.json"):
        manifest = json.loads(path.read_text())
        manifests[manifest["key"]] = manifest
    keys: set[str] = set()

    def resolve(ref: str, within: str = "") -> None:
        if ":" in ref:
            within, _, ref = ref.rpartition(":")
        manifest = manifests[within]
        if ref == "default":
            for member in manifest["default_set"]["members"]:
                resolve(member, within)
        elif ref.startswith("allow-"):
            command = ref.removeprefix("allow-").replace("-", "_")
            if command in manifest.get("commands", []):  # scope-only permissions name no command
                keys.add(f"plugin:{within.removeprefix('core:')}|{command}")

    for ref in json.loads((CONFIG / "grants.json").read_text())["permissions"]:
        resolve(ref)
    return keys


def page_report(s: Session, path: str, timeout: float = 30) -> dict:
    """The JSON a probe page sent as the query of `path`; fails at once when the program ends."""
    try:
        wait_until(lambda: s.platform.requests(path) or s.proc.poll() is not None, timeout, f"a request for {path}")
    except HarnessError:
        pass
    found = s.platform.requests(path)
    if not found:
        raise AssertionError(f"no {path}; program running: {s.proc.poll() is None}, "
                             f"main: {bool(s.x.search(MAIN_TITLE))}, customer screen: {bool(s.x.search(SCREEN_TITLE))}")
    return json.loads(unquote(found[0]["query"]))


class PlatformPagesAndTheGate(unittest.TestCase):
    maxDiff = None

    def test_granted_plugin_commands_are_refused_to_both_platform_pages(self):
        sample = [key for key, _, _ in SAMPLE]
        self.assertLessEqual(set(sample), granted_to_the_loader(), "the sample must be granted to the loader page")

        no_other_instance()
        with Session("permissions", second_display=True) as s:
            s.platform.set_page("/main", probe_page("/report-main"))
            s.platform.set_page(CUSTOMER_PATH, probe_page("/report-customer"))
            s.start()
            main = s.x.wait_window(MAIN_TITLE, timeout=30)
            screen = s.x.wait_window(SCREEN_TITLE, timeout=10)

            pages = {
                "main": (page_report(s, "/report-main"), f"{ORIGIN}/main?d=2"),
                "customer-screen": (page_report(s, "/report-customer"), f"{ORIGIN}{CUSTOMER_PATH}?d=2"),
            }
            refused = {key: f"Command {key} not allowed by ACL" for key in sample}
            for window, (got, href) in pages.items():
                with self.subTest(page=href):
                    self.assertEqual(got["href"], href)
                    self.assertEqual(got["window"], window)
                    self.assertEqual(got["platform_url"], f'answered: "{ORIGIN}/main?d=2"')
                    self.assertEqual(got["invoke"], refused)
                    self.assertEqual(got["api"], {key: refused[key] for key, _, call in SAMPLE if call})

            # A refused call changes nothing. Anything that slipped through was
            # answered before the report went out, so its effect is at most a
            # main-thread turn away: watch both windows for a moment.
            until = time.monotonic() + 1.0
            while time.monotonic() < until:
                self.assertIsNone(s.proc.poll(), "the program ended")
                self.assertEqual(s.x.search(MAIN_TITLE), [main], "window main went away")
                self.assertEqual(s.x.search(SCREEN_TITLE), [screen], "the customer screen was closed")
                time.sleep(0.1)
            self.assertNotIn("_NET_WM_STATE_MAXIMIZED", s.x.prop(screen, "_NET_WM_STATE"),
                             "the customer screen was maximised")
            wait_until(lambda: PLACED in s.log_text(), 10, "the placement record")
            frame = s.x.frame_geometry(screen)
            self.assertEqual((frame.x, frame.y, frame.width, frame.height), (1920, 0, 1920, 1080))
            self.assertFalse(s.platform.requests("/opened"))


class TheLoaderPageAndTheGate(unittest.TestCase):
    def test_the_loader_page_in_window_main_has_its_granted_calls_carried_out(self):
        # The loader page of the real program, speaking through its own bridge
        # (a GTK module stands in for its script), while the platform holds
        # back the page the loader is sent to.
        calls = {
            "plugin:app|version": {"ok": "1.0.7"},
            "plugin:app|identifier": {"ok": "com.tarvo"},
            "plugin:app|bundle_type": {"ok": "app"},
            "plugin:window|set_title": {"error": "Command plugin:window|set_title not allowed by ACL"},
        }
        no_other_instance()
        with Session("loader-calls") as s:
            s.platform.hold("/main")
            s.start(env={"GTK_MODULES": os.environ["TARVO_E2E_LOADER_CALL_MODULE"],
                         "TARVO_TEST_LOADER_CALLS": ",".join(calls)})
            line = wait_until(lambda: re.search(r"^loader calls: (.*)$", s.stderr_text(), re.M), 30,
                              "the loader page's calls")
            s.platform.wait_request("/main", timeout=5)  # the loader had already asked for the platform
            s.platform.release("/main")
            got = json.loads(line.group(1))
            self.assertEqual(got["href"], "tarvo://localhost/index.html")
            self.assertEqual(got["calls"], calls)
            s.x.wait_window(MAIN_TITLE, timeout=10)
            self.assertIsNone(s.proc.poll(), "the program ended")


if __name__ == "__main__":
    unittest.main()
