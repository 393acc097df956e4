// The lowest layer of the page: the element factory (`h`, `append`, `clear`, `replace`,
// `replaceKeeping`, `update`), the built-in outline icons, the formatting of sizes, dates and
// durations, the two path helpers, a delay, a debouncer and the page-wide id source.
//
// The content security policy admits styles and scripts only from the interface's own files,
// so no element ever gets a `style` attribute, inline script or handler attribute: handlers are
// event listeners, run-time sizes go through the style object, and markup is written in one
// place only, the constant icon drawings below. Text from the backend, a file or the user is
// always set as text.

import {locale, t} from './i18n.js';
import {fitNameIn, watchName} from './name-fit.js';
import {nameLayout} from './name-layout.js';

export {nameCutAt, nameLayout, namesBeside, namesInView} from './name-layout.js';

// --- element making ---

// Creates a `tag` element, applies `props` in key order, then appends `children`.
// A class attribute from a name or a list of names, where the list leaves out empty entries.
function classText(value) {
  return Array.isArray(value)
    ? value.filter((c) => c !== undefined && c !== null && c !== false && c !== '').join(' ')
    : value;
}

export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  if (props) {
    for (const key of Object.keys(props)) {
      const value = props[key];
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') {
        el.setAttribute('class', classText(value));
      } else if (key === 'text') {
        el.textContent = value;
      } else if (key === 'html') {
        el.innerHTML = value;
      } else if (key === 'on') {
        for (const name of Object.keys(value)) el.addEventListener(name, value[name]);
      } else if (key === 'attrs') {
        for (const name of Object.keys(value)) {
          const v = value[name];
          if (v === undefined || v === null || v === false) continue;
          el.setAttribute(name, v === true ? '' : String(v));
        }
      } else if (key.startsWith('aria-') || key.startsWith('data-') || key === 'role' || key === 'for') {
        el.setAttribute(key, value === true ? 'true' : String(value));
      } else {
        el[key] = value;
      }
    }
  }
  append(el, children);
  return el;
}

function appendOne(el, child) {
  if (child === undefined || child === null || child === true || child === false) return;
  if (Array.isArray(child)) {
    for (const c of child) appendOne(el, c);
  } else if (child instanceof Node) {
    el.appendChild(child);
  } else {
    el.appendChild(document.createTextNode(String(child)));
  }
}

// Appends `children` (nested lists flattened; null, absent, true and false skipped; anything that
// is not a node as a text node). Returns `el`.
export function append(el, children) {
  appendOne(el, children);
  return el;
}

// Removes every child of `el`. Returns `el`.
export function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

// Empties `el` and appends `children`. Returns `el`.
export function replace(el, ...children) {
  clear(el);
  return append(el, children);
}

