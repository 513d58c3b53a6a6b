"""Every command that the program's permission table grants to the loader
page, called from a page at the app-local origin in window main on a real X
server: each carried out with valid arguments, a table of bad arguments each
answered with a clear error, and the same calls from another window refused
by the gate as before.

    python3 page_commands_test.py PATH/TO/page_commands_probe
"""

from __future__ import annotations

import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from gtk_backend_probe_test import Probe  # noqa: E402
from xharness import XServer, wait_until  # noqa: E402

PROBE = None  # set from the command line
NOT_REGISTERED = ("opener", "tray")  # granted, but no such plugin in the program
MAC_ONLY = {"plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
            "plugin:menu|set_as_windows_menu_for_nsapp"}


def png(width: int, height: int, rgba: bytes) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PIXELS = bytes([255, 0, 0, 255, 0, 255, 0, 128])  # 1 x 2

# The main page: every granted command through the page-global API object,
# then the bad arguments through the bridge, then the report.
MAIN_JS = r"""
const api = window.__TARVO__, invoke = window.__tarvoInternals.invoke;
const calls = {}, events = [], order = [];
async function call(key, fn) {
  order.push(key);
  try { calls[key] = { ok: true, value: await fn() }; }
  catch (e) { calls[key] = { ok: false, error: String(e && e.message !== undefined ? e.message : e) }; }
  return calls[key].value;
}
// Waits for a window state the window manager confirms later.
async function until(check) {
  for (let i = 0; i < 200; i++) { if (await check()) return true; await new Promise(r => setTimeout(r, 25)); }
  return false;
}
const cfg = await (await fetch('/config.json')).json();
const W = 'plugin:window|', V = 'plugin:webview|', A = 'plugin:app|', P = 'plugin:path|', I = 'plugin:image|',
      M = 'plugin:menu|', E = 'plugin:event|';

for (const c of ['version', 'name', 'identifier', 'framework_version', 'bundle_type'])
  await call(A + c, () => api.app[c.replace(/_(\w)/g, (_, x) => x.toUpperCase())]());
for (const c of ['available_monitors', 'current_monitor', 'cursor_position', 'get_all_windows', 'inner_position',
                 'inner_size', 'is_always_on_top', 'is_closable', 'is_decorated', 'is_enabled', 'is_focused',
                 'is_fullscreen', 'is_maximizable', 'is_minimizable', 'is_minimized', 'is_resizable', 'is_visible',
                 'outer_position', 'outer_size', 'primary_monitor', 'scale_factor', 'theme', 'title'])
  await call(W + c, () => api.window[c.replace(/_(\w)/g, (_, x) => x.toUpperCase())]());
await call(W + 'monitor_from_point', () => api.window.monitorFromPoint({ x: 10, y: 10 }));
await call(W + 'maximize', () => api.window.maximize());
const maximized = await until(async () => await api.window.isMaximized());
await call(W + 'is_maximized', () => api.window.isMaximized());
await call(W + 'internal_toggle_maximize', () => api.window.internalToggleMaximize());
const restored = await until(async () => !(await api.window.isMaximized()));

await call(V + 'get_all_webviews', () => api.webview.getAllWebviews());
await call(V + 'webview_position', () => api.webview.webviewPosition());
await call(V + 'webview_size', () => api.webview.webviewSize());

// Events: a listener of this page hears emit and emit_to, and nothing once stopped.
let heard;
const got = new Promise(r => { heard = r; });
const stop = await call(E + 'listen', () => api.event.listen('probe/ping', (e) => { events.push(e); heard(); }));
await call(E + 'emit', () => api.event.emit('probe/ping', { n: 1 }));
await got;
await call(E + 'emit_to', () => api.event.emitTo('main', 'probe/ping', { n: 2 }));
await until(() => events.length === 2);
await call(E + 'unlisten', () => stop());
await api.event.emit('probe/ping', { n: 3 });

for (const [c, args] of [['basename', { path: '/a/b.txt' }], ['dirname', { path: '/a/b.txt' }],
                         ['extname', { path: '/a/b.txt' }], ['is_absolute', { path: 'a/b' }],
                         ['join', { paths: ['a', '..', 'b'] }], ['normalize', { path: '/a//./b/' }],
                         ['resolve', { paths: ['/x', 'y'] }], ['resolve_directory', { directory: 'appData', path: 'db' }]])
  await call(P + c, () => api.path[c.replace(/_(\w)/g, (_, x) => x.toUpperCase())](args));

const image = await call(I + 'new', () => api.image.new({ rgba: cfg.pixels, width: 1, height: 2 }));
await call(I + 'from_bytes', () => api.image.fromBytes({ bytes: cfg.png }));
const fromPath = await call(I + 'from_path', () => api.image.fromPath({ path: cfg.png_path }));
await call(I + 'rgba', () => api.image.rgba({ rid: fromPath }));
await call(I + 'size', () => api.image.size({ rid: fromPath }));
await call('plugin:resources|close', () => api.core.close(fromPath));

// Menus: built, shown above the web view, changed and read back.
const rid = (m) => m.rid;
const chosen = [];
const open = await call(M + 'new', () => api.menu.new({ kind: 'item', id: 'open', text: '_Open', accelerator: 'Ctrl+O',
                                                        onSelect: (c) => chosen.push(c) }));
const wrap = await api.menu.new({ kind: 'check', id: 'wrap', text: 'Wrap' });
const pic = await api.menu.new({ kind: 'icon', id: 'pic', text: 'Picture', icon: image });
const file = await api.menu.new({ kind: 'submenu', id: 'file', text: '_File', items: [rid(open)] });
const bar = await api.menu.new({ kind: 'menu', items: [rid(file)] });
await call(M + 'append', () => api.menu.append({ rid: rid(file), items: [rid(wrap)] }));
await call(M + 'prepend', () => api.menu.prepend({ rid: rid(file), items: [rid(pic)] }));
const sep = await api.menu.new({ kind: 'separator' });
await call(M + 'insert', () => api.menu.insert({ rid: rid(file), items: [rid(sep)], position: 1 }));
await call(M + 'items', () => api.menu.items({ rid: rid(file) }));
await call(M + 'get', () => api.menu.get({ rid: rid(bar), id: 'wrap' }));
await call(M + 'text', () => api.menu.text({ rid: rid(open) }));
await call(M + 'set_text', () => api.menu.setText({ rid: rid(open), text: '_Open…' }));
await call(M + 'is_enabled', () => api.menu.isEnabled({ rid: rid(open) }));
await call(M + 'set_enabled', () => api.menu.setEnabled({ rid: rid(wrap), enabled: false }));
await call(M + 'is_checked', () => api.menu.isChecked({ rid: rid(wrap) }));
await call(M + 'set_checked', () => api.menu.setChecked({ rid: rid(wrap), checked: true }));
await call(M + 'set_accelerator', () => api.menu.setAccelerator({ rid: rid(wrap), accelerator: 'Ctrl+Shift+W' }));
await call(M + 'set_icon', () => api.menu.setIcon({ rid: rid(pic), icon: image }));
await call(M + 'remove', () => api.menu.remove({ rid: rid(file), item: rid(sep) }));
await call(M + 'remove_at', () => api.menu.removeAt({ rid: rid(file), position: 0 }));
const before = await api.webview.webviewPosition();
await call(M + 'set_as_window_menu', () => api.menu.setAsWindowMenu({ rid: rid(bar) }));
await until(async () => (await api.webview.webviewPosition()).y > before.y);
const after = await api.webview.webviewPosition();
const fallback = await call(M + 'create_default', () => api.menu.createDefault());
for (const c of ['set_as_app_menu', 'set_as_help_menu_for_nsapp', 'set_as_windows_menu_for_nsapp'])
  await call(M + c, () => api.menu[c.replace(/_(\w)/g, (_, x) => x.toUpperCase())]({ rid: rid(fallback) }));
await call(M + 'popup', () => api.menu.popup({ rid: rid(fallback), at: { x: 20, y: 20 } }));

for (const c of ['check', 'download', 'install', 'download_and_install']) {
  // Without an update server the check fails; the others need what it found.
  await call('plugin:updater|' + c, () => api.updater[c.replace(/_(\w)/g, (_, x) => x.toUpperCase())](
    c === 'check' ? {} : { rid: 999 }));
}

const bad = [];
for (const [key, args] of cfg.bad) {
  try { bad.push('answered: ' + JSON.stringify(await invoke(key, args))); }
  catch (e) { bad.push(String(e && e.message !== undefined ? e.message : e)); }
}

await call(V + 'internal_toggle_devtools', () => api.webview.internalToggleDevtools());
await api.webview.internalToggleDevtools();

await invoke('probe_report', { calls, order, events, bad, maximized, restored,
                               menu_moved_view: [before, after], granted: cfg.granted });
await call(W + 'close', () => api.window.close());
await invoke('probe_report', { closing: calls[W + 'close'] });
"""

