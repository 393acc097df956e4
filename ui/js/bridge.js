// The only module that talks to the executable. `invoke` calls a command and gives one error
// value for every failure ({code, message}; a call the host refuses outright becomes the code
// "internal"). `on` shares one host listener per event among any number of handlers, and keeps
// the last 16 job payloads of each event so that a screen which subscribes after its job already
// ended (a short scan that finished before the start command's answer arrived) still sees it.
// No other module touches `window.qvxHost`.

const host = window.qvxHost;
if (!host) {
  console.error('window.qvxHost is missing: this page works only when the application opens it.');
}

const RECENT_MAX = 16;
// Event name -> ordered set of handlers; event name -> remembered job payloads, oldest first.
// Both live as long as the page.
const handlers = new Map();
const recent = new Map();

// Every event of the interface's contract, in the order `preListen` subscribes them.
export const EVENTS = [
  'qvx://open-settings',
  'qvx://settings-changed',
  'qvx://device-state',
  'qvx://devices-changed',
  'qvx://device-connected',
  'qvx://catalog-progress',
  'qvx://catalog-stalled',
  'qvx://catalog-done',
  'qvx://download-progress',
  'qvx://download-done',
  'qvx://scan-phase',
  'qvx://scan-done',
  'qvx://apply-done',
  'qvx://external-progress',
  'qvx://external-done',
  'qvx://external-copy-progress',
  'qvx://external-copy-done',
  'qvx://update',
];

// Calls `cmd` with `args` (an empty object when absent); the promise of its JSON reply. Rejects
// with the backend's {code, message}, or with {code: "internal", message} when the host refused
// the call before any command ran (unknown name, undecodable arguments).
export function invoke(cmd, args) {
  return host.invoke(cmd, args === undefined || args === null ? {} : args).catch((e) => {
    if (typeof e === 'string') throw {code: 'internal', message: e};
    throw e;
  });
}

function remember(event, payload) {
  if (payload === null || typeof payload !== 'object') return;
  if (payload.jobId === undefined || payload.jobId === null) return;
  let list = recent.get(event);
  if (!list) {
    list = [];
    recent.set(event, list);
  }
  list.push(payload);
  if (list.length > RECENT_MAX) list.shift();
}

function call(event, fn, payload) {
  try {
    fn(payload);
  } catch (e) {
    console.error(`handler of ${event} failed:`, e);
  }
}

function dispatch(event, payload) {
  remember(event, payload);
  const set = handlers.get(event);
  if (!set) return;
  // A copy: handlers added or removed by a handler do not change this dispatch.
  for (const fn of Array.from(set)) call(event, fn, payload);
}

// Subscribes `fn` to `event`; `fn` gets the payload alone. Remembered job payloads of the event
// are replayed to `fn` first, in a microtask, oldest first. Returns the unsubscribe function,
// which answers whether `fn` was subscribed.
export function on(event, fn) {
  const replay = (recent.get(event) || []).slice();
  if (replay.length > 0) {
    queueMicrotask(() => {
      for (const payload of replay) {
        const current = handlers.get(event);
        if (!current || !current.has(fn)) return;
        call(event, fn, payload);
      }
    });
  }
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
    // One host listener per event for the page's life; its unlisten function is never needed.
    host.listen(event, (record) => dispatch(event, record ? record.payload : undefined));
  }
  set.add(fn);
  return () => set.delete(fn);
}

// Registers the host listener of every contract event, so that job payloads are remembered from
// the first one on. Called once at boot, before any command.
export function preListen() {
  for (const event of EVENTS) on(event, () => {});
}

// The text a screen shows for an error value.
export function errorText(e) {
  if (!e) return '';
  if (typeof e === 'string') return e;
  if (e.message) return e.message;
  if (e.code) return e.code;
  return String(e);
}
