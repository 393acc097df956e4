// The state several screens share: the settings, the application information, whether HEIC
// photos can be converted, and the connected devices. Loaded once at boot and kept current by
// the backend's events for the page's life (also while the window is hidden). Screens read the
// fields of `store` directly and learn of changes through `subscribe` ("settings" or "devices").

import {invoke, on} from './bridge.js';

export const store = {
  settings: null,
  info: null,
  heicAvailable: false,
  devices: {devices: [], chargeOnly: []},
};

const listeners = new Set();

// Adds a listener, called with "settings" or "devices"; returns the function that removes it.
export function subscribe(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

function changed(what) {
  // Exceptions of a listener are not caught here: they belong to the screen that subscribed.
  for (const fn of Array.from(listeners)) fn(what);
}

function deviceLists(value) {
  const v = value && typeof value === 'object' ? value : {};
  return {
    devices: Array.isArray(v.devices) ? v.devices : [],
    chargeOnly: Array.isArray(v.chargeOnly) ? v.chargeOnly : [],
  };
}

// Loads the store; rejects when the settings or the application information cannot be read.
// HEIC support and the device list fall back to "none" when their commands fail.
export async function initStore() {
  const [settings, info, heic, devices] = await Promise.all([
    invoke('qvx_settings_get'),
    invoke('qvx_app_info'),
    invoke('qvx_heic_available').catch(() => false),
    invoke('qvx_device_list').catch(() => null),
  ]);
  store.settings = settings;
  store.info = info;
  store.heicAvailable = !!heic;
  store.devices = deviceLists(devices);
  on('qvx://settings-changed', (payload) => {
    store.settings = payload;
    changed('settings');
  });
  on('qvx://devices-changed', (payload) => {
    store.devices = deviceLists(payload);
    changed('devices');
  });
}

// Sends the settings with `key` set to `value`; on success the backend's record becomes
// `store.settings` and the listeners hear "settings"; on failure the promise rejects with the
// command's error and nothing changes here.
export async function setSetting(key, value) {
  const record = {...store.settings, [key]: value};
  const saved = await invoke('qvx_settings_set', {settings: record});
  store.settings = saved;
  changed('settings');
  return saved;
}

// Where the switch that deletes transferred files from their source starts: `key` is
// "lastDeleteAfterDevice" or "lastDeleteAfterDrive".
export function initialDeleteAfter(key) {
  const s = store.settings;
  if (!s) return false;
  if (s.deleteAfterDefault === 'on') return true;
  if (s.deleteAfterDefault === 'last') return !!s[key];
  return false;
}

// Remembers how the delete switch stood at the start of a transfer (read only in the "last"
// mode). Sends nothing when the stored value already matches; a failure is ignored.
export function saveDeleteAfterChoice(key, value) {
  const s = store.settings;
  if (!s || !!s[key] === !!value) return;
  setSetting(key, value).catch(() => {});
}
