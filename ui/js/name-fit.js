// How much of a file name its row shows: the pieces `nameSplit` gives (start, part kept, rest,
// extension) measured in the face the row draws them in, cut in whole letters, and a "…" drawn
// wherever letters are left out, so that a cut name never reads as another, whole one. A name
// that fits is shown whole. The element keeps the whole name as its text (hidden letters stay
// in it, undrawn), so it reads and copies as that file's name.

const MARK = '\u2026';
// Letters of the start kept before its "…" while the rest of the name still needs room.
const HEAD_SHOWN = 3;
// Room left unused at the end of a name: the page's text and the canvas's measure may differ
// by a fraction of a pixel.
const SLACK = 1;

let segmenter = null;
// The letters of `text` as a person counts them (an emoji, a letter and its accents are one).
function letters(text) {
  if (text === '') return [];
  if (typeof Intl === 'object' && typeof Intl.Segmenter === 'function') {
    segmenter ??= new Intl.Segmenter(undefined, {granularity: 'grapheme'});
    return Array.from(segmenter.segment(text), (s) => s.segment);
  }
  return Array.from(text);
}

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

// How a name of the four `pieces` is cut to show in `room` pixels, `widthOf` measuring a text:
// the letters of its start shown, of the part kept hidden at its start, and of the rest shown.
// The start gives up its end first, down to a few letters; then the rest, down to its "…"; then
// the start, down to the letters `keep.head` says tell the name apart (none by default); then
// the part kept gives up its start, up to its letter `keep.key` (the place where it parts from
// the name most like it), and then its end, down to that letter. The extension stays whole.
export function fitName(pieces, room, widthOf, keep = {}) {
  const [head, key, rest, ext] = pieces.map((p) => letters(p));
  const headKeep = Math.min(head.length, keep.head || 0);
  const keyAt = Math.min(key.length, keep.key ?? Infinity);
  // `ke`: where the part kept ends (its letters after it hidden with the rest's).
  const drawn = (hd, k, r, ke = key.length) =>
    head.slice(0, hd).join('') + (hd < head.length || k > 0 ? MARK : '') + key.slice(k, ke).join('') +
    (ke < key.length ? MARK : rest.slice(0, r).join('') + (r < rest.length ? MARK : '')) + ext.join('');
  const fits = (hd, k, r, ke) => widthOf(drawn(hd, k, r, ke)) <= room;
  // A cut never leaves a blank before its "…": a name reads as cut there, not as two words.
  const blank = (letter) => /^\s+$/.test(letter);
  const cut = (hd, k, r, ke = key.length) => {
    if (hd < head.length) while (hd > headKeep && blank(head[hd - 1])) hd -= 1;
    if (r < rest.length) while (r > 0 && blank(rest[r - 1])) r -= 1;
    if (ke < key.length) while (ke > keyAt + 1 && blank(key[ke - 1])) ke -= 1;
    return {head, key, rest, ext, shown: [hd, k, r, ke]};
  };
  if (fits(head.length, 0, rest.length)) return cut(head.length, 0, rest.length);
  const few = Math.max(Math.min(head.length, HEAD_SHOWN), headKeep);
  if (fits(few, 0, rest.length)) return cut(most(few, head.length, (hd) => fits(hd, 0, rest.length)), 0, rest.length);
  if (rest.length > 0 && fits(few, 0, 0)) return cut(few, 0, most(0, rest.length, (r) => fits(few, 0, r)));
  if (fits(headKeep, 0, 0)) return cut(most(headKeep, few, (hd) => fits(hd, 0, 0)), 0, 0);
  // The fewest letters of the part kept hidden at its start: the widths fall as letters go.
  let lo = 1;
  let hi = Math.min(keyAt, key.length);
  while (lo < hi) {
    const mid = Math.floor((lo + hi) / 2);
    if (fits(headKeep, mid, 0)) hi = mid;
    else lo = mid + 1;
  }
  const k = Math.min(lo, keyAt, key.length);
  if (keyAt >= key.length || fits(headKeep, k, 0)) return cut(headKeep, k, 0);
  // Still too wide: the part kept gives up its end too, down to the letter that tells it apart.
  return cut(headKeep, k, 0, most(keyAt + 1, key.length, (ke) => fits(headKeep, k, 0, ke)));
}

// The element's five runs: shown, hidden (drawn as "…"), shown, hidden, shown.
function runsOf({head, key, rest, ext, shown: [hd, k, r, ke = key.length]}) {
  return [
    head.slice(0, hd).join(''),
    head.slice(hd).join('') + key.slice(0, k).join(''),
    key.slice(k, ke).join('') + (ke < key.length ? '' : rest.slice(0, r).join('')),
    key.slice(ke).join('') + rest.slice(ke < key.length ? 0 : r).join(''),
    ext.join(''),
  ];
}

// Builds the runs a name element (`nameText`) holds: the shown ones plain, the hidden ones in a
// gap whose "…" is the style sheet's.
export function nameRuns(el) {
  if (el.childElementCount === 5) return Array.from(el.children);
  el.textContent = '';
  const runs = [];
  for (let i = 0; i < 5; i += 1) {
    let run;
    if (i % 2 === 0) {
      run = document.createElement('span');
      run.className = 'name-shown';
    } else {
      run = document.createElement('span');
      run.className = 'name-gap';
      run.hidden = true;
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

// Draws the name `el` holds (its pieces in `el.namePieces`) in the room last measured for it;
// whole, until it has been measured (the style sheet then ends it with a "…" where it is cut).
export function fitNameIn(el) {
  const pieces = el.namePieces || ['', '', '', ''];
  const room = rooms.get(el);
  const whole = {head: [pieces.join('')], key: [], rest: [], ext: [], shown: [1, 0, 0]};
  const fit = room ? fitName(pieces, room.width - SLACK, widthIn(room.font), el.nameKeep) : whole;
  const runs = runsOf(fit);
  const boxes = nameRuns(el);
  runs.forEach((text, i) => {
    const box = boxes[i];
    const holder = i % 2 === 0 ? box : box.firstChild;
    if (holder.textContent !== text) holder.textContent = text;
    if (i % 2 === 1 && box.hidden !== (text === '')) box.hidden = text === '';
  });
  el.classList.toggle('is-cut', runs[1] !== '' || runs[3] !== '');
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
