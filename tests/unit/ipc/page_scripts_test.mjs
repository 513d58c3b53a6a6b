// Runs the framework's start scripts and the page API scripts in a scripted
// page and checks what a page sees and what reaches the message handler.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import vm from 'node:vm';

const dump = process.argv[2];
const KEY = 'f00dfeed0123456789abcdef01234567';
const scripts = (key, window, webview) =>
  JSON.parse(execFileSync(dump, [key, window, webview], { encoding: 'utf8' }));

// A top frame whose message handler records what it is sent.
function page({ bridge = true } = {}) {
  const posted = [];
  const reply = Promise.resolve('reply');
  const g = {};
  g.window = g;
  if (bridge) {
    g.webkit = { messageHandlers: { tarvo: { postMessage(m) { posted.push(JSON.parse(m)); return reply; } } } };
  }
  const context = vm.createContext(g);
  return { g, posted, reply, run: (code) => vm.runInContext(code, context) };
}

const tests = [];
const test = (name, fn) => tests.push([name, fn]);

test('a top frame gets the marker, its labels and an invoke that carries the key', async () => {
  const p = page();
  const s = scripts(KEY, 'main', 'main');
  s.start.forEach(p.run);
  assert.equal(p.g.__TARVO_PAGE__, true);
  assert.equal(p.g.__tarvoInternals.windowLabel, 'main');
  assert.equal(p.g.__tarvoInternals.webviewLabel, 'main');
  assert.equal(p.g.__TARVO_PATTERN__.pattern, 'brownfield');
  const result = p.g.__tarvoInternals.invoke('get_platform_url');
  assert.equal(result, p.reply, 'invoke returns the handler promise itself');
  assert.deepEqual(p.posted, [{ key: KEY, cmd: 'get_platform_url', args: {} }]);
  p.g.__tarvoInternals.invoke('plugin:window|maximize', { a: 1 }, { headers: {} });
  assert.deepEqual(p.posted[1], { key: KEY, cmd: 'plugin:window|maximize', args: { a: 1 }, options: { headers: {} } });
  assert.ok(!JSON.stringify(Object.values(p.g.__tarvoInternals)).includes(KEY), 'the key is not a readable value');
});

test('the page API object has the framework members and the three added ones, read-only', () => {
  const p = page();
  const s = scripts(KEY, 'main', 'main');
  [...s.start, ...s.api].forEach(p.run);
  const api = p.g.__TARVO__;
  assert.deepEqual(Object.keys(api), ['core', 'app', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray',
    'webview', 'webviewWindow', 'window', 'log', 'opener', 'updater']);
  for (const name of Object.keys(api)) {
    const d = Object.getOwnPropertyDescriptor(api, name);
    assert.equal(d.writable, false, name);
    assert.equal(d.configurable, false, name);
  }
  p.run('window.__TARVO__ = 1; window.__TARVO__.log = 2;');
  assert.equal(p.g.__TARVO__, api);
  assert.equal(typeof api.log.info, 'function');
});

test('page functions invoke "plugin:<name>|<command>" keys', () => {
  const p = page();
  const s = scripts(KEY, 'main', 'main');
  [...s.start, ...s.api].forEach(p.run);
  const api = p.g.__TARVO__;
  api.window.maximize();
  api.app.frameworkVersion();
  api.webview.getAllWebviews();
  api.core.invoke('plugin:path|join', { paths: ['a'] });
  api.opener.openUrl('https://example.com');
  api.updater.downloadAndInstall();
  api.log.info('hello');
  assert.deepEqual(p.posted.map((m) => m.cmd), ['plugin:window|maximize', 'plugin:app|framework_version',
    'plugin:webview|get_all_webviews', 'plugin:path|join', 'plugin:opener|open_url',
    'plugin:updater|download_and_install', 'plugin:log|log']);
  assert.ok(p.posted.every((m) => m.key === KEY));
  assert.equal(p.posted[4].args.url, 'https://example.com');
  assert.deepEqual(p.posted[6].args, { level: 3, message: 'hello' });
  assert.equal(api.window.label(), 'main');
  assert.equal(JSON.stringify(api.dpi.toPhysical({ width: 10, height: 5 }, 2)), '{"width":20,"height":10}');
});

