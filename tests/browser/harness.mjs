// The browser-test harness: starts the real application over the HTTP test host on temporary
// XDG folders (never the user's), opens its page in a fresh context of headless Chromium, and
// gives a test the page, the application's folders and a few helpers. Every helper waits for
// an element or an event, never for time to pass.
//
//   const app = await openApp(t, {language: 'en'});
//   await app.page.getByRole('button', {name: 'Settings'}).click();
//
// Options of `openApp` (all optional):
//   language     "en" (default) or "pt" (the LANGUAGE the application reads)
//   locale       the browser's locale (default "en-US" for English, "pt-BR" for Portuguese)
//   settings     an object written as settings.json before the application starts
//   history      an object written as history.json before the application starts
//   mockDevice   a folder that the mock device serves (QVX_MOCK_DEVICE); `env` sets the
//                other QVX_MOCK_DEVICE_* variables
//   env          more environment variables for the application
//   prepare      async (dirs) => {} run before the application starts (dirs: root, config,
//                state, cache, home, appConfig)
//   viewport     {width, height}; default the window's 900 by 640
//   waitForBoot  false to return before the page has finished booting
//
// The application is stopped and the folders removed when the test ends (`t.after`); a failed
// test leaves a screenshot in QVX_BROWSER_ARTIFACTS.

import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {mkdtemp, mkdir, rm, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {after} from 'node:test';
import {isDeepStrictEqual} from 'node:util';
import {chromium} from 'playwright-core';

export const CHROMIUM = process.env.QVX_CHROMIUM || '/usr/bin/chromium';
const HOST_BIN = process.env.QVX_HTTP_HOST_BIN;
const ARTIFACTS = process.env.QVX_BROWSER_ARTIFACTS || '';
const APP_ID = 'com.quonderavelix.windows';

// How long a wait for the page or the application may take before the test fails: generous,
// since the suite runs many browsers at once on a busy machine; a settled state comes at once.
const PATIENCE = 60000;

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Asks `probe` (an async function) again and again until it gives a truthy value, which it
// returns; each try is a round trip to the page or the application, never a sleep. Fails after
// `timeout` milliseconds.
export async function eventually(probe, {timeout = PATIENCE, what = 'the condition'} = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
  }
}

// One Chromium per test file, started on first use and closed after the file's last test; each
// test gets a fresh context of its own (storage, permissions and viewport are not shared).
let browser = null;
function sharedBrowser() {
  browser ??= chromium.launch({executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS});
  return browser;
}
after(async () => {
  if (browser) await (await browser.catch(() => null))?.close();
});

// Reads the page (or the application) with `probe` again and again until the answer equals
// `expected` (deep equality; a RegExp is matched against the answer instead), then passes. A
// read right after an action would catch the page before it settles, so every check of what an
// action shows waits this way. After `timeout` milliseconds it fails with the last answer.
export async function expectEventually(probe, expected, {timeout = PATIENCE} = {}) {
  const deadline = Date.now() + timeout;
  const settled = (value) =>
    expected instanceof RegExp ? typeof value === 'string' && expected.test(value) : isDeepStrictEqual(value, expected);
  for (;;) {
    const value = await probe();
    if (settled(value)) return;
    if (Date.now() > deadline) {
      if (expected instanceof RegExp) assert.match(value, expected);
      assert.deepEqual(value, expected);
    }
  }
}

