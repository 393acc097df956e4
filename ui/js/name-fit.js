// How much of a file name its row shows: the letters in the order `nameLayout` gives them room,
// as many as fit when measured in the face the row draws them in, a "…" drawn wherever letters
// are left out, so that a cut name never reads as another, whole one. A name that fits is shown
// whole. The rows in view with it are cut together: no two of them read alike while the room
// can tell them apart (`fitAmong`). The element keeps the whole name as its text (hidden letters stay in it, undrawn), so
// it reads and copies as that file's name. What is drawn is checked against the box once on
// screen: where the engine draws it wider than measured (an emoji of several joined ones), it
// is cut again by the difference, never by the engine's own "…".

import {nameLayout} from './name-layout.js';

const MARK = '\u2026';
// Room left unused at the end of a name: the page's text and the canvas's measure may differ
// by a fraction of a pixel.
const SLACK = 1;
// The longest gap whose letters are shown instead of its "…" where they fit.
const GAP_CLOSED = 2;
// The most letters of a word shown apart from the rest of it.
const FRAGMENT = 2;

// The largest value of [lo, hi] that `ok` accepts, where `ok` accepts all values up to some
// point; `lo` when it accepts none above it.
function most(lo, hi, ok) {
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (ok(mid)) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

const blank = (letter) => /^\s+$/.test(letter);

// Which letters of the stem show when the first `k` of `order` are given room: a blank next to
// a letter left out goes with it (a name reads as cut there, not as two words), unless it is
// where the name parts from another.
function shownOf({letters, stem, order, anchors}, k) {
  const shown = new Array(stem).fill(false);
  for (let j = 0; j < k; j += 1) shown[order[j]] = true;
  if (k >= stem) return shown;
  const keep = new Set(anchors);
  // A letter or two of a word cut off from the rest of it by a "…" tell nothing ("2023 i…"):
  // they go with the rest, unless they are where the name parts from another.
  const word = (i) => i >= 0 && i < stem && /^[\p{L}\p{N}]/u.test(letters[i]);
  for (let i = 0; i < stem; i += 1) {
    if (!shown[i] || !word(i) || (i > 0 && shown[i - 1] && word(i - 1))) continue;
    let end = i;
    while (end + 1 < stem && shown[end + 1] && word(end + 1)) end += 1;
    const cutAfter = end + 1 < stem && !shown[end + 1] && word(end + 1);
    const cutBefore = i > 0 && !shown[i - 1] && word(i - 1);
    const alone = (i === 0 || !shown[i - 1]) && (end + 1 >= stem || !shown[end + 1]);
    if (end - i + 1 <= FRAGMENT && (cutAfter || cutBefore) && !alone) {
      let anchored = false;
      for (let j = i; j <= end; j += 1) if (keep.has(j)) anchored = true;
      if (!anchored) shown.fill(false, i, end + 1);
    }
    i = end;
  }
  for (let changed = true; changed;) {
    changed = false;
    for (let i = 0; i < stem; i += 1) {
      if (!shown[i] || keep.has(i) || !blank(letters[i])) continue;
      if ((i > 0 && !shown[i - 1]) || (i + 1 < stem && !shown[i + 1])) {
        shown[i] = false;
        changed = true;
      }
    }
  }
  return shown;
}

// The runs of a name: shown, left out, shown, ..., shown (the last with the extension).
function runsOf({letters, stem}, shown) {
  const runs = [''];
  for (let i = 0; i < stem; i += 1) {
    const out = runs.length % 2 === 0;
    if (shown[i] === out) runs.push('');
    runs[runs.length - 1] += letters[i];
  }
  if (runs.length % 2 === 0) runs.push('');
  runs[runs.length - 1] += letters.slice(stem).join('');
  return runs;
}

// The text drawn for these runs: each run left out is one "…".
function drawnOf(runs) {
  return runs.map((run, i) => (i % 2 === 0 ? run : MARK)).join('');
}

// How a name laid out by `nameLayout` is cut to show in `room` pixels, `widthOf` measuring a
// text: its runs (shown, left out, shown, ...). The extension stays whole; a room too small for
// even one letter and it shows "…" and the extension. With `isFree` (a test of the text drawn),
// the most letters that fit and draw a text it accepts (fewer letters read apart where more read
// like another row); the most that fit where none does.
export function fitName(layout, room, widthOf, isFree) {
  const fitsShown = (shown) => widthOf(drawnOf(runsOf(layout, shown))) <= room;
  const fits = (k) => fitsShown(shownOf(layout, k));
  const {stem} = layout;
  if (fits(stem)) return runsOf(layout, shownOf(layout, stem));
  let best = null;
  for (let k = most(0, stem - 1, fits); k >= 0; k -= 1) {
    const runs = runsOf(layout, closeGaps(layout, shownOf(layout, k), fitsShown));
    best ??= runs;
    if (!isFree || isFree(drawnOf(runs))) return runs;
  }
  return best;
}

// A gap of a letter or two costs about what its "…" does: its letters are shown where they fit.
function closeGaps({stem}, shown, fitsShown) {
  for (let i = 0; i < stem;) {
    if (shown[i]) {
      i += 1;
      continue;
    }
    let j = i;
    while (j < stem && !shown[j]) j += 1;
    if (j - i <= GAP_CLOSED) {
      const closed = shown.slice();
      closed.fill(true, i, j);
      if (fitsShown(closed)) shown = closed;
    }
    i = j;
  }
  return shown;
}

// The runs of the names in view together, cut for one room and face (a key of the names, the
// room and the face to a map of each name to its runs), kept for the last few lists drawn.
const groups = new Map();
const GROUPS_KEPT = 16;

// How the rows in view with `layout`'s name (its `near`, in the list's order) are cut in `room`,
// so that no two read alike where the room can tell them apart: each row keeps its own cut unless
// it reads like a row above it; it then shows first what parts it from that row, or fewer letters
// that read apart. The answer for `layout`'s name; none when it has no rows beside it.
export function fitAmong(layout, room, widthOf, face) {
  const names = layout.near;
  if (!names || names.length < 2 || !names.includes(layout.text)) return null;
  const key = [face, room, names.join('\u0000'), (layout.far || []).join('\u0000')].join('\u0001');
  let reads = groups.get(key);
  if (!reads) {
    reads = new Map();
    const taken = new Set();
    const free = (text) => !taken.has(text);
    for (const name of names) {
      if (reads.has(name)) continue;
      const own = name === layout.text ? layout : nameLayout(name, names, layout.far);
      let runs = fitName(own, room, widthOf);
      if (!free(drawnOf(runs))) {
        const drawn = drawnOf(runs);
        const alike = Array.from(reads).filter(([, r]) => drawnOf(r) === drawn).map(([other]) => other);
        const apart = nameLayout(name, names, layout.far, alike);
        runs = [fitName(apart, room, widthOf), fitName(own, room, widthOf, free), fitName(apart, room, widthOf, free)]
          .find((r) => free(drawnOf(r))) ?? runs;
      }
      reads.set(name, runs);
      taken.add(drawnOf(runs));
    }
    if (groups.size >= GROUPS_KEPT) groups.clear();
    groups.set(key, reads);
  }
  return reads.get(layout.text) ?? null;
}

// Makes the element's runs (`count` of them): the shown ones plain, each one left out in a gap
// whose "…" is the style sheet's.
function nameRuns(el, count) {
  const runs = Array.from(el.children);
  if (runs.length === 0 && el.firstChild) el.textContent = '';
  while (runs.length > count) runs.pop().remove();
  while (runs.length < count) {
    const run = document.createElement('span');
    if (runs.length % 2 === 0) {
      run.className = 'name-shown';
    } else {
      run.className = 'name-gap';
      const gone = document.createElement('span');
      gone.className = 'name-gone';
      run.appendChild(gone);
    }
    el.appendChild(run);
    runs.push(run);
  }
  return runs;
}

let context = null;
// The width of `text` in `font`, as one line folds its white space.
function widthIn(font) {
  context ??= document.createElement('canvas').getContext('2d');
  return (text) => {
    if (context.font !== font) context.font = font;
    return context.measureText(text.replace(/\s+/g, ' ')).width;
  };
}

// The room each watched name had at its last measure, and its face.
const rooms = new WeakMap();

// Draws the name `el` holds (its layout in `el.nameLayout`) in the room last measured for it;
// whole, until it has been measured (the style sheet then ends it with a "…" where it is cut).
export function fitNameIn(el) {
  const layout = el.nameLayout;
  if (!layout) return;
  const room = rooms.get(el);
  let excess = el.nameExcess;
  if (excess && excess.text !== layout.text) excess = el.nameExcess = undefined;
  let runs = [layout.text];
  if (room) {
    const width = room.width - SLACK - (excess ? excess.px : 0);
    const widthOf = widthIn(room.font);
    runs = fitAmong(layout, width, widthOf, room.font) ?? fitName(layout, width, widthOf);
  }
  const boxes = nameRuns(el, runs.length);
  runs.forEach((text, i) => {
    const holder = i % 2 === 0 ? boxes[i] : boxes[i].firstChild;
    if (holder.textContent !== text) holder.textContent = text;
  });
  el.classList.toggle('is-cut', runs.length > 1);
  if (room && el.isConnected) checkLater(el);
}

// Names drawn since the last frame, whose drawn width is checked against their room.
const drawn = new Set();
let checkFrame = 0;
// The most times a name is cut again in one room: each cut takes the difference away.
const RECUTS = 3;

function checkLater(el) {
  drawn.add(el);
  if (!checkFrame && typeof requestAnimationFrame === 'function') checkFrame = requestAnimationFrame(checkDrawn);
}

// The width the page draws a name's runs in (the gaps' "…" included).
function drawnWidth(el) {
  let left = Infinity;
  let right = -Infinity;
  for (const run of el.children) {
    for (const r of run.getClientRects()) {
      left = Math.min(left, r.left);
      right = Math.max(right, r.right);
    }
  }
  return right > left ? right - left : 0;
}

// Measures every name drawn, then cuts again those the page draws wider than their room.
function checkDrawn() {
  checkFrame = 0;
  const wide = [];
  for (const el of drawn) {
    const room = rooms.get(el);
    if (!room || !el.isConnected) continue;
    const over = drawnWidth(el) - room.width;
    if (over > 0.5) wide.push([el, over]);
  }
  drawn.clear();
  for (const [el, over] of wide) {
    const text = el.nameLayout.text;
    const last = el.nameExcess && el.nameExcess.text === text ? el.nameExcess : {text, px: 0, tries: 0};
    if (last.tries >= RECUTS) continue;
    el.nameExcess = {text, px: last.px + Math.ceil(over), tries: last.tries + 1};
    fitNameIn(el);
  }
}

let observer = null;
const measured = new Map();
let frame = 0;

// Names are fitted again whenever their box changes size. The observer only measures; the names
// change in the next frame, and a name's text never sets the size of its box. A name taken out
// of the page stays watched: a list keeps the rows it takes out and puts them back later, maybe
// in a window of another size, and the observer then tells their new room.
export function watchName(el) {
  if (typeof ResizeObserver !== 'function') return;
  observer ??= new ResizeObserver((entries) => {
    for (const entry of entries) {
      const target = entry.target;
      if (!target.isConnected) {
        rooms.delete(target);
        measured.delete(target);
        continue;
      }
      const cs = getComputedStyle(target);
      const font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
      measured.set(target, {width: entry.contentRect.width, font});
    }
    if (measured.size > 0 && !frame) frame = requestAnimationFrame(fitMeasured);
  });
  observer.observe(el);
}

function fitMeasured() {
  frame = 0;
  const all = Array.from(measured);
  measured.clear();
  for (const [el, room] of all) {
    const last = rooms.get(el);
    if (last && last.width === room.width && last.font === room.font) continue;
    rooms.set(el, room);
    if (el.isConnected) fitNameIn(el);
  }
}
