// The only module that talks to the executable: commands through `invoke`, events through
// `on`, with one error value for every failed call and a short memory of job events so that a
// screen subscribing after a job already ended still sees its end.

const host = window.qvxHost;
if (!host) {
  console.error('window.qvxHost is missing: open this page through the application.');
}

const RECENT_MAX = 16;
const handlers = new Map();
const recent = new Map();

export const EVENTS = [
  'qvx://open-settings',
  'qvx://settings-changed',
  'qvx://device-state',
  'qvx://devices-changed',
  'qvx://device-connected',
  'qvx://catalog-items',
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

function dispatch(event, payload) {
  remember(event, payload);
  const set = handlers.get(event);
  if (!set) return;
  for (const fn of Array.from(set)) {
    try {
      fn(payload);
    } catch (e) {
      console.error(`handler of ${event} failed:`, e);
    }
  }
}

export function on(event, fn) {
  const replay = (recent.get(event) || []).slice();
  let set = handlers.get(event);
  if (replay.length > 0) {
    queueMicrotask(() => {
      for (const payload of replay) {
        const current = handlers.get(event);
        if (!current || !current.has(fn)) return;
        try {
          fn(payload);
        } catch (e) {
          console.error(`handler of ${event} failed:`, e);
        }
      }
    });
  }
  if (!set) {
    set = new Set();
    handlers.set(event, set);
    host.listen(event, (record) => dispatch(event, record.payload));
  }
  set.add(fn);
  return () => set.delete(fn);
}

export function preListen() {
  for (const event of EVENTS) on(event, () => {});
}

export function errorText(e) {
  if (!e) return '';
  if (typeof e === 'string') return e;
  if (e.message) return e.message;
  if (e.code) return e.code;
  return String(e);
}
