// The page's controls, shaped after the standard controls of the desktop: buttons, switches,
// check boxes, drop-down lists, radio cards, spinners and progress bars, info bars, toasts,
// modal dialogs, the on-demand thumbnail queue, a virtualised table, copying to the clipboard and
// a minimum display time for transition screens. Each function returns a finished element (or a
// small handle); the state a control shows belongs to the screen that made it. Only the
// `VirtualTable` redraws itself.

import {errorText} from './bridge.js';
import {h, icon, nextId, replace, sleep} from './dom.js';
import {t} from './i18n.js';

// --- buttons and fields ---

// A button: variant "accent", "default", "subtle", "link" or "danger"; size "sm" or none.
export function button(label, opts = {}) {
  const variant = opts.variant || 'default';
  return h(
    'button',
    {
      type: opts.type || 'button',
      class: ['btn', `btn-${variant}`, opts.size ? `btn-${opts.size}` : null, opts.cls],
      disabled: !!opts.disabled,
      title: opts.title,
      'aria-label': opts.ariaLabel,
      on: opts.onClick ? {click: opts.onClick} : null,
    },
    opts.iconName ? icon(opts.iconName, 16) : null,
    label !== undefined && label !== null && label !== '' ? h('span', {text: label}) : null,
  );
}

// A button that shows only an icon; `label` is its tooltip and accessible name.
export function iconButton(iconName, label, onClick, opts = {}) {
  return h(
    'button',
    {
      type: 'button',
      class: ['btn', 'btn-icon', opts.cls],
      title: label,
      'aria-label': label,
      disabled: !!opts.disabled,
      on: {click: onClick},
    },
    icon(iconName, opts.size || 16),
  );
}

function description(opts) {
  if (!opts.desc) return null;
  return h('p', {class: ['field-desc', opts.descClass], id: nextId('desc'), text: opts.desc});
}

// A toggle switch field: label on the left, the switch on the right, an optional description
// under them. `onChange` gets the new state.
export function toggle(label, checked, onChange, opts = {}) {
  const id = opts.id || nextId('sw');
  const desc = description(opts);
  const input = h('input', {
    type: 'checkbox',
    class: 'switch',
    role: 'switch',
    id,
    checked: checked === true,
    disabled: !!opts.disabled,
    'aria-describedby': desc ? desc.id : null,
    on: {change: (e) => onChange(e.target.checked)},
  });
  return h(
    'div',
    {class: ['field', 'field-toggle', opts.disabled ? 'is-disabled' : null]},
    h('div', {class: 'field-row'}, h('label', {class: 'field-label', for: id, text: label}), input),
    desc,
    opts.extra || null,
  );
}

// A check box with its label.
export function checkbox(label, checked, onChange, opts = {}) {
  const id = nextId('cb');
  return h(
    'label',
    {class: ['check', opts.cls], for: id},
    h('input', {
      type: 'checkbox',
      id,
      checked: checked === true,
      disabled: !!opts.disabled,
      on: {change: (e) => onChange(e.target.checked)},
    }),
    h('span', {text: label}),
  );
}

// A drop-down list field. `options` are [value, text] pairs; the one whose value is exactly
// `value` (type and content) starts selected. `onChange` gets the chosen value as text.
export function selectField(label, options, value, onChange, opts = {}) {
  const id = opts.id || nextId('sel');
  const desc = description(opts);
  const select = h(
    'select',
    {
      class: 'select',
      id,
      disabled: !!opts.disabled,
      'aria-describedby': desc ? desc.id : null,
      on: {change: (e) => onChange(e.target.value)},
    },
    options.map(([v, text]) => h('option', {value: String(v), text, selected: v === value})),
  );
  if (!options.some(([v]) => v === value)) select.selectedIndex = options.length > 0 ? 0 : -1;
  return h(
    'div',
    {class: 'field'},
    h('label', {class: 'field-label', for: id, text: label}),
    select,
    desc,
    opts.extra || null,
  );
}

// Radio buttons laid out as cards; `onChange` gets the chosen option's value.
export function radioCards(name, options, value, onChange) {
  return h(
    'div',
    {class: 'radio-cards', role: 'radiogroup'},
    options.map((option) => {
      const id = nextId('rc');
      return h(
        'label',
        {class: 'radio-card', for: id},
        h('input', {
          type: 'radio',
          name,
          id,
          value: String(option.value),
          checked: option.value === value,
          on: {change: (e) => e.target.checked && onChange(option.value)},
        }),
        option.icon ? icon(option.icon, 20, 'radio-card-icon') : null,
        h(
          'span',
          {class: 'radio-card-text'},
          h('span', {class: 'radio-card-title', text: option.title}),
          option.detail ? h('span', {class: 'radio-card-detail', text: option.detail}) : null,
        ),
        option.extra || null,
      );
    }),
  );
}

