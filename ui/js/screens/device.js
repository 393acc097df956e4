// The device flow: the screens from the home screen's device card to the device's file list and
// its downloads. The backend alone decides the phase (searching, not found, charge-only, driver
// missing, choosing, connecting, locked, access denied, error, ready) and reports it as a
// DeviceScreen, both as the answer of the device commands and as the event
// `qvx://device-state`; the page shows the screen of the last phase it received and only asks the
// backend to move on. An answer that a state event overtook while the command was pending is
// stale and dropped.
//
// `DeviceFlow` is split over three modules: this one (controller and phase screens), the ready
// phase (device-catalog.js) and the download (device-download.js), whose methods are mixed in.

import {invoke, on} from '../bridge.js';
import {h, replace} from '../dom.js';
import {t} from '../i18n.js';
import {focusTitle, onExit, registerScreen, show} from '../nav.js';
import {initialDeleteAfter, store} from '../store.js';
import {spinner, toastError} from '../ui.js';
import {guessKind, vocab} from '../vocab.js';
import {catalogMethods} from './device-catalog.js';
import {downloadMethods} from './device-download.js';
import {phaseScreens} from './device-phases.js';
import {DestinationBar, navButtons} from './transfer.js';

// The phases in which the result of a driver repair still matters.
const DRIVER_FIX_WAIT = new Set(['idle', 'searching', 'notFound', 'driverMissing']);

const PHASE_SCREENS = {
  idle: 'searching',
  searching: 'searching',
  notFound: 'notFound',
  chargeOnly: 'chargeOnly',
  driverMissing: 'driverMissing',
  choosing: 'chooser',
  connecting: 'connecting',
  locked: 'locked',
  accessDenied: 'accessDenied',
  error: 'error',
};

class DeviceFlow {
  constructor() {
    this.state = {phase: 'searching', devices: [], chargeOnly: [], current: null, capabilities: null, error: null};
    this.root = null;
    this.evSeq = 0;
    this.offs = [];
    this.driverFix = null;
    this.fb = null;
    this.dest = null;
    this.limitsScr = null;
    this.ended = false;
    // Which screen the last render drew ("searching", "ready", ...): a change moves the focus.
    this.screenKey = null;
    // Catalogue and download state (device-catalog.js, device-download.js).
    this.generation = null;
    this.generationFloor = null;
    this.reading = false;
    this.readCount = 0;
    this.stalled = false;
    this.readSigns = null;
    this.status = null;
    this.deleteAfter = initialDeleteAfter('lastDeleteAfterDevice');
    this.keepAfterDownload = null;
    this.readStatusEl = null;
    this.metaEl = null;
    this.noticesEl = null;
    this.bottomEl = null;
    const flow = this;
    this.screen = {
      layout: 'scroll',
      mount(root) {
        flow.root = root;
        flow.render();
      },
      unmount() {
        flow.root = null;
      },
    };
  }

  // The device vocabulary: the open device's family, else the best guess from the lists.
  get words() {
    const current = this.state.current;
    let kind;
    const listed = (this.state.devices || []).length > 0 || (this.state.chargeOnly || []).length > 0;
    if (current) kind = current.kind;
    else if (listed) kind = guessKind(this.state);
    else kind = guessKind(store.devices);
    return vocab(kind, current ? current.name : undefined);
  }

  async begin(choose) {
    this.offs.push(
      on('qvx://device-state', (payload) => {
        this.evSeq += 1;
        this.onState(payload);
      }),
      on('qvx://catalog-progress', (payload) => this.onProgress(payload)),
      on('qvx://catalog-stalled', (payload) => this.onStalled(payload)),
      on('qvx://catalog-done', (payload) => this.onDone(payload)),
    );
    let preset = null;
    try {
      preset = await invoke('qvx_download_preset');
    } catch {
      preset = null;
    }
    if (this.ended) return;
    this.dest = new DestinationBar({
      preset: preset && typeof preset.path === 'string' && preset.path !== '' ? preset.path : null,
      pickTitle: t('download.pickDestinationTitle'),
      onStart: () => this.startDownload(),
      onChange: () => this.updateBottom(),
      nav: () => navButtons(),
    });
    try {
      await this.apply(invoke('qvx_device_search', {choose: !!choose}));
    } catch (e) {
      this.onState({...this.state, phase: 'error', error: e});
    }
  }

