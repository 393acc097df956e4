// The desktop-test harness: the shipped program (build/app/quonderavelix), its real WebKitGTK
// window on a private X server (Xvfb), the real GTK host bridge and the real dispatcher, driven
// through WebKitGTK's own WebDriver. Every run has private XDG folders under the build folder;
// the only test door in the program is the one its test build opens for WebKitWebDriver (the
// driver's "--automation" together with QVX_TEST_AUTOMATION=1), and the folder dialog answered
// at the GTK host's dialog seam from a file the harness writes (the page still gets the path
// through the host's reply, as from a user's choice).
//
//   const app = await openDesktop(t, {language: 'en', mockDevice: folder});
//   await app.click('.home-cards .action-card', {text: 'Download from device'});
//   await app.expectEventually(() => app.count('.vt-row'), 4);
//
// Options of `openDesktop` (all optional):
//   language   "en" or "pt" (LANGUAGE="en" / "pt_BR"), or null to leave LANGUAGE unset
//   lang       LANG ("C.UTF-8" unless given; null leaves it unset)
//   settings   an object written as settings.json before the start
//   history    an object written as history.json before the start
//   mockDevice a folder the mock device serves (QVX_MOCK_DEVICE), or (dirs) => that folder
//   env        more environment variables for the program, or (dirs) => those
//   prepare    async (dirs) => {} before the start (dirs: root, home, config, state, cache,
//              runtime, appConfig)
//   size       {width, height} of the window (default: the program's own 900 by 640)
//   bareFonts  true: only the fonts of a bare system (DejaVu), whatever else the machine has
//   dirs       the folders of an earlier start (stopped first), to start again on them
//
// Helpers wait for the state they look for (a round trip to the page each time, never a
// sleep). A failed test leaves a screenshot and the program's output in QVX_DESKTOP_ARTIFACTS.

