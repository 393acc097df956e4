// The device flow's ready phase (methods of DeviceFlow): the open device's files while the
// backend reads its catalogue, kept to one read (generation) at a time; the read status,
// the empty-list hints, the download history and the notices about unlisted files; the switch
// that deletes downloaded files from the device, and the destination bar.
//
// Reads are numbered by generation: the list shows one; the first event or answer of a newer
// one starts a fresh list; events and answers of older ones are ignored.
//
// The backend keeps the catalogue, its order and the selection; the list asks it for the rows in
// view (remote-file-browser.js) and follows the read's progress events, so the page holds no
// row it does not show.

import {errorText, invoke} from '../bridge.js';
import {formatDuration, h, icon, replace, replaceKeeping} from '../dom.js';
import {t} from '../i18n.js';
import {button, revealWarning, spinner, toast, toastError, toggle} from '../ui.js';
import {RemoteFileBrowser} from './remote-file-browser.js';

const CATALOG_DONE_ERROR_MS = 7000;
// A sign of the device or its library counts as what they are doing for this long after it (the
// backend passes one on every few seconds while it hears them); a read that has heard none for
// this long says it is waiting for the device.
const ACTIVITY_RECENT_MS = 15000;
const WAITING_AFTER_MS = 10000;

export const catalogMethods = {
  makeBrowser() {
    return new RemoteFileBrowser({
      caption: t('list.caption.device'),
      folderPanel: true,
      thumbNotice: true,
      dateOf: (item) => item.created || item.modified || null,
      fetchView: (kinds, folder) => invoke('qvx_catalog_view', {kinds, folder}),
      thumbFetch: (item) => invoke('qvx_device_thumbnail', {id: item.id}),
      preview: (item) => invoke('qvx_device_preview', {id: item.id}),
      rows: (args) => invoke('qvx_catalog_rows', args),
      select: (args) => invoke('qvx_catalog_select', args),
      selectedIds: (args) => invoke('qvx_catalog_selected', args),
      lookup: (ids) => invoke('qvx_catalog_lookup', {ids}),
      accept: (generation) => this.acceptGeneration(generation),
      hideFilters: () => false,
      onChange: () => this.updateBottom(),
    });
  },

  async enterReady() {
    if (!this.fb) this.fb = this.makeBrowser();
    this.generation = null;
    this.generationFloor = null;
    this.reading = true;
    this.readCount = 0;
    this.stalled = false;
    this.resetReadSigns();
    this.status = null;
    this.fb.clearAll();
    this.leftOut = [];
    // A later entry into ready (the device was opened again) makes this one's answers moot.
    const token = (this.readyToken = (this.readyToken || 0) + 1);
    const moot = () => this.ended || token !== this.readyToken;
    try {
      const view = await invoke('qvx_catalog_view', {kinds: null, folder: null});
      if (moot() || !view || typeof view !== 'object') return;
      if (!this.acceptGeneration(view.generation)) return;
      // The done event of this read may have come before the view that still says "reading".
      if (this.status === null) this.reading = !!view.reading;
      if (typeof view.total === 'number') this.readCount = Math.max(this.readCount, view.total);
      this.fb.setView(view);
      this.fb.refresh();
    } catch (e) {
      if (moot()) return;
      toastError(e);
    }
    this.renderReadStatus();
  },

  // Whether an event or answer of generation `gen` belongs to the list; a newer one starts a
  // fresh list.
  acceptGeneration(gen) {
    if (typeof gen !== 'number') return false;
    const fresh =
      this.generation === null ? this.generationFloor === null || gen > this.generationFloor : gen > this.generation;
    if (fresh) {
      this.generation = gen;
      this.generationFloor = null;
      this.reading = true;
      this.readCount = 0;
      this.stalled = false;
      this.resetReadSigns();
      this.status = null;
      this.fb.clearAll();
      this.leftOut = [];
      return true;
    }
    return gen === this.generation;
  },

  // What the read's progress events tell besides the count, in milliseconds since the read
  // began: how long it has run, and when the device or its library was last heard (null: not
  // yet). The backend sends one each second while nothing is listed.
  resetReadSigns() {
    this.readSigns = {elapsedMs: 0, deviceMs: null, libraryMs: null};
  },

  onProgress(p) {
    if (!this.fb || !p || !this.acceptGeneration(p.generation)) return;
    if (typeof p.files === 'number') this.readCount = Math.max(this.readCount, p.files);
    const signs = this.readSigns || {elapsedMs: 0, deviceMs: null, libraryMs: null};
    // Events of one read may cross (the list's own and the backend's watch): times only grow.
    const later = (a, b) => (typeof b === 'number' && (a === null || b > a) ? b : a);
    this.readSigns = {
      elapsedMs: later(signs.elapsedMs, p.elapsedMs),
      deviceMs: later(signs.deviceMs, p.deviceMs),
      libraryMs: later(signs.libraryMs, p.libraryMs),
    };
    this.fb.rowsGrew();
    this.renderReadStatus();
  },

  onStalled(p) {
    if (!this.fb || !p || p.generation !== this.generation) return;
    this.stalled = true;
    this.renderReadStatus();
  },

  onDone(p) {
    if (!this.fb || !p || !this.acceptGeneration(p.generation)) return;
    this.reading = false;
    this.status = p.status || null;
    if (p.view && typeof p.view.total === 'number') this.readCount = p.view.total;
    // A failure that moved the flow to its error screen is told there.
    if (p.error && this.state.phase === 'ready') toast(errorText(p.error), 'error', CATALOG_DONE_ERROR_MS);
    // Files left out of the list are told among the list's notices, where they stay while the
    // list does and no passing note covers the controls of a small window.
    this.leftOut = [
      p.invalidNames > 0 ? t('list.invalidNames', {n: p.invalidNames}) : null,
      p.unreadable > 0 ? t('list.unreadable', {n: p.unreadable}) : null,
    ].filter(Boolean);
    if (this.fb.kindsTouched) this.fb.loadView();
    else if (p.view) this.fb.setView(p.view);
    this.fb.refresh();
    this.renderReadStatus();
    this.updateBottom();
  },

  async refreshCatalog() {
    const before = this.generation;
    try {
      await invoke('qvx_catalog_refresh');
    } catch (e) {
      toastError(e);
      return;
    }
    if (this.ended || !this.fb) return;
    // Events of the new read may have come first and already started its list.
    if (this.generation !== before) return;
    this.generation = null;
    this.generationFloor = before;
    this.fb.clearAll();
    this.leftOut = [];
    this.reading = true;
    this.readCount = 0;
    this.stalled = false;
    this.resetReadSigns();
    this.status = null;
    this.renderReadStatus();
  },

  async switchDevice() {
    try {
      await this.apply(invoke('qvx_device_search', {choose: true}));
    } catch (e) {
      toastError(e);
    }
  },

  readyView() {
    const current = this.state.current;
    const devices = Array.isArray(this.state.devices) ? this.state.devices : [];
    this.readStatusEl = h('span', {class: 'read-status', role: 'status'});
    this.metaEl = h('div', {class: 'list-meta'});
    this.noticesEl = h('div', {class: 'list-notices'});
    this.bottomEl = h('div', {class: 'list-bottom'});
    const section = h(
      'section',
      {class: 'screen screen-fill screen-list'},
      h(
        'div',
        {class: 'list-head'},
        h('h1', {class: 'title-sm ellipsis', text: current && current.name ? current.name : this.words.nounCap}),
        this.readStatusEl,
        h('span', {class: 'spacer'}),
        button(t('list.refresh'), {
          size: 'sm',
          iconName: 'refresh',
          cls: 'list-refresh',
          onClick: () => this.refreshCatalog(),
        }),
        devices.length > 1
          ? button(t('list.switchDevice'), {
              size: 'sm',
              iconName: 'swap',
              cls: 'list-switch',
              onClick: () => this.switchDevice(),
            })
          : null,
      ),
      this.metaEl,
      this.noticesEl,
      this.fb.el,
      this.bottomEl,
    );
    this.renderReadStatus();
    return section;
  },

  renderReadStatus() {
    const el = this.readStatusEl;
    if (el) {
      if (this.reading) {
        // The same spinner across the repaints of every second, so it turns without a jump.
        if (!this.readSpinner) this.readSpinner = spinner('sm');
        const elapsed = this.readSigns ? this.readSigns.elapsedMs : 0;
        // One run of text, which wraps as a sentence in a narrow window.
        replaceKeeping(
          el,
          this.readSpinner,
          h(
            'span',
            // With files already listed the list hides the empty hint: what the device and its
            // library are doing is told on the status itself.
            {class: 'read-status-text', title: this.readActivity()},
            t('list.reading', {n: this.readCount}),
            elapsed >= 1000 ? [' · ', h('span', {class: 'read-elapsed', text: formatDuration(elapsed / 1000)})] : null,
            this.stalled ? [' · ', h('span', {class: 'text-warning', text: t('list.stalled')})] : null,
          ),
        );
      } else if (this.status === 'interrupted' || this.status === 'cancelled') {
        // A read that stalled for a while and then ended complete listed every file: it is
        // not called incomplete.
        replace(
          el,
          h(
            'span',
            {class: 'text-warning', title: t('list.incompleteHelp')},
            icon('warning', 14),
            h('span', {text: t('list.incomplete')}),
          ),
        );
      } else {
        replace(el);
      }
    }
    this.updateEmpty();
  },

  updateEmpty() {
    if (!this.fb) return;
    let text = null;
    if (this.readCount === 0) text = this.reading ? t('list.readingFirst') : this.words.emptyCatalogHint;
    else if (this.fb.visibleCount() === 0) text = t('list.noneOfType');
    const activity = this.reading && this.readCount === 0 ? this.readActivity() : null;
    this.fb.setEmpty(
      text
        ? h(
            'div',
            {class: 'read-empty'},
            h('p', {class: 'muted', text}),
            activity ? h('p', {class: 'muted read-activity', text: activity}) : null,
          )
        : null,
    );
  },

  // What the device and its library were last heard doing, while nothing is listed yet: the
  // library lists a big folder in one call, minutes in which no file arrives.
  readActivity() {
    const signs = this.readSigns;
    if (!signs) return null;
    const recent = (ms) => typeof ms === 'number' && signs.elapsedMs - ms <= ACTIVITY_RECENT_MS;
    const device = recent(signs.deviceMs);
    const library = recent(signs.libraryMs);
    if (library && (!device || signs.libraryMs >= signs.deviceMs)) return t('list.activity.library');
    if (device) return t('list.activity.device');
    return signs.elapsedMs >= WAITING_AFTER_MS ? t('list.activity.waiting') : null;
  },

  updateBottom() {
    if (!this.fb || !this.metaEl || !this.root || this.state.phase !== 'ready' || !this.dest) return;
    const fb = this.fb;
    const view = fb.view;
    const selectedCount = fb.selectedCount();

    const outside = fb.selectedOutsideFolder();
    const history = view && view.history && view.history.known === true && view.knownCount > 0;
    if (history) {
      // The line and its button stay the same elements across repaints, as the destination
      // bar's do: the list repaints on every change, also between the press and the release of
      // a click on the button, and the web view drops a click whose element left the page.
      this.onlyNewButton ??= button(t('list.onlyNew'), {
        variant: 'subtle',
        size: 'sm',
        cls: 'only-new',
        onClick: () => this.fb && this.fb.selectOnlyNew(),
      });
      this.onlyNewButton.disabled = !view.newCount;
      this.historyLine ??= h('span', {class: 'history-line'});
      replaceKeeping(
        this.historyLine,
        icon('clock', 14),
        h('span', {text: t('list.history', {a: view.newCount || 0, b: view.knownCount})}),
        this.onlyNewButton,
      );
    }
    replaceKeeping(
      this.metaEl,
      h('span', {class: 'list-counter', text: t('list.counter', {a: fb.visibleCount(), b: selectedCount})}),
      fb.folder !== null && outside > 0
        ? h('span', {class: 'muted', text: t('list.outsideFolder', {n: outside})})
        : null,
      history ? this.historyLine : null,
    );

    const notices = (this.leftOut || []).map((text) =>
      h('div', {class: 'notice-line'}, icon('info', 14), h('span', {text})),
    );
    const unlisted = view && view.unlisted;
    if (unlisted && unlisted.count > 0) {
      const qty = unlisted.count === 1 ? t('list.unlisted.one') : t('list.unlisted.many', {n: unlisted.count});
      // The backend names files without an extension by an empty text, worded here.
      const ext = (Array.isArray(unlisted.extensions) ? unlisted.extensions : []).map((e) =>
        e === '' ? t('list.unlisted.noExtension') : e,
      );
      notices.push(
        h(
          'div',
          {class: 'notice-line'},
          icon('eyeOff', 14),
          h('span', {
            text:
              ext.length > 0 ? t('list.unlisted.withExt', {qty, ext: ext.join(', ')}) : t('list.unlisted.noExt', {qty}),
          }),
        ),
      );
    }
    const caps = this.state.capabilities;
    if ((view && view.onlyCameraRoll) || (caps && caps.exposesOnlyCameraRoll)) {
      notices.push(
        h(
          'details',
          {class: 'notice-details'},
          h('summary', null, icon('info', 14), h('span', {text: t('iphone.onlyCameraRoll')})),
          h('p', {class: 'small muted', text: t('iphone.onlyCameraRoll.detail')}),
          h('p', {class: 'small muted', text: t('iphone.onlyCameraRoll.pdf')}),
        ),
      );
    }
    // Keep a notice block the user opened open across repaints.
    const wasOpen = this.noticesEl.querySelector('details[open]') !== null;
    replace(this.noticesEl, notices);
    if (wasOpen) {
      const details = this.noticesEl.querySelector('details');
      if (details) details.open = true;
    }

    const words = this.words;
    const parts = [];
    if (!caps || caps.canDelete !== false) {
      const switchId = 'device-delete-after';
      const refocus = document.activeElement && document.activeElement.id === switchId;
      const extra = [];
      if (this.deleteAfter) {
        extra.push(h('p', {class: 'field-desc text-warning', text: words.deleteWarning}));
        if (fb.anyNotDeletable()) {
          extra.push(h('p', {class: 'field-desc', text: t('download.othersNotDeleted')}));
        }
      }
      parts.push(
        toggle(
          t('download.deleteAfter', {noun: words.noun}),
          this.deleteAfter,
          (on) => {
            this.deleteAfter = on;
            this.updateBottom();
            if (on) revealWarning(this.bottomEl);
          },
          {id: switchId, desc: t('download.deleteAfter.desc'), extra},
        ),
      );
      if (refocus) queueMicrotask(() => document.getElementById(switchId)?.focus());
    }
    this.dest.update({
      count: selectedCount,
      bytes: fb.selectedBytes(),
      blocker: this.reading ? t('list.waitList') : null,
    });
    parts.push(this.dest.el);
    // The destination bar stays in the page: its buttons take clicks while the list repaints.
    replaceKeeping(this.bottomEl, parts);
    this.updateEmpty();
  },
};