// --- progress ---

export function spinner(size = 'md', label) {
  return h('span', {
    class: ['spinner', `spinner-${size}`],
    role: label ? 'status' : null,
    'aria-label': label || null,
    'aria-hidden': label ? null : 'true',
  });
}

// A progress bar: determinate when `max` is given (at least 1, value at most max), else
// indeterminate.
export function progressBar(value, max, label) {
  const bar = h('progress', {class: 'progress', 'aria-label': label});
  if (max !== undefined && max !== null) {
    const top = Math.max(1, Number(max) || 0);
    bar.max = top;
    bar.value = Math.min(Number(value) || 0, top);
  }
  return bar;
}

// --- notices ---

const INFO_ICONS = {info: 'info', warning: 'warning', error: 'error', success: 'checkCircle'};

export function infoBar(kind, ...content) {
  const iconName = Object.prototype.hasOwnProperty.call(INFO_ICONS, kind) ? INFO_ICONS[kind] : 'info';
  return h(
    'div',
    {class: ['infobar', `infobar-${kind}`], role: kind === 'error' || kind === 'warning' ? 'alert' : 'note'},
    icon(iconName, 16, 'infobar-icon'),
    h('div', {class: 'infobar-body'}, content),
  );
}

let toastHost = null;

// Puts the notices above everything drawn, the open dialogs included: a modal dialog stands in
// the page's top layer, over anything a stacking order can raise, and leaves the rest of the page
// inert (unread by screen readers). So the host goes into the dialog on top (a message its
// buttons raised is read with it) and, where the engine has popovers, joins the top layer after
// that dialog; without a dialog it stays at the end of the body. Called whenever a notice comes
// and whenever a dialog opens or closes. `leaving`: a dialog about to close.
function placeToasts(leaving = null) {
  if (!toastHost) return;
  const open = Array.from(document.querySelectorAll('dialog[open]')).filter((d) => d !== leaving && d.matches(':modal'));
  const holder = open.length > 0 ? open[open.length - 1] : document.body;
  const popover = typeof toastHost.showPopover === 'function';
  const shown = popover && toastHost.matches(':popover-open');
  if (toastHost.parentNode === holder && holder.lastElementChild === toastHost && (!popover || shown)) return;
  // Shown again, it is drawn over what opened since.
  if (shown) toastHost.hidePopover();
  holder.appendChild(toastHost);
  if (popover) toastHost.showPopover();
}

// The notices' distance from the window's edges, and from what stands above them.
const EDGE = 16;
const TOAST_GAP = 8;
let toastRoomFrame = 0;
let toastRoom = -1;

// While notices show, the page makes room for them at the foot of the window (the style sheet's
// `--toasts-room`): the screen ends above them and a dialog is centred in what is left, so that a
// message never lies on a screen's buttons or on a dialog's question or buttons. The host is
// measured when its notices come and go; the room changes in the next frame, and it sets the
// size of neither the host nor anything the host's size depends on, so nothing loops.
function watchToastRoom(host) {
  if (typeof ResizeObserver !== 'function') return;
  new ResizeObserver((entries) => {
    const box = entries[entries.length - 1].borderBoxSize;
    const height = box && box[0] ? box[0].blockSize : entries[entries.length - 1].contentRect.height;
    const room = roomFor(host, height);
    if (toastRoomFrame) cancelAnimationFrame(toastRoomFrame);
    toastRoomFrame = requestAnimationFrame(() => {
      toastRoomFrame = 0;
      setToastRoom(room);
    });
  }).observe(host);
}

function roomFor(host, height) {
  return host.childElementCount > 0 && height > 0 ? Math.ceil(height) + EDGE + TOAST_GAP : 0;
}

function setToastRoom(room) {
  if (room === toastRoom) return;
  toastRoom = room;
  document.documentElement.style.setProperty('--toasts-room', `${room}px`);
}

// The room, at once, as a notice comes or goes (outside the observer, so that no frame shows a
// notice over what it makes room for).
function fitToastRoom() {
  if (toastHost) setToastRoom(roomFor(toastHost, toastHost.getBoundingClientRect().height));
}