function collect(child, out) {
  if (child === undefined || child === null || child === true || child === false) return out;
  if (Array.isArray(child)) {
    for (const c of child) collect(c, out);
  } else {
    out.push(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return out;
}

// Sets on an element kept from an earlier drawing what `h` would set on a new one: the class,
// `text`, the title, role and aria-/data- attributes (removed when null, undefined or false),
// and other properties. Only what changed is touched. Returns `el`.
export function update(el, props) {
  for (const key of Object.keys(props)) {
    const value = props[key];
    if (key === 'class') {
      const cls = classText(value || '');
      if (el.getAttribute('class') !== cls) el.setAttribute('class', cls);
    } else if (key === 'text') {
      setText(el, value === undefined || value === null ? '' : String(value));
    } else if (key.startsWith('aria-') || key.startsWith('data-') || key === 'role' || key === 'title') {
      if (value === undefined || value === null || value === false) {
        el.removeAttribute(key);
      } else {
        const v = value === true ? 'true' : String(value);
        if (el.getAttribute(key) !== v) el.setAttribute(key, v);
      }
    } else if (el[key] !== value) {
      el[key] = value;
    }
  }
  return el;
}

// As `replace`, but a child that is already there and keeps its order is left in place rather
// than taken out and put back: the web view drops a click whose element, or an ancestor of it,
// left the page between the press and the release, so a button in a part of the page that
// repaints while it is being clicked must never leave it. Returns `el`.
export function replaceKeeping(el, ...children) {
  const next = collect(children, []);
  const kept = new Set(next);
  for (const child of Array.from(el.childNodes)) if (!kept.has(child)) el.removeChild(child);
  let at = el.firstChild;
  for (const node of next) {
    if (node === at) at = at.nextSibling;
    else el.insertBefore(node, at);
  }
  return el;
}

// --- icons ---

// Outline drawings on a 24-unit grid, stroked in the current text colour.
const ICONS = {
  phone: '<rect x="7" y="2.5" width="10" height="19" rx="2.2"/><path d="M10.5 18.5h3"/>',
  phoneLive:
    '<rect x="4" y="2.5" width="10" height="19" rx="2.2"/><path d="M7.5 18.5h3"/>' +
    '<path d="M17 9a4 4 0 0 1 0 6"/><path d="M19.5 6.5a7.5 7.5 0 0 1 0 11"/>',
  folder: '<path d="M3 7a2 2 0 0 1 2-2h4l2 2.5h8a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
  drive:
    '<path d="M3 14.5 6 8h12l3 6.5"/><rect x="3" y="14.5" width="18" height="5" rx="1.5"/>' +
    '<circle cx="17" cy="17" r=".6"/>',
  disk: '<rect x="3" y="8" width="18" height="8" rx="2"/><circle cx="16.5" cy="12" r=".6"/><path d="M6.5 12h5"/>',
  sd: '<path d="M8 3h9a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6z"/><path d="M9 6v3M12 6v3M15 6v3"/>',
  gear:
    '<circle cx="12" cy="12" r="3"/><path d="M12 2.8v2.4M12 18.8v2.4M2.8 12h2.4M18.8 12h2.4' +
    'M5.5 5.5l1.7 1.7M16.8 16.8l1.7 1.7M5.5 18.5l1.7-1.7M16.8 7.2l1.7-1.7"/>' +
    '<circle cx="12" cy="12" r="6.5"/>',
  rename: '<path d="M15.5 4.5l4 4L9 19H5v-4z"/><path d="M13.5 6.5l4 4"/>',
  arrowRight: '<path d="M4 12h15"/><path d="M13 6l6 6-6 6"/>',
  arrowLeft: '<path d="M20 12H5"/><path d="M11 6l-6 6 6 6"/>',
  chevronRight: '<path d="M9 5l7 7-7 7"/>',
  chevronDown: '<path d="M5 9l7 7 7-7"/>',
  eye: '<path d="M2.5 12s3.5-6.5 9.5-6.5S21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z"/><circle cx="12" cy="12" r="3"/>',
  eyeOff:
    '<path d="M2.5 12s3.5-6.5 9.5-6.5S21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12z"/>' +
    '<circle cx="12" cy="12" r="3"/><path d="M4 4l16 16"/>',
  warning: '<path d="M12 3.5 2.5 20h19z"/><path d="M12 10v4.5"/><circle cx="12" cy="17" r=".6"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v5.5"/><circle cx="12" cy="7.8" r=".6"/>',
  check: '<path d="M4.5 12.5l5 5 10-11"/>',
  checkCircle: '<circle cx="12" cy="12" r="9"/><path d="M8 12.5l3 3 5.5-6"/>',
  refresh: '<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3"/><path d="M19.5 4v4.5H15"/>',
  lock: '<rect x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3"/>',
  unlock: '<rect x="5" y="10.5" width="14" height="10" rx="2"/><path d="M8 10.5V7.5a4 4 0 0 1 7.7-1.5"/>',
  cable: '<path d="M9 3v4M15 3v4"/><path d="M7 7h10v4a5 5 0 0 1-10 0z"/><path d="M12 16v5"/>',
  cableOff:
    '<path d="M9 3v4M15 3v4"/><path d="M7 7h10v4a5 5 0 0 1-10 0z"/><path d="M12 16v5"/>' +
    '<path d="M3.5 3.5l17 17"/>',
  shield: '<path d="M12 3 4.5 6v5.5c0 4.5 3.2 8 7.5 9.5 4.3-1.5 7.5-5 7.5-9.5V6z"/><path d="M8.5 12l2.5 2.5 4.5-5"/>',
  usbMode: '<path d="M8 20V5M4.5 8.5 8 5l3.5 3.5"/><path d="M16 4v15M12.5 15.5 16 19l3.5-3.5"/>',
  swap:
    '<path d="M18.5 9A7 7 0 0 0 6 7.5"/><path d="M6 3.5v4h4"/>' +
    '<path d="M5.5 15A7 7 0 0 0 18 16.5"/><path d="M18 20.5v-4h-4"/>',
  livePhoto: '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/><path d="M12 10v7M9 14l3 3 3-3"/>',
  hash: '<path d="M9.5 4 8 20M16 4l-1.5 16M4.5 9h16M3.5 15h16"/>',
  calendarX:
    '<rect x="3.5" y="5" width="17" height="15" rx="2"/><path d="M3.5 9.5h17M8 3v4M16 3v4"/>' +
    '<path d="M9.5 12.5l5 5M14.5 12.5l-5 5"/>',
  filter: '<path d="M3.5 5h17l-6.5 7.5V19l-4 2v-8.5z"/>',
  doc: '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/>',
  docText: '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/><path d="M9 12h6M9 16h6"/>',
  copy: '<rect x="8.5" y="8.5" width="12" height="12" rx="2"/><path d="M15.5 8.5V5.5a2 2 0 0 0-2-2h-8a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h3"/>',
  trash: '<path d="M4 6.5h16M9.5 6.5V4h5v2.5"/><path d="M6 6.5l1 14h10l1-14"/><path d="M10 10.5v6M14 10.5v6"/>',
  undo: '<path d="M9 5 4.5 9.5 9 14"/><path d="M4.5 9.5H14a5.5 5.5 0 0 1 0 11h-3"/>',
  photo:
    '<rect x="3" y="4.5" width="18" height="15" rx="2"/><circle cx="15.5" cy="9" r="1.8"/>' +
    '<path d="M3 17l5.5-5.5 4.5 4.5 2.5-2.5 5.5 5"/>',
  video: '<rect x="2.5" y="6" width="13" height="12" rx="2"/><path d="M15.5 10.5l6-3.5v10l-6-3.5"/>',
  audio:
    '<path d="M9 18V6l11-2.5V15.5"/><circle cx="6.5" cy="18" r="2.5"/><circle cx="17.5" cy="15.5" r="2.5"/>' +
    '<path d="M9 9.5l11-2.5"/>',
  box: '<path d="M12 2.5 20.5 7v10L12 21.5 3.5 17V7z"/><path d="M3.5 7 12 11.5 20.5 7M12 11.5v10"/>',
  close: '<path d="M6 6l12 12M18 6 6 18"/>',
  clock: '<path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3"/><path d="M4.5 4v4.5H9"/><path d="M12 8v4.5l3 2"/>',
  error:
    '<path d="M8.3 3h7.4L21 8.3v7.4L15.7 21H8.3L3 15.7V8.3z"/><path d="M9.5 9.5l5 5M14.5 9.5l-5 5"/>',
  search: '<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.5 15.5 21 21"/>',
  tray: '<path d="M3 13.5 5.5 4.5h13l2.5 9v5a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><path d="M3 13.5h5l1.5 2.5h5l1.5-2.5h5"/>',
  folderGear:
    '<path d="M3 7a2 2 0 0 1 2-2h4l2 2.5h8a2 2 0 0 1 2 2v2"/><path d="M11 19H5a2 2 0 0 1-2-2V7"/>' +
    '<circle cx="17" cy="17" r="2"/><path d="M17 12.5v1.5M17 20v1.5M12.5 17H14M20 17h1.5"/>',
  calendar: '<rect x="3.5" y="5" width="17" height="15" rx="2"/><path d="M3.5 9.5h17M8 3v4M16 3v4"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
};

const SVG_OPEN =
  'viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false"';

// A decorative icon: a span of class `icon` (and `cls`) holding the named drawing at `size`
// pixels; an unknown name gives an empty drawing of the same size.
export function icon(name, size = 16, cls) {
  const shapes = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : '';
  const px = Number(size) || 16;
  return h('span', {
    class: ['icon', cls],
    'aria-hidden': 'true',
    html: `<svg width="${px}" height="${px}" ${SVG_OPEN}>${shapes}</svg>`,
  });
}

const KIND_ICONS = {photo: 'photo', video: 'video', audio: 'audio', document: 'docText', other: 'box'};

// The icon of a file kind ("photo", "video", "audio", "document", "other"; anything else: doc).
export function kindIcon(kind, size = 16) {
  return icon(Object.prototype.hasOwnProperty.call(KIND_ICONS, kind) ? KIND_ICONS[kind] : 'doc', size);
}

// --- formatting ---

const DASH = '—';
const UNITS = ['KB', 'MB', 'GB', 'TB'];
const UNIT_DIGITS = [0, 1, 2, 2];

// Intl formatters, one per locale and style, made once: each holds tens of kilobytes of native
// state that the script engine does not weigh when it decides to collect, and a list repaints
// its rows (a date and a size each) many times while a phone's catalogue streams in.
const formatters = new Map();
function formatter(style, make) {
  const key = `${style}\u0000${locale()}`;
  let format = formatters.get(key);
  if (!format) {
    format = make(locale());
    formatters.set(key, format);
  }
  return format;
}

// A byte count in decimal units (1 KB = 1000 bytes); "—" when missing.
export function formatBytes(n) {
  if (n === undefined || n === null) return DASH;
  const value = Number(n);
  if (Number.isNaN(value)) return DASH;
  if (value < 1000) return t('fmt.bytes', {n: Math.max(0, Math.round(value))});
  let v = value / 1000;
  let unit = 0;
  while (v >= 1000 && unit < UNITS.length - 1) {
    v /= 1000;
    unit += 1;
  }
  const digits = UNIT_DIGITS[unit];
  const text = formatter(`bytes${digits}`, (loc) => new Intl.NumberFormat(loc, {maximumFractionDigits: digits})).format(v);
  return `${text} ${UNITS[unit]}`;
}

function toDate(value) {
  if (value === undefined || value === null || value === 0 || value === '') return null;
  if (typeof value !== 'string' && typeof value !== 'number') return null;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

// A date and time (short styles) in the computer's time zone; "—" when empty or unreadable.
export function formatDateTime(iso) {
  const d = toDate(iso);
  if (!d) return DASH;
  return formatter('dateTime', (loc) => new Intl.DateTimeFormat(loc, {dateStyle: 'short', timeStyle: 'short'})).format(d);
}

// A date and time for a narrow column: the date in digits with a two-digit year, then the time in
// the short style ("16/12/26 00:52", "12/16/26 12:52 AM"); the time is what tells apart the
// files of one day. "—" when empty or unreadable.
export function formatDateTimeShort(iso) {
  const d = toDate(iso);
  if (!d) return DASH;
  const date = formatter('dateShort', (loc) => new Intl.DateTimeFormat(loc, {year: '2-digit', month: '2-digit', day: '2-digit'}));
  const time = formatter('time', (loc) => new Intl.DateTimeFormat(loc, {timeStyle: 'short'}));
  return `${date.format(d)} ${time.format(d)}`;
}

// A date alone (medium style); "—" when empty or unreadable.
export function formatDate(iso) {
  const d = toDate(iso);
  if (!d) return DASH;
  return formatter('date', (loc) => new Intl.DateTimeFormat(loc, {dateStyle: 'medium'})).format(d);
}

// A duration as at most two units ("1 h 2 min", "3 min 20 s"); null when not a finite number.
export function formatDuration(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return null;
  const s = Math.max(0, Math.round(seconds));
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const secs = s % 60;
  const parts = [];
  if (hours !== 0) parts.push(t('fmt.hours', {n: hours}));
  if (minutes !== 0) parts.push(t('fmt.minutes', {n: minutes}));
  if (secs !== 0 || parts.length === 0) parts.push(t('fmt.seconds', {n: secs}));
  return parts.slice(0, 2).join(' ');
}

// --- paths ---

// An absolute path joined with a "/"-separated relative one, in the base's own separator.
export function joinPath(base, rel) {
  if (rel === undefined || rel === null || rel === '') return base;
  const sep = String(base).includes('\\') ? '\\' : '/';
  let b = String(base);
  if (b.endsWith(sep)) b = b.slice(0, -1);
  return b + sep + String(rel).split('/').join(sep);
}

// The last component of a path written with either separator ("E:\" gives "E:").
export function baseName(path) {
  if (path === undefined || path === null || path === '') return '';
  const pieces = String(path)
    .split(/[\\/]/)
    .filter((p) => p !== '');
  return pieces.length > 0 ? pieces[pieces.length - 1] : String(path);
}

// A path on one line that, where it does not fit, loses its start ("…/Photos/2024"): the end
// names the folder, so it is the part kept. The whole path is the tooltip. `cls` adds classes.
// The path sits in a right-to-left box that clips its start, as an isolated left-to-right run;
// the "…" is a box of its own beside it (the style sheet's, so the element's text stays the
// path), shown only while the path is cut (the text engine's own ellipsis, in such a box, is
// painted over the first letter kept). The room of the "…" is held after an uncut path, so
// whether it is cut never changes the size of its box nor of anything around it.
export function pathText(path, cls) {
  const text = path === undefined || path === null ? '' : String(path);
  const el = h(
    'span',
    {class: ['path-start', cls], title: text},
    h('span', {class: 'path-clip'}, h('bdi', {text})),
  );
  watchPath(el);
  return el;
}

// A file name on one line that, where it does not fit, is cut where it shows best: where it
// parts from the names beside it (`near`, the other rows in view with it; then, where room is
// left, `far`, rows drawn out of view), each such place with
// its word or number ("Hol…2023…summer final.jpg"), the end of its stem and its extension
// ("IMG-2024-WA…00090.jpg"); see name-layout.js. Every cut shows its "…"; a name that fits is
// whole. The element's text is the whole name, and so is its tooltip unless `title` gives
// another. `cls` adds classes.
export function nameText(name, {cls, title, near, far} = {}) {
  const el = h('span', {class: ['name-cut', cls]});
  setNameText(el, name, title, near, undefined, far);
  watchName(el);
  return el;
}

// Gives a name made by `nameText` another name (and tooltip, and neighbours), touching only what
// differs: the rows of a long list show another file's name at every step of a scroll. The name
// is fitted at once in the room last measured for its box. A list that has already laid the name
// out against its rows (`nameLayout`) passes that `layout` instead of working it out again.
export function setNameText(el, name, title, near, layout, far) {
  const text = name === undefined || name === null ? '' : String(name);
  el.nameLayout = layout ?? nameLayout(text, near, far);
  fitNameIn(el);
  const tip = title ?? text;
  if (el.title !== tip) el.title = tip;
}

// Sets an element's text unless it already shows it. A text already there is changed in place
// rather than replaced: the web view drops a click whose pressed text node left the page before
// the release, and texts such as counts change while the user reaches for them.
export function setText(el, text) {
  const only = el.firstChild;
  if (only && only === el.lastChild && only.nodeType === Node.TEXT_NODE && text !== '') {
    if (only.data !== text) only.data = text;
  } else if (el.textContent !== text) {
    el.textContent = text;
  }
}

// Gives a path made by `pathText` a new path.
export function setPathText(el, path) {
  const text = path === undefined || path === null ? '' : String(path);
  el.title = text;
  const bdi = el.querySelector('bdi');
  if (bdi) setText(bdi, text);
  markPath(el, pathIsCut(el));
}

// Whether the path runs past the room its box leaves it. Measures only.
function pathIsCut(el) {
  const bdi = el.querySelector('bdi');
  const clip = el.querySelector('.path-clip');
  if (!bdi || !clip || !el.isConnected) return null;
  return bdi.getBoundingClientRect().width > clip.clientWidth + 0.5;
}

// Shows or hides the path's mark. The mark takes the room held for it either way: no size
// changes with it.
function markPath(el, cut) {
  if (cut !== null && el.classList.contains('is-cut') !== cut) el.classList.toggle('is-cut', cut);
}

let pathObserver = null;
// What the observer measured, marked in the next frame.
const pathMarks = new Map();
let pathFrame = 0;

// Paths are fitted again whenever their box changes size (the window, a neighbour's text); a
// path taken out of the page is let go. The observer only measures: the marks change in the next
// frame, and they change no size, so nothing it observes moves because of it.
function watchPath(el) {
  if (typeof ResizeObserver !== 'function') return;
  pathObserver ??= new ResizeObserver((entries) => {
    for (const entry of entries) {
      if (entry.target.isConnected) pathMarks.set(entry.target, pathIsCut(entry.target));
      else pathObserver.unobserve(entry.target);
    }
    if (pathMarks.size > 0 && !pathFrame) pathFrame = requestAnimationFrame(markPaths);
  });
  pathObserver.observe(el);
}

function markPaths() {
  pathFrame = 0;
  const marks = Array.from(pathMarks);
  pathMarks.clear();
  for (const [el, cut] of marks) if (el.isConnected) markPath(el, cut);
}

// A text of `key` whose placeholder {path} is `path`: the words around it stay whole and the
// path alone is cut, as `pathText` cuts it.
export function pathLine(tr, key, path, cls) {
  const mark = '\u0000';
  const [before, after = ''] = tr(key, {path: mark}).split(mark);
  return h(
    'span',
    {class: ['path-line', cls]},
    before ? h('span', {class: 'path-words', text: before}) : null,
    pathText(path),
    after ? h('span', {class: 'path-words', text: after}) : null,
  );
}

// --- timing and ids ---

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(() => resolve(), ms));
}

// Collects quick successive calls into one, `ms` after the last, with the last call's
// arguments. The returned function has `cancel()`.
export function debounce(fn, ms) {
  let timer = null;
  const debounced = (...args) => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      fn(...args);
    }, ms);
  };
  debounced.cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return debounced;
}

let idCounter = 0;

// A page-wide unique id: `prefix`, a hyphen and the next number of the page's one counter.
export function nextId(prefix = 'id') {
  idCounter += 1;
  return `${prefix}-${idCounter}`;
}
