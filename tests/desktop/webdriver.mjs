// A small W3C WebDriver client for WebKitGTK's own driver (WebKitWebDriver): the protocol is
// plain JSON over HTTP, and the few commands the desktop tests need are a handful of requests.
//
//   const driver = await startDriver({env});
//   const session = await driver.newSession({binary: '/path/to/program', args: []});
//   await session.execute('return document.title');
//   await session.click(await session.execute('return document.querySelector("button")'));
//
// The driver is started with the environment the program must see (it passes its own on to
// the program it launches). Every request has a deadline, a safety net against a hung run,
// not a timing device.

import {spawn} from 'node:child_process';
import {createServer} from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const REQUEST_LIMIT = 120000;

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path}: ${status} ${value?.error ?? ''}: ${value?.message ?? JSON.stringify(value)}`);
    this.error = value?.error;
  }
}

// A port no one listens on right now (the driver binds it at once; a clash fails its start,
// which `startDriver` tries again).
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function request(base, method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : {'Content-Type': 'application/json; charset=utf-8'},
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(REQUEST_LIMIT),
  });
  const text = await response.text();
  let parsed = null;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch {
    throw new WebDriverError(method, path, response.status, {message: text});
  }
  if (!response.ok) throw new WebDriverError(method, path, response.status, parsed?.value);
  return parsed?.value;
}

// Starts WebKitWebDriver on a free loopback port; resolves once it answers its status. Its
// output (the launched program's output included) is collected in `output()`.
export async function startDriver({binary = process.env.QVX_WEBDRIVER || 'WebKitWebDriver', env}) {
  for (let attempt = 0; ; attempt += 1) {
    const port = await freePort();
    const child = spawn(binary, [`--port=${port}`], {env, stdio: ['ignore', 'pipe', 'pipe']});
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    let ended = null;
    const exited = new Promise((resolve) =>
      child.on('exit', (code, signal) => {
        ended = {code, signal};
        resolve(ended);
      }),
    );
    child.on('error', (e) => {
      output += String(e);
    });
    const base = `http://127.0.0.1:${port}`;
    for (;;) {
      if (ended) break;
      try {
        const status = await request(base, 'GET', '/status');
        if (status) return new Driver(base, child, exited, () => output);
      } catch {
        // Not listening yet: ask again once the event loop has turned.
        await new Promise((resolve) => setImmediate(resolve));
      }
    }
    if (attempt >= 3) throw new Error(`WebKitWebDriver did not start (${JSON.stringify(ended)}):\n${output}`);
  }
}

export class Driver {
  constructor(base, child, exited, output) {
    this.base = base;
    this.child = child;
    this.exited = exited;
    this.output = output;
  }

  // Launches `binary` with `args` (WebKit's browsers open themselves to the driver when given
  // "--automation") and attaches to its window.
  async newSession({binary, args = ['--automation']}) {
    const value = await request(this.base, 'POST', '/session', {
      capabilities: {alwaysMatch: {'webkitgtk:browserOptions': {binary, args}}},
    });
    return new Session(this.base, value.sessionId);
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      await this.exited;
    }
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  // Runs `script` (a function body; `arguments` holds `args`) in the page; element references
  // travel both ways.
  execute(script, ...args) {
    return this.call('POST', '/execute/sync', {script, args});
  }

  // As `execute`, but the script calls `arguments[arguments.length - 1]` with its answer.
  executeAsync(script, ...args) {
    return this.call('POST', '/execute/async', {script, args});
  }

  // A click as the user makes it: the element is scrolled into view and the pointer pressed
  // and released at its centre through the window's own input events. Fails when something
  // else lies over that point.
  click(element) {
    return this.call('POST', `/element/${element[ELEMENT]}/click`, {});
  }

  // Types `text` into the element with the window's key events.
  type(element, text) {
    return this.call('POST', `/element/${element[ELEMENT]}/value`, {text});
  }

  clear(element) {
    return this.call('POST', `/element/${element[ELEMENT]}/clear`, {});
  }

  // Keys pressed on the focused element ("\uE00C" is Escape).
  async keys(text) {
    const actions = [];
    for (const key of text) actions.push({type: 'keyDown', value: key}, {type: 'keyUp', value: key});
    await this.call('POST', '/actions', {actions: [{type: 'key', id: 'keyboard', actions}]});
    await this.call('DELETE', '/actions');
  }

  async screenshot() {
    return Buffer.from(await this.call('GET', '/screenshot'), 'base64');
  }

  setWindowRect(rect) {
    return this.call('POST', '/window/rect', rect);
  }

  windowRect() {
    return this.call('GET', '/window/rect');
  }

  async end() {
    await request(this.base, 'DELETE', `/session/${this.id}`).catch(() => {});
  }
}

export function isElement(value) {
  return Boolean(value && typeof value === 'object' && ELEMENT in value);
}
