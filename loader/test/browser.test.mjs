// Builds the loader page with a platform origin on a local server and drives
// it in Chromium, with a fake page command bridge placed before page scripts.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chromium } from 'playwright-core';
import { build } from 'vite';

const LOADER_ROOT = path.resolve(import.meta.dirname, '..');
const DESKTOP_AGENT = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const IPAD_AGENT = 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const PLATFORM_PAGE = '<!doctype html><title>platform</title><p>platform main page</p>';
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript' };

let outDir, server, origin, browser, mainModule, m3Module;
const requests = [];
const missing = new Set();

before(async () => {
  // The origin is baked into the build, so the server's port must be known first.
  server = http.createServer(async (req, res) => {
    const { pathname } = new URL(req.url, 'http://x');
    requests.push(pathname);
    if (pathname === '/main') {
      res.writeHead(200, { 'content-type': TYPES['.html'] }).end(PLATFORM_PAGE);
      return;
    }
    const file = path.join(outDir, pathname === '/' ? 'index.html' : pathname);
    if (missing.has(pathname) || !file.startsWith(outDir + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  origin = `http://127.0.0.1:${server.address().port}`;

  outDir = await mkdtemp(path.join(tmpdir(), 'tarvo-loader-'));
  process.env.TARVO_PLATFORM_ORIGIN = origin;
  await build({ root: LOADER_ROOT, logLevel: 'warn', build: { outDir } });

  const html = await readFile(path.join(outDir, 'index.html'), 'utf8');
  mainModule = html.match(/src="(\/assets\/[^"]+)"/)[1];
  const modules = (await readdir(path.join(outDir, 'assets'))).map((name) => `/assets/${name}`);
  m3Module = modules.find((name) => name !== mainModule);

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

// Runs in the page before any of its scripts, as the shell's bridge would be.
// A command in "hold" mode answers only when the test calls __release(name).
function installFakeBridge({ platformUrl, platform, insets }) {
  const held = {};
  window.__calls = [];
  window.__release = (command) => held[command]?.();
  const answer = (command, mode, value) => {
    if (mode === 'reject') return Promise.reject(new Error(`Command ${command} not found`));
    if (mode === 'hold') return new Promise((resolve) => (held[command] = () => resolve(value)));
    return Promise.resolve(value);
  };
  window.__tarvoInternals = {
    invoke(command, args, options) {
      window.__calls.push([command, args, options ?? null]);
      if (command === 'get_platform_url') return answer(command, platform, platformUrl);
      if (command === 'plugin:m3|insets') return answer(command, insets.mode, insets.value);
      return Promise.reject(new Error(`Command ${command} not found`));
    },
  };
}

// Opens the loader in a fresh browser context; `bridge` null means no bridge.
async function openLoader({ userAgent = DESKTOP_AGENT, bridge = {} } = {}) {
  requests.length = 0;
  const context = await browser.newContext({ userAgent });
  if (bridge) {
    await context.addInitScript(installFakeBridge, {
      platformUrl: `${origin}/main?d=2`,
      platform: 'resolve',
      insets: { mode: 'resolve', value: false },
      ...bridge,
    });
  }
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('console', (msg) => {
    // The browser's own network notices carry no values; only the page's
    // console.error calls count here.
    if (msg.type() === 'error' && msg.args().length > 0) consoleErrors.push({ text: msg.text(), values: msg.args().length });
  });
  await page.goto(`${origin}/index.html`, { waitUntil: 'commit' });
  return { page, context, consoleErrors };
}

const count = (list, item) => list.filter((x) => x === item).length;

// Waits for the platform page and gives the tab's history after the blank
// start page; a loader that replaced itself is not in it.
async function landsOn(page, url) {
  await page.waitForURL(url, { timeout: 20000 });
  await page.getByText('platform main page').waitFor();
  const cdp = await page.context().newCDPSession(page);
  const { entries } = await cdp.send('Page.getNavigationHistory');
  return entries.map((entry) => entry.url).filter((entryUrl) => entryUrl !== 'about:blank');
}

describe('built loader page', () => {
  it('is exactly the page and two modules', async () => {
    const files = (await readdir(outDir, { recursive: true, withFileTypes: true }))
      .filter((entry) => entry.isFile())
      .map((entry) => path.relative(outDir, path.join(entry.parentPath, entry.name)))
      .sort();
    assert.equal(files.length, 3, files.join(', '));
    assert.equal(files[2], 'index.html');
    for (const file of files.slice(0, 2)) assert.match(file, /^assets\/index-[\w-]+\.js$/);
  });

  it('shows the start card, laid out as written, until the platform answers', async () => {
    const { page, context } = await openLoader({ bridge: { platform: 'hold' } });
    await page.waitForFunction(() => window.__calls.length > 0);
    const shape = await page.evaluate(() => ({
      doctype: document.doctype?.name,
      htmlAttributes: document.documentElement.getAttributeNames(),
      charset: document.characterSet,
      title: document.title,
      head: [...document.head.children].map((el) => [
        el.localName,
        Object.fromEntries([...el.attributes].map((a) => [a.name, a.value])),
      ]),
      style: document.querySelector('style').textContent,
      body: [...document.body.querySelectorAll('*')].map((el) => [el.localName, el.className, el.id, el.children.length]),
      heading: document.querySelector('h2').textContent,
      padding: ['Top', 'Bottom', 'Left', 'Right'].map((side) => getComputedStyle(document.body)[`padding${side}`]),
      inlineStyle: document.documentElement.getAttribute('style'),
      calls: window.__calls,
    }));

    assert.equal(shape.doctype, 'html');
    assert.deepEqual(shape.htmlAttributes, []);
    assert.equal(shape.charset, 'UTF-8');
    assert.equal(shape.title, 'Starting\u2026');
    assert.deepEqual(shape.head, [
      ['meta', { charset: 'utf-8' }],
      ['meta', { name: 'viewport', content: 'width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no' }],
      ['title', {}],
      ['style', {}],
      ['script', { type: 'module', crossorigin: '', src: mainModule }],
    ]);
    const rules = [...shape.style.matchAll(/([^{}]+)\{([^}]*)\}/g)].map(([, selector, body]) => [
      selector.trim(),
      body.split('\n').map((line) => line.trim()).filter(Boolean),
    ]);
    assert.deepEqual(rules, [
      ['body', [
        'font-family: system-ui;', 'margin: 0;', 'display: grid;', 'place-items: center;', 'height: 100vh;',
        'padding-top: var(--safe-area-inset-top, 0px);', 'padding-bottom: var(--safe-area-inset-bottom, 0px);',
        'padding-left: var(--safe-area-inset-left, 0px);', 'padding-right: var(--safe-area-inset-right, 0px);',
        'box-sizing: border-box;',
      ]],
      ['.card', [
        'max-width: 520px;', 'padding: 24px;', 'border: 1px solid #e5e7eb;', 'border-radius: 16px;',
        'box-shadow: 0 10px 25px rgba(0, 0, 0, 0.05);', 'text-align: center;',
      ]],
    ]);
    assert.deepEqual(shape.body, [['div', 'card', 'view', 1], ['h2', '', '', 0]]);
    assert.equal(shape.heading, 'Ba\u015fl\u0131yor\u2026');
    assert.deepEqual(shape.padding, ['0px', '0px', '0px', '0px']);
    assert.equal(shape.inlineStyle, null);
    assert.deepEqual(shape.calls, [['get_platform_url', {}, null]]);
    assert.ok(await page.getByRole('heading', { name: 'Ba\u015fl\u0131yor\u2026' }).isVisible());

    await page.evaluate(() => window.__release('get_platform_url'));
    assert.deepEqual(await landsOn(page, `${origin}/main?d=2`), [`${origin}/main?d=2`]);
    assert.equal(count(requests, m3Module), 0);
    await context.close();
  });

  it('replaces itself with the platform page on a normal start', async () => {
    const { page, context, consoleErrors } = await openLoader();
    assert.deepEqual(await landsOn(page, `${origin}/main?d=2`), [`${origin}/main?d=2`], 'the loader must leave no history entry');
    assert.equal(page.url(), `${origin}/main?d=2`);
    assert.equal(count(requests, mainModule), 1);
    assert.equal(count(requests, m3Module), 0, 'a desktop must never load the phone/tablet module');
    assert.deepEqual(consoleErrors, []);
    await context.close();
  });

  for (const [name, bridge] of [
    ['the command is rejected', { platform: 'reject' }],
    ['the page has no bridge', null],
  ]) {
    it(`falls back to the platform main page with d=1 when ${name}`, async () => {
      const { page, context, consoleErrors } = await openLoader({ bridge });
      assert.deepEqual(await landsOn(page, `${origin}/main?d=1`), [`${origin}/main?d=1`]);
      assert.equal(consoleErrors.length, 1);
      assert.match(consoleErrors[0].text, /^Failed to get platform URL: /);
      assert.equal(consoleErrors[0].values, 2);
      await context.close();
    });
  }

  it('on an iPad pads the body by the insets, loading the module once', async () => {
    const { page, context } = await openLoader({
      userAgent: IPAD_AGENT,
      bridge: { platform: 'hold', insets: { mode: 'resolve', value: { top: 24, bottom: 0, left: 0, right: 0 } } },
    });
    await page.waitForFunction(() => getComputedStyle(document.body).paddingTop === '24px', null, { timeout: 20000 });
    // One call each: loading the module did not run the entry a second time.
    assert.deepEqual(await page.evaluate(() => window.__calls), [
      ['get_platform_url', {}, null],
      ['plugin:m3|insets', {}, null],
    ]);
    assert.equal(count(requests, m3Module), 1);
    assert.equal(count(requests, mainModule), 1);

    await page.evaluate(() => window.__release('get_platform_url'));
    assert.deepEqual(await landsOn(page, `${origin}/main?d=2`), [`${origin}/main?d=2`]);
    await context.close();
  });

  for (const [name, setUp, expectedErrors] of [
    ['the insets never arrive', { insets: { mode: 'hold' } }, []],
    ['the module fails to load', { missingModule: true }, [/^Failed to get safe area insets: /]],
  ]) {
    it(`on an iPad goes to the platform page when ${name}`, async () => {
      if (setUp.missingModule) missing.add(m3Module);
      try {
        // The platform's answer is held until the module's outcome is known:
        // once the page has gone, a message it logged can no longer be seen.
        const { page, context, consoleErrors } = await openLoader({
          userAgent: IPAD_AGENT,
          bridge: { platform: 'hold', ...setUp },
        });
        if (expectedErrors.length) {
          for (let waited = 0; consoleErrors.length < expectedErrors.length && waited < 20000; waited += 20) {
            await new Promise((done) => setTimeout(done, 20));
          }
        } else {
          await page.waitForFunction(() => window.__calls.some(([command]) => command === 'plugin:m3|insets'));
        }
        await page.evaluate(() => window.__release('get_platform_url'));
        assert.deepEqual(await landsOn(page, `${origin}/main?d=2`), [`${origin}/main?d=2`]);
        assert.equal(count(requests, m3Module), 1);
        assert.equal(consoleErrors.length, expectedErrors.length, JSON.stringify(consoleErrors));
        expectedErrors.forEach((pattern, i) => {
          assert.match(consoleErrors[i].text, pattern);
          assert.equal(consoleErrors[i].values, 2);
        });
        await context.close();
      } finally {
        missing.clear();
      }
    });
  }
});