MAIN_HTML = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>commands</title>
<script type="module" src="/main.js"></script></head><body style="background:#123">probe</body></html>"""

# Window second: the same origin, another label; the gate refuses it as before.
SECOND_HTML = """<!DOCTYPE html><html><head><meta charset="utf-8"><title>second</title></head><body><script>
(async () => {
  const invoke = window.__tarvoInternals.invoke, out = {};
  for (const key of ['plugin:window|title', 'plugin:event|listen', 'plugin:path|join', 'plugin:menu|new',
                     'plugin:image|new', 'plugin:resources|close', 'plugin:updater|check']) {
    try { out[key] = 'answered: ' + JSON.stringify(await invoke(key, {})); } catch (e) { out[key] = e.message; }
  }
  await invoke('probe_report', { refused: out });
})();
</script></body></html>"""

# (command key, arguments, the error that must come back)
BAD = [
    ("plugin:window|monitor_from_point", {"x": "left"}, "monitor_from_point needs the numbers x and y"),
    ("plugin:event|listen", {"event": "has space", "channel": 1},
     "listen: `event` must be 1 to 256 letters, digits, '-', '/', ':' or '_'"),
    ("plugin:event|listen", {"event": "x"}, "listen: `channel` must be given (a whole number from 1 to 9007199254740991)"),
    ("plugin:event|unlisten", {"event": "x", "id": 424242}, "unlisten: this page has no listener 424242 for `x`"),
    ("plugin:event|emit_to", {"window": "nowhere", "event": "x"}, "emit_to: there is no window `nowhere`"),
    ("plugin:path|join", {"paths": "a/b"}, "join: `paths` must be a list of texts"),
    ("plugin:path|resolve_directory", {"directory": "secrets"}, "resolve_directory: `directory` must be one of "),
    ("plugin:image|new", {"rgba": [1, 2, 3], "width": 1, "height": 1},
     "new: `rgba` must be width x height x 4 bytes (4), not 3"),
    ("plugin:image|from_bytes", {"bytes": [0] * 16}, "from_bytes: not a PNG image this program can read"),
    ("plugin:image|from_path", {"path": "/nonexistent.png"}, "from_path: cannot read /nonexistent.png"),
    ("plugin:image|size", {"rid": 0}, "size: `rid` must be a whole number from 1 to 9007199254740991"),
    ("plugin:resources|close", {"rid": 424242}, "close: this page holds nothing under 424242"),
    ("plugin:menu|new", {"kind": "slider"}, "new: `kind` must be one of menu, submenu, item, check, separator, icon, predefined"),
    ("plugin:menu|new", {"kind": "item", "accelerator": "Ctrl+Nope"}, "new: `accelerator`: unknown key `Nope`"),
    ("plugin:menu|append", {"rid": 424242, "items": []}, "append: this page holds no menu or menu entry 424242"),
    ("plugin:menu|set_as_window_menu", {"rid": "1"}, "set_as_window_menu: `rid` must be a whole number"),
    ("plugin:updater|download", {"rid": 424242}, "download: this page holds no found update 424242"),
    ("plugin:updater|install", {}, "install: `rid` must be given"),
    ("plugin:webview|webview_size", [], None),  # no arguments needed: an array is ignored, answered
    ("plugin:path|basename", None, "basename: `path` must be given (a text)"),
]


class PageCommandsOnX(unittest.TestCase):
    maxDiff = None

    def test_granted_commands_from_the_app_local_page_in_window_main(self):
        tmp = tempfile.TemporaryDirectory(prefix="tarvo-page-commands-", ignore_cleanup_errors=True)
        self.addCleanup(tmp.cleanup)
        root = Path(tmp.name)
        x = XServer(root / "x").start()
        self.addCleanup(x.stop)
        page = root / "page"
        page.mkdir()
        (page / "index.html").write_text(MAIN_HTML)
        (page / "main.js").write_text(MAIN_JS)
        (page / "second.html").write_text(SECOND_HTML)
        (root / "pic.png").write_bytes(png(1, 2, PIXELS))
        granted_cfg = {"pixels": list(PIXELS), "png": list(png(1, 2, PIXELS)), "png_path": str(root / "pic.png"),
                       "bad": [[k, a] for k, a, _ in BAD]}
        (page / "config.json").write_text(json.dumps(granted_cfg))
        env = x.env()
        env["HOME"] = str(root / "home")
        for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"):
            env.pop(name, None)
        probe = Probe([PROBE, str(page)], env)
        self.addCleanup(probe.stop)
        probe.event("ready", timeout=30)

        refused = probe.event("report", timeout=60, window="second")["report"]["refused"]
        self.assertEqual(refused, {key: f"Command {key} not allowed by ACL" for key in refused})

        got = probe.event("report", timeout=120, window="main")
        self.assertEqual(got["page_url"], "tarvo://localhost/index.html")
        report = got["report"]
        calls = report["calls"]

        with self.subTest("every granted command of a registered plugin was called"):
            table = set(GRANTED)
            ours = {k for k in table if k.split("|")[0].removeprefix("plugin:") not in NOT_REGISTERED}
            self.assertEqual(len(ours), 81)
            self.assertEqual(set(calls) | {"plugin:window|close"}, ours)

        with self.subTest("each is carried out"):
            failed = {k: v for k, v in calls.items() if not v["ok"] and k not in MAC_ONLY
                      and not k.startswith("plugin:updater|")}
            self.assertEqual(failed, {})
            for key in MAC_ONLY:
                self.assertIn("has a meaning only on macOS", calls[key]["error"], key)

        with self.subTest("results"):
            value = lambda k: calls[k]["value"]  # noqa: E731
            self.assertEqual(value("plugin:app|version"), "1.0.7")
            self.assertEqual(value("plugin:window|title"), "Tarvo")
            self.assertEqual(value("plugin:window|get_all_windows"), ["main", "second"])
            self.assertEqual([m["name"] for m in value("plugin:window|available_monitors")], ["DUMMY0"])
            self.assertEqual(value("plugin:window|monitor_from_point")["name"], "DUMMY0")
            self.assertTrue(report["maximized"] and report["restored"], "maximise and toggle back")
            self.assertEqual(value("plugin:path|join"), "b")
            self.assertEqual(value("plugin:path|resolve_directory"), str(root / "home/.local/share/com.tarvo/db"))
            self.assertEqual(value("plugin:image|rgba"), list(PIXELS))
            self.assertEqual(value("plugin:image|size"), {"width": 1, "height": 2})
            self.assertEqual([e["payload"] for e in report["events"]], [{"n": 1}, {"n": 2}])
            self.assertEqual([i["kind"] for i in value("plugin:menu|items")], ["icon", "separator", "item", "check"])
            before, after = report["menu_moved_view"]
            self.assertGreater(after["y"], before["y"], "the menu bar sits above the web view")
            self.assertEqual(value("plugin:menu|get")["id"], "wrap")

        with self.subTest("bad arguments get clear errors"):
            self.assertEqual(len(report["bad"]), len(BAD))
            for (key, args, expected), answer in zip(BAD, report["bad"]):
                name = f"{key} {json.dumps(args)}"
                if expected is None:
                    self.assertTrue(answer.startswith("answered: "), (name, answer))
                else:
                    self.assertTrue(answer.startswith(expected), f"{name}: {answer!r} should start with {expected!r}")

        with self.subTest("close: window main goes, the program stays with window second"):
            try:
                wait_until(lambda: not x.search("^Tarvo$"), 10, "window main to close")
            except Exception:
                names = [x.window_name(w) for w in x.search(".*")]
                raise AssertionError(f"windows: {names}; stderr: {''.join(probe.stderr[-20:])}; lines: {probe.seen}")
            self.assertIsNone(probe.proc.poll())
            x.wait_window("^Tarvo second$")


# The updater road from the page: check, download with progress, install; then
# download_and_install of a second offer.
UPDATER_JS = r"""
const api = window.__TARVO__, out = { steps: [] };
async function step(name, fn) {
  try { out.steps.push([name, true, await fn()]); } catch (e) { out.steps.push([name, false, String(e.message)]); }
  return out.steps[out.steps.length - 1][2];
}
const progress = [];
const found = await step('check', () => api.updater.check());
await step('install before download', () => api.updater.install({ rid: found.rid }));
await step('download', () => api.updater.download({ rid: found.rid, onProgress: (p) => progress.push(p) }));
await step('install', () => api.updater.install({ rid: found.rid }));
const again = await step('check again', () => api.updater.check());
await step('download_and_install', () => api.updater.downloadAndInstall({ rid: again.rid }));
for (let i = 0; i < 200 && !progress.some(p => p.finished); i++) await new Promise(r => setTimeout(r, 25));
out.progress = progress;
await window.__tarvoInternals.invoke('probe_report', out);
"""


class UpdaterCommandsOnX(unittest.TestCase):
    maxDiff = None

    def test_the_update_road_from_the_page(self):
        from update_e2e import FIXTURES, UpdateServer  # noqa: E402
        tmp = tempfile.TemporaryDirectory(prefix="tarvo-page-updater-", ignore_cleanup_errors=True)
        self.addCleanup(tmp.cleanup)
        root = Path(tmp.name)
        x = XServer(root / "x").start()
        self.addCleanup(x.stop)
        page = root / "page"
        page.mkdir()
        (page / "index.html").write_text(MAIN_HTML)
        (page / "main.js").write_text(UPDATER_JS)
        (page / "second.html").write_text("<!DOCTYPE html><title>second</title>")

        # The probe runs from a bundle, which the update replaces.
        bundle = root / "apps" / "Tarvo.app"
        (bundle / "Contents/MacOS").mkdir(parents=True)
        shutil.copy2(PROBE, bundle / "Contents/MacOS/page_commands_probe")
        release = root / "release" / "Tarvo-1.0.8.app"
        (release / "Contents/Resources").mkdir(parents=True)
        (release / "Contents/Resources/release.txt").write_text("1.0.8\n")
        # What the updater checks before it swaps: this program's identifier,
        # the offered version and an executable.
        (release / "Contents/Info.plist").write_text(
            '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
            "<key>CFBundleExecutable</key><string>tarvo</string>"
            "<key>CFBundleIdentifier</key><string>com.tarvo</string>"
            "<key>CFBundleShortVersionString</key><string>1.0.8</string></dict></plist>\n")
        (release / "Contents/MacOS").mkdir()
        (release / "Contents/MacOS/tarvo").write_text("#!/bin/sh\n")
        (release / "Contents/MacOS/tarvo").chmod(0o755)
        package = root / "release.tar.gz"
        subprocess.run(["tar", "-czf", str(package), "-C", str(root / "release"), "Tarvo-1.0.8.app"], check=True)
        sig = root / "release.tar.gz.minisig"
        subprocess.run(["minisign", "-S", "-s", str(FIXTURES / "update_test.key"), "-m", str(package), "-x", str(sig)],
                       check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

        ca = Path(os.environ["TARVO_TEST_CA_DIR"])
        server = UpdateServer(root / "server", ca, 0)
        self.addCleanup(server.close)
        manifest = {"version": "1.0.8", "notes": "from the page", "pub_date": "2025-03-07T09:05:02Z",
                    "platforms": {"linux-x86_64": {"url": server.origin + "/release.tar.gz",
                                                   "signature": base64.b64encode(sig.read_bytes()).decode()}}}
        server.route("/latest.json", {"body": json.dumps(manifest)})
        server.route("/release.tar.gz", {"body_file": str(package), "chunks": [4096, 4096]})

        env = x.env()
        env["HOME"] = str(root / "home")
        pubkey = base64.b64encode((FIXTURES / "update_test.pub").read_bytes()).decode()
        probe = Probe([str(bundle / "Contents/MacOS/page_commands_probe"), str(page),
                       server.origin + "/latest.json", pubkey], env)
        self.addCleanup(probe.stop)
        report = probe.event("report", timeout=120, window="main")["report"]
        steps = {name: (ok, value) for name, ok, value in report["steps"]}

        ok, found = steps["check"]
        self.assertTrue(ok, found)
        self.assertEqual((found["version"], found["currentVersion"], found["notes"]), ("1.0.8", "1.0.7", "from the page"))
        self.assertEqual(steps["install before download"],
                         (False, "install: the update is not downloaded yet (call download first)"))
        self.assertEqual(steps["download"], (True, {"bytes": package.stat().st_size}))
        self.assertEqual(steps["install"], (True, None))
        self.assertEqual(steps["check again"][0], True)
        self.assertEqual(steps["download_and_install"], (True, None))
        self.assertEqual((bundle / "Contents/Resources/release.txt").read_text(), "1.0.8\n")
        self.assertFalse((bundle / "Contents/MacOS/page_commands_probe").exists(), "the old bundle was swapped out")
        downloaded = [p for p in report["progress"] if "finished" not in p]
        self.assertTrue(downloaded and downloaded[-1]["downloaded"] == package.stat().st_size, report["progress"])
        self.assertEqual(downloaded[-1]["total"], package.stat().st_size)
        self.assertIn({"finished": True, "downloaded": package.stat().st_size}, report["progress"])


GRANTED: list[str] = []


def load_granted(source: Path) -> list[str]:
    """The command keys the grant selection in config/ resolves to."""
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    from permissions_e2e import granted_to_the_loader  # noqa: E402
    return sorted(granted_to_the_loader())


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: page_commands_test.py PATH/TO/page_commands_probe")
    PROBE = os.path.abspath(sys.argv.pop(1))
    GRANTED.extend(load_granted(Path(os.environ.get("TARVO_SOURCE_DIR", "."))))
    unittest.main(verbosity=2)