test('mocks answer page functions without reaching the native side', async () => {
  const p = page();
  const s = scripts(KEY, 'main', 'main');
  [...s.start, ...s.api].forEach(p.run);
  const api = p.g.__TARVO__;
  api.mocks.mockInvoke((cmd) => 'mocked ' + cmd);
  assert.equal(await api.app.version(), 'mocked plugin:app|version');
  api.mocks.clearMocks();
  api.app.version();
  assert.deepEqual(p.posted.map((m) => m.cmd), ['plugin:app|version']);
});

test('the added scripts do nothing without the page API object, and nothing works without the bridge', async () => {
  const p = page();
  const s = scripts(KEY, 'main', 'main');
  s.start.forEach(p.run);
  s.api.slice(1).forEach(p.run);
  assert.equal(p.g.__TARVO__, undefined);

  // A frame: no start scripts, so no internals and no API object.
  const frame = page();
  s.api.forEach(frame.run);
  assert.equal(frame.g.__TARVO__, undefined);
  assert.equal(frame.g.__tarvoInternals, undefined);

  const bare = page({ bridge: false });
  s.start.forEach(bare.run);
  await assert.rejects(bare.g.__tarvoInternals.invoke('get_platform_url'));
});

test('labels and keys are carried as text whatever characters they hold', () => {
  const odd = 'a"b\'c\\d\u2028e</script>@KEY@@WEBVIEW@é';
  const p = page();
  scripts(odd, odd, 'w@WINDOW@').start.forEach(p.run);
  assert.equal(p.g.__tarvoInternals.windowLabel, odd);
  assert.equal(p.g.__tarvoInternals.webviewLabel, 'w@WINDOW@');
  p.g.__tarvoInternals.invoke('x');
  assert.equal(p.posted[0].key, odd);
});

test('a woken channel fetches its value and hands it to its function; listen gives a channel', async () => {
  const p = page();
  const s = scripts(KEY, 'main', 'main');
  const queued = { };
  p.g.webkit.messageHandlers.tarvo.postMessage = (m) => {
    const msg = JSON.parse(m);
    p.posted.push(msg);
    if (msg.cmd === 'plugin:__tarvo_channel__|fetch') return Promise.resolve(queued[msg.args.id].shift());
    if (msg.cmd === 'plugin:event|listen') return Promise.resolve(7);
    return Promise.resolve(null);
  };
  [...s.start, ...s.api].forEach(p.run);
  const internals = p.g.__tarvoInternals, api = p.g.__TARVO__;
  const got = [];
  const id = internals.channel((v) => got.push(v));
  assert.ok(Number.isInteger(id) && id > 0);
  queued[id] = ['first', 'second'];
  internals.wake(id);
  internals.wake(id);
  internals.wake(id + 1);  // no such channel: nothing is fetched
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(got, ['first', 'second']);
  assert.equal(p.posted.filter((m) => m.cmd.endsWith('fetch')).length, 2);

  const heard = [];
  const stop = await api.event.listen('cart', (e) => heard.push(e));
  const listen = p.posted.find((m) => m.cmd === 'plugin:event|listen');
  assert.equal(listen.args.event, 'cart');
  queued[listen.args.channel] = [{ event: 'cart', payload: 1 }];
  internals.wake(listen.args.channel);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(heard, [{ event: 'cart', payload: 1 }]);
  await stop();
  assert.deepEqual(p.posted.at(-1), { key: KEY, cmd: 'plugin:event|unlisten', args: { event: 'cart', id: 7 } });
  internals.wake(listen.args.channel);  // the channel went with the listener
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(heard.length, 1);

  api.menu.new({ kind: 'item', text: 'x', onSelect: () => {} });
  const made = p.posted.at(-1);
  assert.equal(made.cmd, 'plugin:menu|new');
  assert.ok(Number.isInteger(made.args.channel) && !('onSelect' in made.args));
});

let failed = 0;
for (const [name, fn] of tests) {
  try {
    await fn();
    console.log('ok   ' + name);
  } catch (e) {
    failed++;
    console.log('FAIL ' + name + '\n' + e.stack);
  }
}
process.exit(failed ? 1 : 0);