  // Applies a device command's answer unless a state event arrived while it was pending.
  async apply(promise) {
    const seq = this.evSeq;
    const s = await promise;
    if (this.evSeq === seq) this.onState(s);
  }

  async retry() {
    try {
      await this.apply(invoke('qvx_device_retry'));
    } catch (e) {
      toastError(e);
    }
  }

  async choose(deviceId) {
    try {
      await this.apply(invoke('qvx_device_choose', {deviceId}));
    } catch (e) {
      toastError(e);
    }
  }

  async fixDriver() {
    this.driverFix = 'running';
    this.render();
    let ok = false;
    try {
      ok = (await invoke('qvx_fix_apple_driver')) === true;
    } catch {
      ok = false;
    }
    this.driverFix = ok ? 'done' : 'failed';
    this.render();
  }

  exit() {
    this.ended = true;
    for (const off of this.offs) off();
    this.offs = [];
    if (this.fb) this.fb.destroy();
    invoke('qvx_device_close').catch(() => {});
  }

  onState(s) {
    if (this.ended || !s || typeof s !== 'object') return;
    const wasReady = this.state.phase === 'ready';
    this.state = s;
    if (!DRIVER_FIX_WAIT.has(s.phase)) this.driverFix = null;
    if (s.phase === 'ready' && !wasReady) this.enterReady();
    this.render();
  }

  render() {
    const root = this.root;
    if (!root) return;
    const phase = this.state.phase;
    const ready = phase === 'ready';
    root.classList.toggle('main-fill', ready);
    root.classList.toggle('main-scroll', !ready);
    let content;
    let key;
    const known = Object.prototype.hasOwnProperty.call(PHASE_SCREENS, phase);
    if (this.driverFix === 'done' && DRIVER_FIX_WAIT.has(phase)) {
      key = 'driverDone';
      content = phaseScreens.driverDone(this);
    } else if (ready) {
      key = 'ready';
      content = this.readyView();
    } else if (known) {
      key = PHASE_SCREENS[phase] + (this.driverFix === 'failed' ? ':manual' : '');
      content = phaseScreens[PHASE_SCREENS[phase]](this);
    } else {
      key = 'waiting';
      content = h('section', {class: 'screen screen-center'}, spinner('lg'));
    }
    const focus = focusNote(root);
    replace(root, content);
    if (ready) {
      this.fb.table.render();
      this.updateBottom();
    }
    const changed = key !== this.screenKey;
    this.screenKey = key;
    // The main area is shared by every phase: a new phase starts at its top, not where the
    // previous one was scrolled to.
    if (changed) root.scrollTop = 0;
    restoreFocus(root, focus, changed);
  }
}

// Where the keyboard focus was before a redraw: on an element of the flow (kept with its label,
// since a redraw builds new buttons), on nothing (the page body), or elsewhere (a dialog, the
// app bar), where a redraw must leave it alone.
function focusNote(root) {
  const active = document.activeElement;
  if (!active || active === document.body) return {lost: true};
  if (!root.contains(active)) return null;
  return {el: active, label: focusLabel(active)};
}

function focusLabel(el) {
  return `${el.tagName}|${el.getAttribute('aria-label') || ''}|${(el.textContent || '').trim()}`;
}

// A redraw replaces the flow's elements, which drops the focus to the page body. On the same
// screen the focus goes back to the same element, or to its counterpart in the new content; a
// new screen (a phase change) gives it to its title, as navigation does.
function restoreFocus(root, note, changed) {
  if (!note) return;
  if (note.lost && !changed) return;
  if (note.el && !changed) {
    if (note.el.isConnected && root.contains(note.el)) {
      note.el.focus({preventScroll: true});
      return;
    }
    const twin = [...root.querySelectorAll('button, input, select, a[href], [tabindex]')].find(
      (el) => !el.disabled && focusLabel(el) === note.label,
    );
    if (twin) {
      twin.focus({preventScroll: true});
      return;
    }
  }
  focusTitle(root);
}

Object.assign(DeviceFlow.prototype, catalogMethods, downloadMethods);

// Opens the device flow over the current screen; `choose` asks the backend to offer the choice
// among the connected devices instead of opening the only one.
export async function startDeviceFlow({choose = false} = {}) {
  const flow = new DeviceFlow();
  onExit(() => flow.exit());
  show(flow.screen);
  await flow.begin(choose);
}

registerScreen('device', startDeviceFlow);
