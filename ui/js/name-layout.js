// Which letters of a file name a row too narrow for the whole name shows first. A name is laid
// out once against the names drawn with it (`nameLayout`): its letters in the order they are
// given room. First the places where it parts from the other names, as few as tell it from each
// of them (a year here, a season further on), then the word or number around each place, then
// the end of its stem and its first letters, then, evenly, the letters that carry on each run
// kept. name-fit.js shows as many of them as its box holds, a "…" for each run left out; the
// extension is always shown. No cut falls inside a letter as a person counts letters.

// The longest extension kept as one.
const EXT_MAX = 5;
// The end of a stem shown before the extension: at least the last few characters, and the
// whole last run of digits (a counter, a time) when it ends near the extension.
const TAIL_MIN = 6;
const TAIL_MAX = 12;
// Letters of the start shown before its "…".
const HEAD_SHOWN = 3;
// Letters of a place's word or number shown on each side of it.
const AROUND = 6;

// Where the stem of a name ends: before a short extension, else at its end.
function stemEndOf(text) {
  const dot = text.lastIndexOf('.');
  return dot > 0 && text.length - dot - 1 >= 1 && text.length - dot - 1 <= EXT_MAX ? dot : text.length;
}

// The letters of `text` as a person counts them (an emoji, a letter and the accents that follow
// it are one) and the offset where each begins. Lists ask for the same few names at every step
// of a scroll: the answers are kept for a while.
const segmented = new Map();
let segmenter = null;
export function lettersOf(text) {
  let seg = segmented.get(text);
  if (seg) return seg;
  const letters = [];
  const starts = [];
  if (typeof Intl === 'object' && typeof Intl.Segmenter === 'function') {
    segmenter ??= new Intl.Segmenter(undefined, {granularity: 'grapheme'});
    for (const s of segmenter.segment(text)) {
      starts.push(s.index);
      letters.push(s.segment);
    }
  } else {
    let at = 0;
    for (const c of text) {
      starts.push(at);
      letters.push(c);
      at += c.length;
    }
  }
  seg = {letters, starts, length: text.length};
  if (segmented.size > 4000) segmented.clear();
  segmented.set(text, seg);
  return seg;
}