import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {access, appendFile, mkdir, mkdtemp, rename, rm, watch, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {after} from 'node:test';
import {isDeepStrictEqual} from 'node:util';

import {startDriver} from './webdriver.mjs';

export const APP_BIN = process.env.QVX_DESKTOP_BIN;
const SCRATCH = process.env.QVX_DESKTOP_SCRATCH || tmpdir();
const ARTIFACTS = process.env.QVX_DESKTOP_ARTIFACTS || '';
const APP_ID = 'com.quonderavelix.windows';
// Generous: the suite runs beside others on a busy machine; a settled state comes at once.
export const PATIENCE = 90000;

// --- the X server ---

// One Xvfb per test file, on a display number it picks itself (no race with other servers).
// "-noreset": by default an X server resets when its last client leaves, and a reset ends every
// connection it has taken in, also one still in its handshake. The web view's helper processes
// of a stopped program leave the server a moment after the program itself, often just as the
// next test's program is connecting; on a busy machine that start then failed with "cannot
// open the display".
let xserver = null;
// What the X server said, kept for the report of a program that could not open its display.
let xserverOutput = '';
// A script that ends with process.exit (the benchmarks) runs no `after` hook: the server goes
// with the process all the same.
let xserverChild = null;
process.on('exit', () => {
  if (xserverChild && xserverChild.exitCode === null) xserverChild.kill('SIGTERM');
});
// The screen's size, set by a test file before its first window (`useScreen`).
let screenSize = '1280x1024';
export function useScreen({width, height}) {
  if (xserver) throw new Error('the screen is made already');
  screenSize = `${width}x${height}`;
}
export function display() {
  xserver ??= new Promise((resolve, reject) => {
    const args = ['-displayfd', '3', '-noreset', '-screen', '0', `${screenSize}x24`, '-nolisten', 'tcp'];
    const child = spawn('Xvfb', args, {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    xserverChild = child;
    let said = '';
    child.stderr.on('data', (c) => (xserverOutput += c));
    child.stdio[3].on('data', (c) => {
      said += c;
      const m = /^(\d+)\n/.exec(said);
      if (m) resolve({number: m[1], child});
    });
    child.on('exit', (code) => {
      xserverOutput += `\n(Xvfb ended: ${code})`;
      reject(new Error(`Xvfb ended (${code}): ${xserverOutput}`));
    });
    child.on('error', reject);
  });
  return xserver.then((x) => `:${x.number}`);
}
after(async () => {
  if (!xserver) return;
  const x = await xserver.catch(() => null);
  if (x && x.child.exitCode === null) {
    x.child.kill('SIGTERM');
    await new Promise((resolve) => x.child.on('exit', resolve));
  }
});

// A window manager on the test's X server (`useWindowManager`, before the first window): it
// frames each window with a title bar and borders, as a desktop does, and sets the screen's work
// area. Started once, with the server; the server's end ends it.
let windowManager = null;
export function useWindowManager() {
  windowManager ??= display().then(async (x) => {
    const child = spawn('openbox', ['--sm-disable'], {env: {...process.env, DISPLAY: x}, stdio: 'ignore'});
    child.on('error', () => {});
    // Managing the screen once it names itself on the root window.
    await eventually(async () => /window id # 0x/.test(await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], {DISPLAY: x})),
      {what: 'the window manager to manage the screen'});
    return child;
  });
  return windowManager;
}
after(() => windowManager?.then((child) => child.exitCode === null && child.kill('SIGTERM'), () => {}));

// Runs a program to its end and gives what it printed (empty when it failed).
export function run(program, args, env = {}) {
  return new Promise((resolve) => {
    const child = spawn(program, args, {env: {...process.env, ...env}, stdio: ['ignore', 'pipe', 'ignore']});
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.on('error', () => resolve(''));
    child.on('close', (code) => resolve(code === 0 ? out : ''));
  });
}

// --- locales ---

// The locales the tests start the program under, compiled from the system's locale sources
// into the build folder (LOCPATH points the program at them): a machine need not have them
// generated, and a name glibc cannot load would quietly run the program under C.
const LOCALES = ['C.UTF-8', 'pt_BR.UTF-8', 'en_US.UTF-8'];
let localeFolder = null;
export function locales() {
  localeFolder ??= (async () => {
    const folder = path.join(SCRATCH, 'locales');
    await mkdir(folder, {recursive: true});
    for (const name of LOCALES) {
      const target = path.join(folder, name);
      if (await access(path.join(target, 'LC_CTYPE')).then(() => true, () => false)) continue;
      // Built aside and renamed into place, so that test files started together never see half
      // a locale.
      const aside = await mkdtemp(path.join(folder, '.build-'));
      const [source, charset] = name.split('.');
      await new Promise((resolve, reject) => {
        const child = spawn('localedef', ['-i', source, '-f', charset, path.join(aside, name)], {stdio: 'ignore'});
        child.on('error', reject);
        child.on('exit', (code) => (code === 0 || code === 1 ? resolve() : reject(new Error(`localedef ${name}: ${code}`))));
      });
      await rename(path.join(aside, name), target).catch(() => {});
      await rm(aside, {recursive: true, force: true});
    }
    return folder;
  })();
  return localeFolder;
}

// --- waiting ---

// Asks `probe` again and again until it gives a truthy value, which it returns.
export async function eventually(probe, {timeout = PATIENCE, what = 'the condition'} = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
  }
}

// Reads with `probe` until the answer equals `expected` (a RegExp is matched instead).
export async function expectEventually(probe, expected, {timeout = PATIENCE} = {}) {
  const deadline = Date.now() + timeout;
  const settled = (value) =>
    expected instanceof RegExp ? typeof value === 'string' && expected.test(value) : isDeepStrictEqual(value, expected);
  for (;;) {
    const value = await probe();
    if (settled(value)) return value;
    if (Date.now() > deadline) {
      if (expected instanceof RegExp) assert.match(value, expected);
      assert.deepEqual(value, expected);
    }
  }
}

// Waits (watching its folder, not asking again and again) until `file` is gone; false when
// it is still there after `timeout` milliseconds.
export async function untilGone(file, timeout) {
  const present = () => access(file).then(() => true, () => false);
  const stop = new AbortController();
  const timer = setTimeout(() => stop.abort(), timeout);
  try {
    const changes = watch(path.dirname(file), {signal: stop.signal});
    if (!(await present())) return true;
    for await (const _ of changes) if (!(await present())) return true;
    return false;
  } catch (e) {
    if (e.name === 'AbortError') return false;
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

// --- in the page ---

// Page-side lookup: the visible elements `selector` finds whose label (aria-label, else the
// text; white space folded) equals `text`, contains it (`contains`), or matches `pattern`.
const FIND = `
  const [selector, text, pattern, contains, within] = arguments;
  const norm = (s) => (s || '').replace(/\\s+/g, ' ').trim();
  const label = (el) => norm(el.getAttribute('aria-label') || el.innerText || el.textContent);
  const re = pattern ? new RegExp(pattern) : null;
  const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  let roots = [document];
  if (within) roots = Array.from(document.querySelectorAll(within)).filter(visible);
  const found = [];
  for (const root of roots)
    for (const el of root.querySelectorAll(selector)) {
      if (!visible(el) || found.includes(el)) continue;
      const l = label(el);
      if (re ? re.test(l) : text == null ? true : contains ? l.includes(text) : l === text) found.push(el);
    }
`;

function findArgs(selector, {text = null, contains = false, within = null} = {}) {
  const pattern = text instanceof RegExp ? text.source : null;
  return [selector, pattern ? null : text, pattern, contains, within];
}

function describe(selector, options = {}) {
  return `${selector}${options.text != null ? ` "${options.text}"` : ''}${options.within ? ` in ${options.within}` : ''}`;
}

// --- the program ---

async function makeDirs() {
  await mkdir(SCRATCH, {recursive: true});
  const root = await mkdtemp(path.join(SCRATCH, 'qvx-desktop-'));
  const dirs = {root};
  for (const name of ['home', 'config', 'state', 'cache', 'data', 'runtime', 'iolibs-none']) {
    dirs[name] = path.join(root, name);
    await mkdir(dirs[name], {recursive: true, mode: 0o700});
  }
  dirs.appConfig = path.join(dirs.config, APP_ID);
  dirs.answers = path.join(root, 'folder-dialog-answers');
  await writeFile(dirs.answers, '');
  return dirs;
}

// A font set of a bare Debian system, DejaVu alone, with the system's rules (the generic
// families, aliases): a machine with more faces (Noto Sans Mono, brought by common packages) still
// shows the program as such a system does.
async function bareFonts(dirs) {
  dirs.fontsConf = path.join(dirs.root, 'fonts.conf');
  await writeFile(dirs.fontsConf, `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>${path.join(dirs.cache, 'fontconfig')}</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
`);
}

function programEnv(options, dirs, x, localePath) {
  const env = {
    LOCPATH: localePath,
    // WebKit's GPU process would otherwise keep a shader cache in the test's cache folder.
    MESA_SHADER_CACHE_DISABLE: 'true',
    PATH: process.env.PATH || '/usr/bin:/bin',
    DISPLAY: x,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_STATE_HOME: dirs.state,
    XDG_CACHE_HOME: dirs.cache,
    XDG_DATA_HOME: dirs.data,
    XDG_RUNTIME_DIR: dirs.runtime,
    TZ: 'UTC',
    // No port drivers: a test never sees the machine's own USB devices unless it brings the
    // virtual phone's.
    IOLIBS: dirs['iolibs-none'],
    QVX_TEST_AUTOMATION: '1',
    QVX_TEST_FOLDER_ANSWERS: dirs.answers,
  };
  const language = options.language === undefined ? 'en' : options.language;
  if (language) env.LANGUAGE = language === 'pt' ? 'pt_BR' : language;
  const lang = options.lang === undefined ? 'C.UTF-8' : options.lang;
  if (lang) env.LANG = lang;
  if (dirs.fontsConf) env.FONTCONFIG_FILE = dirs.fontsConf;
  const mock = typeof options.mockDevice === 'function' ? options.mockDevice(dirs) : options.mockDevice;
  if (mock) env.QVX_MOCK_DEVICE = mock;
  Object.assign(env, (typeof options.env === 'function' ? options.env(dirs) : options.env) || {});
  return env;
}

// Starts the program in a window the test drives; everything is stopped and removed when the
// test ends.
export async function openDesktop(t, options = {}) {
  if (!APP_BIN) throw new Error('QVX_DESKTOP_BIN must name the quonderavelix executable');
  const own = !options.dirs;
  const dirs = options.dirs ?? (await makeDirs());
  if (options.settings || options.history) await mkdir(dirs.appConfig, {recursive: true});
  if (options.settings) await writeFile(path.join(dirs.appConfig, 'settings.json'), JSON.stringify(options.settings));
  if (options.history) await writeFile(path.join(dirs.appConfig, 'history.json'), JSON.stringify(options.history));
  if (options.prepare) await options.prepare(dirs);
  if (options.bareFonts) await bareFonts(dirs);

  const x = await display();
  if (windowManager) await windowManager;
  const env = programEnv(options, dirs, x, await locales());
  const driver = await startDriver({env});
  let session;
  try {
    session = await driver.newSession({binary: APP_BIN});
  } catch (e) {
    await driver.stop();
    throw new Error(`${e.message}\n--- program output\n${driver.output()}\n--- X server output\n${xserverOutput}`);
  }
  const app = new DesktopApp(session, driver, dirs, env);
  t.after(async () => {
    if (ARTIFACTS && t.passed === false) {
      await mkdir(ARTIFACTS, {recursive: true});
      const name = `${t.fullName || t.name}`.replace(/[^A-Za-z0-9._-]+/g, '_').slice(0, 120);
      await app.png().then((png) => writeFile(path.join(ARTIFACTS, `${name}.png`), png)).catch(() => {});
      await writeFile(path.join(ARTIFACTS, `${name}.log`), driver.output()).catch(() => {});
    }
    await app.stop();
    // The web view's helper processes may still be closing their files.
    if (own) await rm(dirs.root, {recursive: true, force: true, maxRetries: 10});
  });
  await app.waitFor('body.is-ready');
  if (options.size) await app.resize(options.size);
  return app;
}

export class DesktopApp {
  constructor(session, driver, dirs, env) {
    this.session = session;
    // The program's environment (a second launch uses it).
    this.env = env;
    this.driver = driver;
    this.dirs = dirs;
    this.dialogs = 0;
  }

  // Runs `fn` (a function, serialised) in the page with `args`; its answer comes back.
  evaluate(fn, ...args) {
    return this.session.execute(`return (${fn.toString()}).apply(null, arguments);`, ...args);
  }

  // Calls a command through the page's own host object (the GTK bridge) and gives its answer,
  // or {error} with what it rejected with.
  invoke(cmd, args = {}) {
    return this.session.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.qvxHost.invoke(arguments[0], arguments[1]).then((v) => done(v === undefined ? null : v),
         (e) => done({error: e}));`,
      cmd,
      args,
    );
  }

  // The visible elements as the page-side lookup finds them (element references). A list the
  // page repaints while it is being read counts as not found yet.
  findAll(selector, options = {}) {
    return this.session.execute(`${FIND} return found;`, ...findArgs(selector, options)).catch((e) => {
      if (e.error === 'stale element reference') return [];
      throw e;
    });
  }

  // Waits for the first such element and gives its reference.
  async find(selector, options = {}) {
    return eventually(async () => (await this.findAll(selector, options))[0], {what: describe(selector, options)});
  }

  async waitFor(selector, options = {}) {
    await eventually(async () => (await this.count(selector, options)) > 0, {what: describe(selector, options)});
  }

  // Waits until nothing visible matches.
  async waitGone(selector, options = {}) {
    await eventually(async () => (await this.count(selector, options)) === 0, {
      what: `${describe(selector, options)} to go`,
    });
  }

  // Waits for the element to be there and enabled, then clicks it with the window's pointer
  // events. An element the page repainted between finding and clicking is found again.
  async click(selector, options = {}) {
    await eventually(
      async () => {
        const [el] = await this.findAll(selector, options);
        if (!el) return false;
        try {
          if (!(await this.session.execute('return !arguments[0].disabled;', el))) return false;
          await this.session.click(el);
          return true;
        } catch (e) {
          if (e.error === 'stale element reference') return false;
          throw e;
        }
      },
      {what: `${describe(selector, options)} to be clicked`},
    );
  }

  // Clicks the form control that the <label> reading `text` (white space folded) names, found
  // again when the page repainted it between finding and clicking.
  async clickLabelled(text) {
    await eventually(
      async () => {
        const control = await this.session.execute(
          `const norm = (s) => (s || '').replace(/\\s+/g, ' ').trim();
           const l = Array.from(document.querySelectorAll('label[for]'))
             .find((e) => norm(e.textContent) === arguments[0] && e.getClientRects().length > 0);
           const c = l && document.getElementById(l.htmlFor);
           return c && !c.disabled ? c : null;`,
          text,
        );
        if (!control) return false;
        try {
          await this.session.click(control);
          return true;
        } catch (e) {
          if (e.error === 'stale element reference') return false;
          throw e;
        }
      },
      {what: `the control labelled "${text}" to be clicked`},
    );
  }

  // Whether the control that the <label> reading `text` names is checked (null: no such control).
  labelledChecked(text) {
    return this.session.execute(
      `const norm = (s) => (s || '').replace(/\\s+/g, ' ').trim();
       const l = Array.from(document.querySelectorAll('label[for]')).find((e) => norm(e.textContent) === arguments[0]);
       const c = l && document.getElementById(l.htmlFor);
       return c ? c.checked : null;`,
      text,
    );
  }

  // Replaces the text of the field with `text`, typed with key events.
  async fill(selector, text, options = {}) {
    const element = await this.find(selector, options);
    await this.session.clear(element);
    if (text) await this.session.type(element, text);
  }

  count(selector, options = {}) {
    return this.session.execute(`${FIND} return found.length;`, ...findArgs(selector, options));
  }

  // The texts (white space folded) of the visible elements `selector` finds.
  texts(selector, options = {}) {
    return this.session.execute(`${FIND} return found.map((el) => norm(el.innerText || el.textContent));`,
      ...findArgs(selector, options));
  }

  // The boxes of the visible elements `selector` finds.
  boxes(selector, options = {}) {
    return this.session.execute(
      `${FIND} return found.map((el) => { const r = el.getBoundingClientRect();
         return {x: r.x, y: r.y, width: r.width, height: r.height}; });`,
      ...findArgs(selector, options),
    );
  }

  // The window's inner size as the page sees it.
  viewport() {
    return this.evaluate(() => ({width: window.innerWidth, height: window.innerHeight}));
  }

  // The window on the screen with the frame its window manager drew around it: {x, y, width,
  // height}, and the screen's work area {x, y, width, height}; waits for the frame.
  async frame() {
    const env = {DISPLAY: this.env.DISPLAY};
    const found = await eventually(async () => {
      const clients = /window id # (.*)/.exec(await run('xprop', ['-root', '_NET_CLIENT_LIST'], env));
      const id = clients && clients[1].split(',')[0].trim();
      if (!id) return null;
      const info = await run('xwininfo', ['-id', id], env);
      const extents = /= (\d+), (\d+), (\d+), (\d+)/.exec(await run('xprop', ['-id', id, '_NET_FRAME_EXTENTS'], env));
      const num = (label) => Number((new RegExp(`${label}:\\s+(-?\\d+)`).exec(info) || [])[1]);
      if (!extents || Number.isNaN(num('Width'))) return null;
      const [left, right, top, bottom] = extents.slice(1).map(Number);
      return {x: num('Absolute upper-left X') - left, y: num('Absolute upper-left Y') - top,
        width: num('Width') + left + right, height: num('Height') + top + bottom, top};
    }, {what: 'the window framed by the window manager'});
    const area = /= (\d+), (\d+), (\d+), (\d+)/.exec(await run('xprop', ['-root', '_NET_WORKAREA'], env));
    return {frame: found, area: area && {x: Number(area[1]), y: Number(area[2]), width: Number(area[3]), height: Number(area[4])}};
  }

  // Resizes the window and waits until the page has its new size.
  async resize({width, height}) {
    await this.session.setWindowRect({width, height});
    await expectEventually(() => this.viewport(), {width, height});
  }

  // The answer of the next folder dialog (null: the user cancels it), given at the GTK host's
  // dialog seam.
  async answerNextDialog(folder) {
    await appendFile(this.dirs.answers, `${folder ?? ''}\n`);
    this.dialogs += 1;
  }

  async screenshot(file) {
    await writeFile(file, await this.png());
  }

  // The window as a PNG. The web view paints on the CPU, and WebDriver's screenshot waits for
  // the view's next paint, which never comes while nothing on the page changes (as after a
  // resize that has been painted already): a pixel in a corner changes its shade every frame
  // while the screenshot is taken.
  async png() {
    await this.evaluate(() => {
      const dot = document.createElement('div');
      dot.id = 'qvx-test-repaint';
      dot.style.cssText =
        'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
      document.body.appendChild(dot);
      let n = 0;
      const tick = () => {
        if (!dot.isConnected) return;
        dot.style.background = n++ % 2 ? 'rgba(0,0,0,0.02)' : 'rgba(0,0,0,0.03)';
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    try {
      return await this.session.screenshot();
    } finally {
      await this.evaluate(() => document.getElementById('qvx-test-repaint')?.remove());
    }
  }

  // What the page wrote on its console as errors, and what it left unhandled.
  pageErrors() {
    return this.driver
      .output()
      .split('\n')
      .filter((line) => /CONSOLE JS ERROR|Unhandled Promise Rejection|RangeError|TypeError/.test(line));
  }

  output() {
    return this.driver.output();
  }

  // Quits as the user's "Quit" does and waits until the program has let go of its
  // single-instance socket, so that a later start on the same folders is a first instance.
  async stop() {
    if (this.stopped) return;
    this.stopped = true;
    const quit = await this.session.execute('window.qvxHost.invoke("qvx_quit"); return true;').catch(() => false);
    if (quit) {
      const socket = path.join(this.dirs.runtime, `${APP_ID}.sock`);
      await untilGone(socket, PATIENCE);
    }
    await this.session.end();
    await this.driver.stop();
  }
}