// A passing notice at the lower right for `ms` milliseconds.
export function toast(message, kind = 'info', ms = 4200) {
  if (!toastHost) {
    toastHost = h('div', {class: 'toasts', role: 'status', 'aria-live': 'polite', attrs: {popover: 'manual'}});
    watchToastRoom(toastHost);
  }
  placeToasts();
  const iconName = kind === 'error' ? 'error' : kind === 'success' ? 'checkCircle' : 'info';
  const note = h('div', {class: ['toast', `toast-${kind}`]}, icon(iconName, 16), h('span', {text: message}));
  toastHost.appendChild(note);
  fitToastRoom();
  setTimeout(() => {
    note.classList.add('is-leaving');
    setTimeout(() => {
      note.remove();
      fitToastRoom();
    }, 250);
  }, ms);
  return note;
}

// Scrolls the first warning inside `container` into the window, as little as needed: a warning
// that appears with a destructive choice must be seen when the choice is made.
export function revealWarning(container) {
  const warning = container ? container.querySelector('.text-warning') : null;
  if (warning) warning.scrollIntoView({block: 'nearest'});
}

// The error toast of a failed command.
export function toastError(e) {
  return toast(errorText(e), 'error', 6000);
}

// --- dialogs ---

// Opens a modal dialog and returns its handle {el, body, footer, close(value), result}.
export function openDialog(opts = {}) {
  const titleId = nextId('dlg');
  const body = h('div', {class: 'dialog-body'}, opts.content);
  const footer = h('div', {class: 'dialog-footer'});
  const buttons = opts.buttons || [];
  const el = h(
    'dialog',
    {
      class: ['dialog', `dialog-${opts.size || 'md'}`, opts.cls],
      'aria-labelledby': opts.labelledBy || titleId,
    },
    opts.title ? h('h2', {class: 'dialog-title', id: titleId, text: opts.title}) : null,
    body,
    buttons.length > 0 ? footer : null,
  );

  let closed = false;
  let resolveResult;
  const result = new Promise((resolve) => {
    resolveResult = resolve;
  });
  const opener = document.activeElement;
  const openerPlace = controlsLike(opener).indexOf(opener);
  const close = (value) => {
    if (closed) return;
    closed = true;
    placeToasts(el);
    if (el.open) el.close();
    el.remove();
    if (opts.onClose) {
      try {
        opts.onClose(value);
      } catch (e) {
        console.error('dialog close handler failed:', e);
      }
    }
    resolveResult(value);
    // The screen behind may draw itself anew as the dialog closes, now or in its next frame.
    giveFocusBack(opener, openerPlace);
    requestAnimationFrame(() => giveFocusBack(opener, openerPlace));
  };

  for (const spec of buttons) {
    const b = button(spec.label, {variant: spec.variant || 'default', disabled: spec.disabled, iconName: spec.icon});
    b.addEventListener('click', async () => {
      if (spec.onClick) {
        let outcome;
        try {
          outcome = await spec.onClick(b);
        } catch (e) {
          console.error('dialog button failed:', e);
          return;
        }
        if (outcome === false) return;
      }
      close(spec.value);
    });
    if (spec.ref) spec.ref(b);
    footer.appendChild(b);
  }

  el.addEventListener('cancel', (e) => {
    e.preventDefault();
    if (opts.dismissible !== false) close(undefined);
  });

  document.body.appendChild(el);
  el.showModal();
  placeToasts();

  if (!el.querySelector('[autofocus]')) {
    const enabled = Array.from(footer.querySelectorAll('button')).filter((b) => !b.disabled);
    const accent = enabled.find((b) => b.classList.contains('btn-accent'));
    const danger = footer.querySelector('.btn-danger');
    const first = accent || (danger ? footer.lastElementChild : enabled[0]);
    if (first) first.focus();
  }
  return {el, body, footer, close, result};
}

// Puts the focus back on the control that opened a dialog, once the dialog has closed and
// nothing else took it: that control, or the one the screen drew in its place (same kind, same
// classes, same words, else same place among them).
function giveFocusBack(opener, place) {
  const now = document.activeElement;
  if (now && now !== document.body && now !== document.documentElement) return;
  if (!opener || !opener.tagName || opener === document.body || opener === document.documentElement) return;
  let target = opener.isConnected ? opener : null;
  if (!target) {
    const like = controlsLike(opener);
    const label = opener.getAttribute('aria-label');
    const same = (c) => c.textContent === opener.textContent && (!label || c.getAttribute('aria-label') === label);
    target = like.find(same) || (place >= 0 ? like[place] : undefined);
  }
  if (target && !target.disabled && target.getClientRects().length > 0) target.focus({preventScroll: true});
}