// The colour a role property of the style sheet ("--aviso", "--erro", ...) paints in the page's
// current palette, in the form computed styles report.
export function roleColour(page, property) {
  return page.evaluate((name) => {
    const probe = document.createElement('span');
    probe.style.color = `var(${name})`;
    document.body.appendChild(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return colour;
  }, property);
}

// The computed text colour of the element `locator` finds.
export function colourOf(locator) {
  return locator.evaluate((el) => getComputedStyle(el).color);
}

// The boxes (x, y, width, height) of every element `locator` finds.
export function boxesOf(locator) {
  return locator.evaluateAll((els) =>
    els.map((el) => {
      const r = el.getBoundingClientRect();
      return {x: r.x, y: r.y, width: r.width, height: r.height};
    }),
  );
}

// Starts the application; resolves once it serves its page.
export async function startApp(options = {}) {
  if (!HOST_BIN) throw new Error('QVX_HTTP_HOST_BIN must name the quonderavelix-http executable');
  const root = await mkdtemp(path.join(tmpdir(), 'qvx-browser-'));
  const dirs = {
    root,
    home: path.join(root, 'home'),
    config: path.join(root, 'config'),
    state: path.join(root, 'state'),
    cache: path.join(root, 'cache'),
    data: path.join(root, 'data'),
    runtime: path.join(root, 'runtime'),
  };
  dirs.appConfig = path.join(dirs.config, APP_ID);
  for (const d of [dirs.home, dirs.config, dirs.state, dirs.cache, dirs.data, dirs.runtime]) {
    await mkdir(d, {recursive: true, mode: 0o700});
  }
  if (options.settings || options.history) await mkdir(dirs.appConfig, {recursive: true});
  if (options.settings) await writeFile(path.join(dirs.appConfig, 'settings.json'), JSON.stringify(options.settings));
  if (options.history) await writeFile(path.join(dirs.appConfig, 'history.json'), JSON.stringify(options.history));
  if (options.prepare) await options.prepare(dirs);

  const env = {
    PATH: process.env.PATH || '/usr/bin:/bin',
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_STATE_HOME: dirs.state,
    XDG_CACHE_HOME: dirs.cache,
    XDG_DATA_HOME: dirs.data,
    XDG_RUNTIME_DIR: dirs.runtime,
    LANGUAGE: options.language === 'pt' ? 'pt_BR' : 'en',
    LANG: 'C.UTF-8',
    TZ: process.env.TZ || 'UTC',
    ...(options.mockDevice ? {QVX_MOCK_DEVICE: options.mockDevice} : {}),
    // Without a mock, a folder camera or the virtual phone, a test never sees the machine's USB
    // devices (the virtual phone's port-driver folder holds no driver for real ones).
    ...(options.mockDevice || options.env?.QVX_GPHOTO_DIRECTORY_DEVICE || options.env?.QVX_VIRTUAL_PHONE
      ? {}
      : {QVX_TEST_NO_DEVICE_PROVIDER: '1'}),
    ...(options.env || {}),
  };
  const child = spawn(HOST_BIN, [], {env, stdio: ['ignore', 'pipe', 'pipe']});
  let output = '';
  let errors = '';
  child.stderr.on('data', (chunk) => {
    errors += chunk;
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({code, signal})));
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const m = /QVX-HTTP-HOST (\S+)/.exec(output);
      if (m) resolve(m[1]);
    });
    exited.then(({code, signal}) =>
      reject(new Error(`the application ended before serving (code ${code}, signal ${signal}):\n${errors}`)),
    );
  });

  return {
    url,
    dirs,
    exited,
    pid: child.pid,
    stderr: () => errors,
    // Sends the application a signal ("SIGTERM", ...), as a logout or a terminal does.
    signal(name) {
      return child.kill(name);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await exited;
      }
      await rm(root, {recursive: true, force: true});
    },
  };
}

// Starts the application and opens its page; everything is closed when the test ends.
export async function openApp(t, options = {}) {
  const app = await startApp(options);
  const english = options.language !== 'pt';
  let context;
  let page;
  try {
    context = await (await sharedBrowser()).newContext({
      locale: options.locale || (english ? 'en-US' : 'pt-BR'),
      timezoneId: options.timezoneId || 'UTC',
      viewport: options.viewport || {width: 900, height: 640},
    });
    context.setDefaultTimeout(PATIENCE);
    page = await context.newPage();
  } catch (e) {
    await context?.close().catch(() => {});
    await app.stop();
    throw e;
  }
  const consoleErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  page.on('pageerror', (error) => consoleErrors.push(String(error)));

  t.after(async () => {
    if (ARTIFACTS && t.passed === false) {
      await mkdir(ARTIFACTS, {recursive: true});
      const name = `${t.fullName || t.name}`.replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 120);
      await page.screenshot({path: path.join(ARTIFACTS, `${name}.png`)}).catch(() => {});
    }
    await context.close().catch(() => {});
    await app.stop();
  });

  await page.goto(app.url);
  if (options.waitForBoot !== false) await page.waitForSelector('body.is-ready');

  return {
    page,
    app,
    dirs: app.dirs,
    consoleErrors,
    // Calls a command through the page's own host object.
    invoke(cmd, args) {
      return page.evaluate(([c, a]) => window.qvxHost.invoke(c, a), [cmd, args ?? {}]);
    },
    // What the application asked of the desktop: opened paths, notifications, dialogs shown,
    // the window's state, start at sign-in, exit codes.
    journal() {
      return page.evaluate(() => window.qvxHost.invoke('qvx_test_journal', {}));
    },
    // The answer of the next folder dialog (null: the user cancels).
    answerNextDialog(answer) {
      return page.evaluate((a) => window.qvxHost.invoke('qvx_test_dialog_answer', {answer: a}), answer);
    },
    // Sends an event to the page as the backend does.
    emit(event, payload) {
      return page.evaluate(([e, p]) => window.qvxHost.invoke('qvx_test_emit', {event: e, payload: p}), [
        event,
        payload ?? null,
      ]);
    },
    // The user picks an item of the tray menu ("open", "settings" or "quit").
    clickTray(item) {
      return page.evaluate((i) => window.qvxHost.invoke('qvx_test_tray_click', {item: i}), item);
    },
    // Offers `version` on the in-memory update server (null: no update).
    offerUpdate(version) {
      return page.evaluate((v) => window.qvxHost.invoke('qvx_test_update_offer', {version: v}), version);
    },
  };
}