// The index of the letter that offset `at` lies in (the number of letters at the end).
function letterAt(seg, at) {
  const {starts} = seg;
  if (at >= seg.length) return starts.length;
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (starts[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The start of the letter that offset `at` lies in, moved back off blanks before it.
function settleCut(text, at) {
  const seg = lettersOf(text);
  let i = letterAt(seg, at);
  while (i > 0 && /^\s+$/.test(seg.letters[i - 1])) i -= 1;
  return i < seg.starts.length ? seg.starts[i] : text.length;
}

// Where the end a name shows before its extension begins (a UTF-16 offset at a letter's start);
// the name's length when it is too short to keep anything but its start.
export function nameCutAt(text) {
  const stemEnd = stemEndOf(text);
  let at = stemEnd - TAIL_MIN;
  const lastDigit = text.slice(0, stemEnd).search(/\d\D*$/);
  if (lastDigit >= 0 && stemEnd - lastDigit <= TAIL_MAX) {
    let run = lastDigit;
    while (run > 0 && /\d/.test(text[run - 1]) && stemEnd - (run - 1) <= TAIL_MAX) run -= 1;
    at = run;
  }
  at = settleCut(text, Math.max(0, at));
  // Leave the start something to cut.
  return at < 3 ? text.length : at;
}

// The letters (indexes into the stem) where `text` parts from `other`, for a name that the
// extension alone does not tell apart: the first letter that differs and the last one (counted
// from the end), or, where one holds letters the other lacks, the letters on both sides of them.
// A place in the extension is the stem's last letter, which then shows right before it. None
// when the stems are the same (the extensions differ).
function placesApart(text, seg, stem, stemEnd, other) {
  if (stemEndOf(other) === stemEnd && other.startsWith(text.slice(0, stemEnd))) return [];
  const n = Math.min(text.length, other.length);
  let p = 0;
  while (p < n && text.charCodeAt(p) === other.charCodeAt(p)) p += 1;
  let s = 0;
  while (s < n - p && text.charCodeAt(text.length - 1 - s) === other.charCodeAt(other.length - 1 - s)) s += 1;
  const last = text.length - 1 - s;
  const places = last >= p ? [letterAt(seg, p), letterAt(seg, last)] : [letterAt(seg, Math.max(0, p - 1)), letterAt(seg, p)];
  return [...new Set(places.map((i) => Math.min(i, stem - 1)))].filter((i) => i >= 0);
}

// The places to keep in `text` to tell it from each of `others`: for each other name a letter
// or two that tell it apart; together as few letters as tell this name from all of them, the one
// that parts it from most names first (the later one where two do as much: the end of a name
// reads best beside its extension). `kept`: places already kept, which tell it from the names
// they part it from.
function placesToKeep(text, seg, stem, stemEnd, others, kept = []) {
  const {letters} = seg;
  const blank = (i) => /^\s+$/.test(letters[i]);
  let open = [];
  for (const other of others || []) {
    if (typeof other !== 'string' || other === text) continue;
    const places = placesApart(text, seg, stem, stemEnd, other);
    if (places.length > 0 && !places.some((i) => kept.includes(i))) open.push(places);
  }
  const anchors = [];
  while (open.length > 0) {
    const count = new Map();
    for (const places of open) for (const i of places) count.set(i, (count.get(i) || 0) + 1);
    // A blank reads as nothing beside a "…": a letter is kept rather than it where both do.
    const worth = (i) => 2 * count.get(i) + (blank(i) ? 0 : 1);
    let best = -1;
    let most = 0;
    for (const [i] of count) {
      const c = worth(i);
      if (c > most || (c === most && i > best)) {
        best = i;
        most = c;
      }
    }
    anchors.push(best);
    open = open.filter((places) => !places.includes(best));
  }
  return anchors;
}

// How `text` is shown in a row too narrow for it, beside the names of the other rows in view
// (`near`) and of rows drawn out of view (`far`): {text, letters, stem (the number of letters
// before the extension), order (every letter of the stem, in the order it is given room), anchors
// (the places where it parts from the others, which a cut never hides for a blank), key (a text
// that changes whenever the layout does)}. The rows in view come first: what parts the name from
// them, with its words, the end of its stem and its first letters; the places that part it from
// rows out of view only get the room left, since the user sees those rows only after a scroll,
// which lays the names out again.
//
// `first`: names this one must read apart from above all (it read like them once cut): every
// place where it parts from each of them comes before the others.
export function nameLayout(text, near = [], far = [], first = []) {
  const seg = lettersOf(text);
  const {letters} = seg;
  const stemEnd = stemEndOf(text);
  const stem = letterAt(seg, stemEnd);
  const word = (i) => /^[\p{L}\p{N}]/u.test(letters[i]);

  const apart = [];
  for (const other of first) {
    if (typeof other === 'string' && other !== text) {
      for (const i of placesApart(text, seg, stem, stemEnd, other)) if (!apart.includes(i)) apart.push(i);
    }
  }
  const anchors = [...apart, ...placesToKeep(text, seg, stem, stemEnd, near, apart)];
  const farAnchors = placesToKeep(text, seg, stem, stemEnd, far, anchors);

  const taken = new Array(stem).fill(false);
  const order = [];
  const take = (i) => {
    if (i >= 0 && i < stem && !taken[i]) {
      taken[i] = true;
      order.push(i);
    }
  };
  // The word or number of each place, a letter on each side at a time; a place between words
  // (a "_", a blank) takes a letter of the word on each side.
  const around = (places) => {
    places.forEach(take);
    const sides = places.flatMap((at) => [{at, step: 1, on: true}, {at, step: -1, on: true}]);
    for (let d = 1; d <= AROUND; d += 1) {
      for (const side of sides) {
        if (!side.on) continue;
        const i = side.at + side.step * d;
        if (i < 0 || i >= stem || !(word(i) || (d === 1 && !word(side.at)))) side.on = false;
        else take(i);
      }
    }
  };
  around(anchors);
  // The end of the stem, from the extension back, then the first letters.
  const tail = letterAt(seg, Math.min(nameCutAt(text), stemEnd));
  for (let i = stem - 1; i >= tail; i -= 1) take(i);
  for (let i = 0; i < Math.min(HEAD_SHOWN, stem); i += 1) take(i);
  around(farAnchors);
  // Then every run kept grows to its right, all alike, so that the shortest gaps close first.
  const rest = [];
  let last = -Infinity;
  for (let i = 0; i < stem; i += 1) {
    if (taken[i]) last = i;
    else rest.push([i - last, i]);
  }
  rest.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  for (const [, i] of rest) take(i);
  return {
    text, letters, stem, order, anchors: [...anchors, ...farAnchors], key: `${anchors.join(',')}|${farAnchors.join(',')}`,
    near: near || [], far: far || [],
  };
}

// The names of rows `window` ({start, end}) of `rows`, each read by `nameOf` (rows without a
// name left out).
export function namesInView(rows, window, nameOf) {
  const names = [];
  if (!rows || !window) return names;
  for (let i = window.start; i < window.end; i += 1) {
    const row = typeof rows.at === 'function' ? rows.at(i) : rows[i];
    const name = row === undefined || row === null ? undefined : nameOf(row);
    if (typeof name === 'string' && name !== '') names.push(name);
  }
  return names;
}

// What row `i` of `rows` is laid out against in `table` (a VirtualTable: `window`, the rows
// drawn; `view`, those of them in view): {near, far} for `nameLayout`. A row in view parts first
// from the other rows in view; a row drawn out of view, from every row drawn.
export function namesBeside(rows, table, i, nameOf) {
  const drawn = table && table.window;
  const view = table && table.view;
  if (!view || i < view.start || i >= view.end) return {near: namesInView(rows, drawn, nameOf), far: []};
  return {
    near: namesInView(rows, view, nameOf),
    far: [...namesInView(rows, drawn && {start: drawn.start, end: view.start}, nameOf),
      ...namesInView(rows, drawn && {start: view.end, end: drawn.end}, nameOf)],
  };
}