// The elements of the page of the same kind and classes as `el`.
function controlsLike(el) {
  if (!el || !el.tagName || el === document.body || el === document.documentElement) return [];
  const classes = Array.from(el.classList, (c) => `.${CSS.escape(c)}`).join('');
  return Array.from(document.querySelectorAll(`${el.tagName.toLowerCase()}${classes}`));
}

// A yes-or-no question; resolves true only when the confirm button closed it. A destructive one
// starts with the focus on its cancel button.
export function confirmDialog(opts = {}) {
  const dialog = openDialog({
    title: opts.title,
    size: 'sm',
    content: h('p', {class: 'dialog-message', text: opts.message}),
    buttons: [
      {label: opts.confirmLabel, variant: opts.destructive ? 'danger' : 'accent', value: true},
      {label: opts.cancelLabel || t('common.cancel'), value: false},
    ],
  });
  return dialog.result.then((value) => value === true);
}

// --- thumbnails ---

// A queue of thumbnail fetches for one list: at most `concurrency` in flight, each key fetched
// once (answers cached, empty ones included), "busy" answers asked again every `retryMs` while
// someone waits. While `options.active()` says false (the list is off screen, for instance while
// a copy of its files runs) no new fetch starts: decoding pictures nobody sees would compete with
// the work the user is waiting for. `resume()` goes on once it says true again. `keepOnly(keys)`
// lets go of the pictures of every row but those in view: a read through a phone of thousands of
// photos would otherwise keep every picture's text in the page; a row drawn again asks once
// more (the backend answers from its own cache). What each key answered still counts in
// `stats()`.
export function thumbLoader(fetcher, options = {}) {
  const concurrency = options.concurrency || 3;
  const retryMs = options.retryMs || 1500;
  const active = options.active || (() => true);
  const cache = new Map();
  // Whether each key answered with a picture, kept when its picture is released.
  const answered = new Map();
  const waiters = new Map();
  let queue = [];
  let inFlight = 0;
  let stopped = false;

  // How many keys answered with a picture and without one, kept as answers come: a read through
  // thousands of rows asks for the status after every answer.
  const counts = {ok: 0, miss: 0};

  function finish(key, url) {
    cache.set(key, url);
    if (answered.has(key)) counts[answered.get(key) ? 'ok' : 'miss'] -= 1;
    answered.set(key, !!url);
    counts[url ? 'ok' : 'miss'] += 1;
    const set = waiters.get(key);
    waiters.delete(key);
    if (!set) return;
    for (const cb of set) {
      try {
        cb(url);
      } catch (e) {
        console.error('thumbnail callback failed:', e);
      }
    }
  }

  function pump() {
    while (!stopped && inFlight < concurrency && queue.length > 0 && active()) {
      const key = queue.shift();
      inFlight += 1;
      let fetched;
      try {
        fetched = Promise.resolve(fetcher(key));
      } catch (e) {
        fetched = Promise.reject(e);
      }
      fetched.then(
        (url) => {
          finish(key, url ? url : null);
          inFlight -= 1;
          pump();
        },
        (e) => {
          if (e && e.code === 'busy') {
            setTimeout(() => {
              if (!stopped && waiters.has(key) && !queue.includes(key)) {
                queue.push(key);
                pump();
              }
            }, retryMs);
          } else {
            finish(key, null);
          }
          inFlight -= 1;
          pump();
        },
      );
    }
  }

  return {
    request(key, cb) {
      if (cache.has(key)) {
        const url = cache.get(key);
        queueMicrotask(() => cb(url));
        return;
      }
      let set = waiters.get(key);
      if (!set) {
        set = new Set();
        waiters.set(key, set);
        queue.push(key);
      }
      set.add(cb);
      pump();
    },
    forget(keys) {
      for (const key of keys) waiters.delete(key);
      queue = queue.filter((key) => waiters.has(key));
    },
    has(key) {
      return cache.has(key);
    },
    get(key) {
      return cache.get(key);
    },
    // `keys` is a Set; answers that came after their row left the view are let go too.
    keepOnly(keys) {
      for (const key of cache.keys()) if (!keys.has(key)) cache.delete(key);
    },
    resume() {
      pump();
    },
    stats() {
      return {...counts};
    },
    stop() {
      stopped = true;
    },
  };
}

