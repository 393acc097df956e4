// What a person sees of the window's texts, measured in the page: a text that runs past the box
// it belongs to (a card, a button, a row, a header cell) or past a box that clips it, a text
// drawn over an icon beside it, and a shortened path whose mark covers its letters. A text cut
// on purpose (one line ending in "…") is no fault, unless two rows of a list that hold different
// names then read the same; a text in a scrolling area is only scrolled.

// Runs in the page (serialised by `app.evaluate`): the faults of what is on screen now, each as
// a line a person can read ("'Escolha uma pasta…' runs 3.5 px past button.action-card"). Given
// `{names: selector}`, gives instead how the elements of that selector read now (`shownText`);
// given `{rows: selector}`, how those of them in view read, as {whole, read}.
export function textFaults({names, rows} = {}) {
  // Whether a row's element is in view: some of it shows in its list's scrolling box, below the
  // header that stays at the box's top. The rows drawn above and below the view are not.
  function inView(el) {
    const box = el.closest('.vtable-scroll');
    if (!box) return true;
    const b = box.getBoundingClientRect();
    const head = box.querySelector('thead');
    const top = head ? head.getBoundingClientRect().bottom : b.top;
    const r = (el.closest('tr') || el).getBoundingClientRect();
    return r.bottom > top + 0.5 && r.top < b.top + box.clientTop + box.clientHeight - 0.5;
  }
  // The text of `el` as a person reads it now: its letters that are painted
  // inside the boxes that clip them, with "…" where letters are hidden. A box that cuts its text
  // with an ellipsis paints the mark over the room of the last letters it would show.
  function shownText(el) {
    const clips = (box) => {
      const cs = getComputedStyle(box);
      return cs.overflowX !== 'visible' || cs.overflowY !== 'visible';
    };
    const room = (node) => {
      let r = {left: -Infinity, right: Infinity};
      for (let box = node.parentElement; box && box !== document.body; box = box.parentElement) {
        if (!clips(box)) continue;
        const b = box.getBoundingClientRect();
        let right = b.right;
        const cs = getComputedStyle(box);
        if (cs.textOverflow === 'ellipsis' && box.scrollWidth > box.clientWidth + 0.5) {
          const canvas = document.createElement('canvas').getContext('2d');
          canvas.font = cs.font;
          right -= canvas.measureText('\u2026').width;
        }
        r = {left: Math.max(r.left, b.left), right: Math.min(r.right, right)};
      }
      return r;
    };
    let out = '';
    let hidden = false;
    // A letter as a person reads it: an emoji, or a letter with its accents, is one.
    const segmenter = typeof Intl.Segmenter === 'function' ? new Intl.Segmenter(undefined, {granularity: 'grapheme'}) : null;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const r = room(node);
      const text = node.data;
      const starts = segmenter ? Array.from(segmenter.segment(text), (s) => s.index) : null;
      for (let i = 0, n = 0; i < text.length; n += 1) {
        const next = starts ? (starts[n + 1] ?? text.length) : i + (text.codePointAt(i) > 0xffff ? 2 : 1);
        const step = next - i;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + step);
        const c = range.getBoundingClientRect();
        // The engine gives the letters an ellipsis replaces no width at all.
        if (c.width > 0 && c.left >= r.left - 0.5 && c.right <= r.right + 0.5) {
          if (hidden) out += '\u2026';
          hidden = false;
          out += text.slice(i, i + step);
        } else {
          hidden = true;
        }
        i += step;
      }
    }
    return hidden ? `${out}\u2026` : out;
  }
  if (names) return Array.from(document.querySelectorAll(names)).map(shownText);
  if (rows) {
    return Array.from(document.querySelectorAll(rows)).filter((el) => el.getClientRects().length > 0 && inView(el))
      .map((el) => ({whole: el.textContent, read: shownText(el)}));
  }
  const SLACK = 0.5;
  const faults = [];
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const name = (el) => {
    const cls = typeof el.className === 'string' && el.className.trim() ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
    return `${el.tagName.toLowerCase()}${cls}`;
  };
  const rectsOf = (node) => {
    const range = document.createRange();
    range.selectNodeContents(node);
    return Array.from(range.getClientRects()).filter((r) => r.width > 0 && r.height > 0);
  };
  // The inside of a box: its border box less its borders.
  const inside = (el) => {
    const r = el.getBoundingClientRect();
    const cs = getComputedStyle(el);
    const bl = parseFloat(cs.borderLeftWidth) || 0;
    const br = parseFloat(cs.borderRightWidth) || 0;
    const bt = parseFloat(cs.borderTopWidth) || 0;
    const bb = parseFloat(cs.borderBottomWidth) || 0;
    return {left: r.left + bl, right: r.right - br, top: r.top + bt, bottom: r.bottom - bb};
  };
  const overlap = (a, b) =>
    Math.max(0, Math.min(a.right, b.right) - Math.max(a.left, b.left)) *
    Math.max(0, Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top));
  // The part of a text's box left in view by the boxes around it that clip.
  const clipped = (rect, el) => {
    let r = {left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom};
    for (let box = el; box && box !== document.body; box = box.parentElement) {
      const cs = getComputedStyle(box);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const b = inside(box);
      r = {left: Math.max(r.left, b.left), right: Math.min(r.right, b.right), top: Math.max(r.top, b.top),
        bottom: Math.min(r.bottom, b.bottom)};
    }
    return r;
  };
  const words = (text) => text.replace(/\s+/g, ' ').trim().slice(0, 48);

  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.data.trim()) continue;
    const parent = node.parentElement;
    if (!parent || !shown(parent)) continue;
    if (parent.closest('.sr-only, [aria-hidden="true"], option, select, script, style, title, .toast-host')) continue;
    const rects = rectsOf(node);
    if (rects.length === 0) continue;
    const text = {
      left: Math.min(...rects.map((r) => r.left)),
      right: Math.max(...rects.map((r) => r.right)),
      top: Math.min(...rects.map((r) => r.top)),
      bottom: Math.max(...rects.map((r) => r.bottom)),
    };
    // Cut on purpose along the line: a one-line box that ends its text with an ellipsis.
    let cutOnPurpose = false;
    for (let box = parent; box && box !== document.body; box = box.parentElement) {
      const cs = getComputedStyle(box);
      if (cs.textOverflow === 'ellipsis' && cs.overflowX !== 'visible') cutOnPurpose = true;
      // A path's own clip, whose mark is checked below.
      if (box.classList.contains('path-clip')) cutOnPurpose = true;
      const scrolls = /auto|scroll/.test(cs.overflowY) || /auto|scroll/.test(cs.overflowX);
      if (scrolls) break;
      const clips = cs.overflowX !== 'visible' || cs.overflowY !== 'visible';
      const boxed =
        ['BUTTON', 'TH', 'TD', 'LI'].includes(box.tagName) ||
        ((parseFloat(cs.borderLeftWidth) || 0) > 0 && (parseFloat(cs.borderRightWidth) || 0) > 0);
      if (!clips && !boxed) continue;
      const r = inside(box);
      const past = Math.max(
        cutOnPurpose ? 0 : r.left - text.left,
        cutOnPurpose ? 0 : text.right - r.right,
        r.top - text.top,
        text.bottom - r.bottom,
      );
      if (past > SLACK) {
        faults.push(`'${words(node.data)}' runs ${past.toFixed(1)} px past ${name(box)}`);
        break;
      }
    }
    // Icons beside the text in its own box (a button's, a header's, a line's).
    const holder = parent.closest('button, th, td, li, label, .card-sub, .path-line, .dest-path') || parent.parentElement;
    if (holder) {
      for (const glyph of holder.querySelectorAll('.icon')) {
        if (!shown(glyph) || glyph.contains(parent)) continue;
        const g = glyph.getBoundingClientRect();
        for (const r of rects.map((rect) => clipped(rect, parent))) {
          if (overlap(r, g) > 1) {
            faults.push(`'${words(node.data)}' is drawn over an icon in ${name(holder)}`);
            break;
          }
        }
      }
    }
  }
  // An icon (a sort mark, a button's symbol) is whole inside the boxes that clip it.
  for (const glyph of document.querySelectorAll('.icon')) {
    if (!shown(glyph)) continue;
    const g = glyph.getBoundingClientRect();
    if (g.width === 0 || g.height === 0) continue;
    for (let box = glyph.parentElement; box && box !== document.body; box = box.parentElement) {
      const cs = getComputedStyle(box);
      if (/auto|scroll/.test(cs.overflowY) || /auto|scroll/.test(cs.overflowX)) break;
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const r = inside(box);
      const past = Math.max(r.left - g.left, g.right - r.right, r.top - g.top, g.bottom - r.bottom);
      if (past > SLACK) {
        const holder = glyph.closest('button, th, td, li, label') || glyph.parentElement;
        faults.push(`an icon of ${name(holder)} '${words(holder.textContent)}' is cut by ${past.toFixed(1)} px`);
        break;
      }
    }
  }
  // A shortened path: its mark ("…") has a box of its own before the letters it keeps. A path
  // cut by the text engine's own ellipsis in a right-to-left box gets that mark painted over the
  // first letter it keeps.
  for (const path of document.querySelectorAll('.path-start')) {
    if (!shown(path)) continue;
    const clip = path.querySelector('.path-clip') || path;
    if (clip.scrollWidth <= clip.clientWidth + SLACK) continue;
    const mark = getComputedStyle(path, '::before').content;
    if (clip === path || !/\u2026/.test(mark)) {
      faults.push(`the path '${words(path.title)}' is cut without a mark of its own`);
      continue;
    }
    // The mark's box comes first, so the letters kept start after it.
    if (clip.getBoundingClientRect().left - inside(path).left < 1) {
      faults.push(`the mark of the path '${words(path.title)}' covers its letters`);
    }
  }
  // A date keeps its time: the lists' date cells and the duplicates' size and date lines are
  // never cut.
  for (const cell of document.querySelectorAll('td.col-date, .dup-thumb .tiny')) {
    if (shown(cell) && cell.scrollWidth > cell.clientWidth + SLACK) {
      faults.push(`the date '${words(cell.textContent)}' is cut`);
    }
  }
  // A name cut to fit shows where it is cut: what reads of it is the whole name, or holds a "…".
  // A name without its stem (".jpg"), or without a letter from its middle and no mark, reads as
  // another, whole name.
  for (const el of document.querySelectorAll('.name-cut')) {
    if (!shown(el)) continue;
    const whole = el.textContent.replace(/\s+/g, ' ');
    const read = shownText(el);
    if (read !== whole && !read.includes('\u2026')) faults.push(`'${words(whole)}' reads '${read}', cut without its mark`);
  }
  // A name is cut between whole letters: no piece it draws or hides begins with an accent or a
  // joiner that belongs to the letter before it (a bare "c" drawn for a "ç").
  for (const el of document.querySelectorAll('.name-cut')) {
    if (!shown(el)) continue;
    const runs = Array.from(el.children, (run) => run.textContent);
    if (runs.some((run, i) => i > 0 && /^[\p{M}\u200d\ufe0f]/u.test(run))) {
      faults.push(`'${words(el.textContent)}' is cut inside a letter: ${JSON.stringify(runs)}`);
    }
  }
  // Rows of one list in view whose names (or, on the duplicates screen, sources) differ must
  // still read differently once cut.
  for (const table of document.querySelectorAll('table')) for (const names of ['tbody .file-name', 'tbody .file-source']) {
    const seen = new Map();
    for (const el of table.querySelectorAll(names)) {
      if (!shown(el) || !inView(el)) continue;
      const whole = el.textContent;
      const read = shownText(el);
      const other = seen.get(read);
      if (other !== undefined && other !== whole) {
        faults.push(`'${words(other)}' and '${words(whole)}' both read '${read}'`);
      }
      seen.set(read, whole);
    }
  }
  return faults;
}

// What is wrong with how the rows of a list read (`shown`, from `textFaults({names})`) against
// their whole names (`whole`, in the same order): too few rows drawn, two rows that read alike,
// a row without its ".jpg", a short name (one of `shorts`) not shown whole.
export function nameReadingFaults(shown, whole, {shorts = [], fewest = 4} = {}) {
  const faults = [];
  if (shown.length < fewest) faults.push(`rows drawn: ${shown}`);
  if (new Set(shown).size !== shown.length) faults.push(`rows that read alike: ${shown}`);
  for (const name of shown) if (!name.endsWith('.jpg')) faults.push(`without its extension: ${name}`);
  for (const [k, name] of whole.entries()) {
    if (shorts.includes(name) && shown[k] !== name) faults.push(`${name} shows as ${shown[k]}`);
  }
  return faults;
}