// A thumbnail box holding a placeholder until its picture arrives.
export function thumbBox(placeholderIcon, size = 'sm') {
  return h('span', {class: ['thumb', `thumb-${size}`]}, placeholderIcon);
}

// The picture of a base64 "data:" URL as an object URL of its bytes, or null when `url` is not
// one. The web view keys what it keeps of a loaded image on its URL, and a picture's data URL is
// a text of ten kilobytes and more, held with the picture long after its row left the view; an
// object URL is a short name whose bytes are gone once it is revoked (the image keeps what it
// has decoded).
function objectUrlOf(url) {
  const m = /^data:([^;,]*);base64,/.exec(url);
  if (!m || typeof URL.createObjectURL !== 'function') return null;
  const bytes = base64Bytes(url.slice(m[0].length));
  return bytes ? URL.createObjectURL(new Blob([bytes], {type: m[1]})) : null;
}

// The bytes of a Base64 text, or null when it is not one. Decoded by the engine where it can,
// without a text of the bytes and a copy of it character by character for every picture.
function base64Bytes(text) {
  try {
    if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
    const raw = atob(text);
    const bytes = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i += 1) bytes[i] = raw.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

// Lets go of an image's object URL (the image keeps what it has drawn).
function revokeSrc(img) {
  const src = img.getAttribute('src');
  if (src && src.startsWith('blob:')) URL.revokeObjectURL(src);
}

export function setThumb(box, url) {
  if (!url) {
    box.classList.add('is-miss');
    return;
  }
  // A picture the web view cannot decode gives back what the box showed (the file kind's
  // icon), never a broken image.
  const before = [...box.childNodes];
  const img = h('img', {alt: '', attrs: {draggable: 'false'}});
  // Decoded off the page's thread: a screen of new pictures does not hold up the scroll.
  img.decoding = 'async';
  img.src = objectUrlOf(url) || url;
  img.addEventListener('load', () => revokeSrc(img), {once: true});
  img.addEventListener(
    'error',
    () => {
      revokeSrc(img);
      if (img.parentNode !== box) return;
      replace(box, ...before);
      box.classList.add('is-miss');
    },
    {once: true},
  );
  replace(box, img);
}

// Lets go of the picture a box shows, as soon as the box leaves the document: the web view
// keeps an image element's decoded picture until the element is collected, which after a long
// scroll is thousands of pictures later.
export function dropThumb(box) {
  const img = box && box.querySelector('img');
  if (img) dropImage(img);
}

// Lets go of the picture of an image taken out of its box.
export function dropImage(img) {
  revokeSrc(img);
  img.removeAttribute('src');
  img.remove();
}

// --- the virtual table ---

const OVERSCAN = 6;
// What a click on a row leaves to the control it landed on.
const INTERACTIVE = 'button, input, select, a';

function inside(target, selector, stop) {
  const el = target instanceof Element ? target.closest(selector) : null;
  return !!el && stop.contains(el);
}

// A table that keeps in the document only the rows in view (plus a few above and below), with
// spacer rows for the rest; every row has the same height, so positions are computed, never
// measured. Its element is `el`. The rows are an array, or any source with `length`, `at(i)` and
// `slice(a, b)` whose rows may not be there yet (`at` gives undefined): such a row is drawn empty
// until the source has it and draws the table again.
//
// Each row's cells come from `renderRow(item, i, tr)`, built anew whenever the row is drawn. A
// long list passes `rowCells` instead, {make(): parts with the row's `cells`, fill(parts, item,
// i)}: its rows are then a pool of elements made once, which `fill` gives another row's content
// in place as the view moves (`item` is undefined for a row not there yet). Reading through a
// list of thousands, rows built for every step of the scroll made the web view's memory grow by
// hundreds of megabytes.
export class VirtualTable {
  constructor(opts) {
    this.opts = opts;
    this.columns = opts.columns;
    this.rowHeight = opts.rowHeight || 44;
    this.items = [];
    this.focusIndex = -1;
    this.sort = opts.sort || null;
    this.frame = 0;
    // The pool's rows in the document, in order ({tr, parts, index, key}), and those out of it.
    this.rows = [];
    this.spare = [];

    this.headRow = h('tr');
    this.thead = h('thead', null, this.headRow);
    this.topPad = this.pad();
    this.bottomPad = this.pad();
    this.tbody = h('tbody', null, this.topPad, this.bottomPad);
    this.table = h(
      'table',
      {class: 'vtable', 'aria-rowcount': '0'},
      opts.caption ? h('caption', {class: 'sr-only', text: opts.caption}) : null,
      this.thead,
      this.tbody,
    );
    this.empty = h('div', {class: 'vtable-empty', hidden: true});
    this.el = h('div', {class: ['vtable-scroll', opts.cls], tabIndex: -1}, this.table, this.empty);

    this.setEmpty(opts.emptyContent);
    this.drawHeader();
    this.el.addEventListener('scroll', () => this.schedule());
    this.el.addEventListener('keydown', (e) => this.onKey(e));
    // One listener of each kind for all rows: a row holds no closure of its own.
    this.tbody.addEventListener('click', (e) => {
      const tr = this.rowOf(e.target);
      if (tr && !inside(e.target, INTERACTIVE, tr)) this.mark(Number(tr.dataset.index));
    });
    this.tbody.addEventListener('dblclick', (e) => {
      const tr = this.rowOf(e.target);
      if (!tr || inside(e.target, INTERACTIVE, tr)) return;
      const i = Number(tr.dataset.index);
      const item = this.items.at(i);
      if (item !== undefined && this.opts.onRowActivate) this.opts.onRowActivate(item, i);
    });
    this.tbody.addEventListener('focusin', (e) => {
      if (e.target !== this.rowOf(e.target)) return;
      const i = Number(e.target.dataset.index);
      if (this.focusIndex !== i) this.mark(i);
    });
    this.observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => this.schedule()) : null;
    if (this.observer) this.observer.observe(this.el);
  }

  // The row of the table that `target` lies in, or null.
  rowOf(target) {
    const tr = target instanceof Element ? target.closest('tr.vt-row') : null;
    return tr && tr.parentNode === this.tbody ? tr : null;
  }

  drawHeader() {
    const cells = this.columns.map((col) => {
      const th = h('th', {class: col.cls, scope: 'col'});
      if (col.sortable) {
        const active = this.sort && this.sort.key === col.key;
        th.setAttribute('aria-sort', active ? (this.sort.dir === 'asc' ? 'ascending' : 'descending') : 'none');
        th.appendChild(
          h(
            'button',
            {type: 'button', class: 'th-sort', on: {click: () => this.opts.onSort && this.opts.onSort(col.key)}},
            h('span', {text: col.label || ''}),
            active ? icon('chevronDown', 12, this.sort.dir === 'asc' ? 'sort-asc' : 'sort-desc') : null,
          ),
        );
      } else if (col.labelEl) {
        th.appendChild(col.labelEl);
      } else if (col.label) {
        th.textContent = col.label;
      } else {
        th.appendChild(h('span', {class: 'sr-only', text: col.ariaLabel || ''}));
      }
      return th;
    });
    replace(this.headRow, cells);
  }

  setItems(items, options = {}) {
    const keepScroll = options.keepScroll !== false;
    this.items = items;
    this.table.setAttribute('aria-rowcount', String(items.length + 1));
    if (!keepScroll) this.el.scrollTop = 0;
    if (this.focusIndex >= items.length) this.focusIndex = items.length - 1;
    this.updateEmpty();
    this.render(false);
  }

  setSort(sort) {
    this.sort = sort;
    this.drawHeader();
  }

  setEmpty(content) {
    replace(this.empty, content);
    this.updateEmpty();
  }

  updateEmpty() {
    const none = this.items.length === 0;
    this.table.classList.toggle('is-empty', none);
    this.empty.hidden = !(none && this.empty.childNodes.length > 0);
  }

  schedule() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.render(false);
    });
  }

  headHeight() {
    return this.thead.offsetHeight || 32;
  }

  // Draws the rows in view. Unless `force`d, rows already drawn for the same place and the same
  // keys (`opts.rowKey`) are left as they are: a list that is told of new rows several times a
  // second while the ones in view stay would otherwise build them all again each time, and the
  // web view holds on to much of what it built.
  render(force = true) {
    const total = this.items.length;
    const rh = this.rowHeight;
    const headH = this.headHeight();
    const viewH = this.el.clientHeight || 400;
    // A list that just shrank (a filter picked while scrolled down) still has the old scroll
    // position until the box is laid out again: the rows drawn are those of the last place the
    // shorter list can scroll to, and the scroll that the box then reports draws them again.
    const top = Math.min(Math.max(0, this.el.scrollTop - headH), Math.max(0, total * rh - viewH));
    const start = Math.max(0, Math.floor(top / rh) - OVERSCAN);
    const end = Math.min(total, Math.ceil((top + viewH) / rh) + OVERSCAN);
    // The rows drawn ({start, end}, the overscan included), read by `rowKey` and the screen, and
    // of them the rows in view (any part of them below the header).
    this.window = {start, end};
    const scrolled = Math.max(0, this.el.scrollTop);
    const first = Math.min(total, Math.max(start, Math.floor(scrolled / rh)));
    this.view = {start: first, end: Math.max(first, Math.min(end, Math.ceil((scrolled + viewH - headH) / rh)))};
    const keys = [];
    if (this.opts.rowKey) {
      for (let i = start; i < end; i += 1) {
        const item = this.items.at(i);
        keys.push(item === undefined ? '' : this.opts.rowKey(item, i));
      }
    }
    const drawn = this.drawn;
    this.drawn = this.opts.rowKey ? {start, end, total, keys} : null;
    if (
      !force &&
      drawn &&
      drawn.start === start &&
      drawn.end === end &&
      drawn.total === total &&
      drawn.keys.every((key, i) => key === keys[i])
    ) {
      // Still told: work that waited for the rows to be on screen goes on.
      if (this.opts.onRowsRendered) this.opts.onRowsRendered(this.items.slice(start, end));
      return;
    }

    const active = document.activeElement;
    let focusCol = -1;
    const hadFocus = !!active && this.tbody.contains(active);
    // The row whose control has the focus (a button reached by Tab may lie in another row than
    // the marked one): the focus stays with what that row shows.
    let focusAt = this.focusIndex;
    if (hadFocus) {
      const cell = active.closest('td');
      if (cell && this.tbody.contains(cell)) focusCol = cell.cellIndex;
      const tr = this.rowOf(active);
      if (tr) focusAt = Number(tr.dataset.index);
    }

    this.topPad.firstChild.style.height = `${start * rh}px`;
    this.bottomPad.firstChild.style.height = `${Math.max(0, total - end) * rh}px`;
    if (this.opts.rowCells) {
      this.fillPool(start, end, this.opts.rowKey ? keys : null, force);
    } else {
      const rows = [];
      for (let i = start; i < end; i += 1) rows.push(this.row(i));
      this.tbody.replaceChildren(this.topPad, ...rows, this.bottomPad);
    }

    if (hadFocus && focusAt >= start && focusAt < end) {
      const row = this.rowElement(focusAt);
      let target = row;
      if (row && focusCol >= 0 && row.cells[focusCol]) {
        target = row.cells[focusCol].querySelector('button, input') || row;
      }
      if (target && target !== document.activeElement) target.focus({preventScroll: true});
    } else if (hadFocus && this.tbody.contains(document.activeElement)) {
      // The focused row of the pool now shows another file: the focus goes to the list itself,
      // whose keys still move the mark.
      this.el.focus({preventScroll: true});
    }
    if (this.opts.onRowsRendered) this.opts.onRowsRendered(this.items.slice(start, end));
  }

  // Shows rows `start` to `end` with the pool's elements, which stay in the document in their
  // order: the first shows row `start`, the next the row after it, and so on; a row is filled
  // again when it shows another row than before, when its key changed, or when forced. A row
  // element taken out of the document and put back as the view moves leaves memory behind in
  // the web view each time, which a read through a list of thousands adds up to a hundred
  // megabytes.
  fillPool(start, end, keys, force) {
    const count = end - start;
    while (this.rows.length < count) {
      const row = this.spare.pop() || this.poolRow();
      this.bottomPad.before(row.tr);
      this.rows.push(row);
    }
    while (this.rows.length > count) {
      const row = this.rows.pop();
      row.tr.remove();
      this.spare.push(row);
    }
    this.rows.forEach((row, k) => {
      const key = keys ? keys[k] : null;
      if (force || key === null || row.index !== start + k || row.key !== key) this.fillRow(row, start + k, key);
    });
  }

  poolRow() {
    const tr = this.rowElementFor(-1);
    const parts = this.opts.rowCells.make();
    this.appendCells(tr, parts.cells);
    return {tr, parts, index: -1, key: null};
  }

  fillRow(row, i, key) {
    this.placeRow(row.tr, i);
    row.index = i;
    row.key = key;
    this.opts.rowCells.fill(row.parts, this.items.at(i), i);
  }

  // A row element, empty, for row `i`.
  rowElementFor(i) {
    const tr = h('tr', {class: 'vt-row'});
    tr.style.height = `${this.rowHeight}px`;
    if (i >= 0) this.placeRow(tr, i);
    return tr;
  }

  // What says which row `tr` shows: its place, its index, and whether it holds the focus mark.
  placeRow(tr, i) {
    const focused = i === this.focusIndex;
    tr.classList.toggle('is-focused', focused);
    tr.tabIndex = focused ? 0 : -1;
    tr.setAttribute('aria-rowindex', String(i + 2));
    tr.setAttribute('data-index', String(i));
  }

  appendCells(tr, cells) {
    cells.forEach((cell, c) => {
      if (cell instanceof HTMLTableCellElement) tr.appendChild(cell);
      else tr.appendChild(h('td', {class: this.columns[c] ? this.columns[c].cls : null}, cell));
    });
  }

  pad() {
    return h('tr', {class: 'vt-pad', 'aria-hidden': 'true'}, h('td', {colSpan: this.columns.length}));
  }

  row(i) {
    const item = this.items.at(i);
    const tr = this.rowElementFor(i);
    this.appendCells(tr, item === undefined ? this.columns.map(() => null) : this.opts.renderRow(item, i, tr) || []);
    return tr;
  }

  // Moves the focus mark without scrolling or redrawing the whole body.
  mark(i) {
    if (this.focusIndex === i) return;
    const old = this.rowElement(this.focusIndex);
    if (old) {
      old.classList.remove('is-focused');
      old.tabIndex = -1;
    }
    this.focusIndex = i;
    const row = this.rowElement(i);
    if (row) {
      row.classList.add('is-focused');
      row.tabIndex = 0;
    }
  }

  rowElement(i) {
    if (i < 0) return null;
    return this.tbody.querySelector(`tr.vt-row[data-index="${i}"]`);
  }

  setFocus(i, scroll = true) {
    if (i < 0 || i >= this.items.length) return;
    this.focusIndex = i;
    if (scroll) this.scrollToIndex(i);
    this.render();
    const row = this.rowElement(i);
    if (row && !row.contains(document.activeElement)) row.focus({preventScroll: true});
  }

  scrollToIndex(i) {
    const y = i * this.rowHeight;
    const visible = this.el.clientHeight - this.headHeight();
    if (y < this.el.scrollTop) this.el.scrollTop = y;
    else if (y + this.rowHeight > this.el.scrollTop + visible) this.el.scrollTop = y + this.rowHeight - visible;
  }

  onKey(e) {
    const target = e.target;
    if (target instanceof HTMLSelectElement) return;
    if (target instanceof HTMLInputElement && target.type !== 'checkbox' && target.type !== 'radio') return;
    if (target instanceof HTMLTextAreaElement) return;
    const n = this.items.length;
    if (n === 0) return;
    const i = this.focusIndex >= 0 ? this.focusIndex : 0;
    const page = Math.max(1, Math.floor((this.el.clientHeight - 40) / this.rowHeight) - 1);
    let next = null;
    switch (e.key) {
      case 'ArrowDown':
        next = this.focusIndex < 0 ? 0 : Math.min(n - 1, i + 1);
        break;
      case 'ArrowUp':
        next = Math.max(0, i - 1);
        break;
      case 'PageDown':
        next = Math.min(n - 1, i + page);
        break;
      case 'PageUp':
        next = Math.max(0, i - page);
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = n - 1;
        break;
      case ' ':
      case 'Enter':
        if (target instanceof HTMLButtonElement || target instanceof HTMLInputElement) return;
        if (this.focusIndex < 0) return;
        e.preventDefault();
        const item = this.items.at(this.focusIndex);
        if (item !== undefined && this.opts.onRowKey) this.opts.onRowKey(e.key, item, this.focusIndex);
        return;
      default:
        return;
    }
    e.preventDefault();
    this.setFocus(next, true);
  }

  destroy() {
    if (this.observer) this.observer.disconnect();
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
  }
}

// --- other ---

// Puts `text` on the clipboard; resolves true on success, false when even the fallback failed.
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = h('textarea', {class: 'sr-only', value: text, attrs: {readonly: true}});
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand('copy');
    } catch {
      ok = false;
    }
    area.remove();
    return ok;
  }
}

// Resolves once `ms` milliseconds have passed since `started` (a time from Date.now()).
export async function atLeast(started, ms) {
  const left = ms - (Date.now() - started);
  if (left > 0) await sleep(left);
}
