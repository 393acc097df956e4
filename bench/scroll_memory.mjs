// A read through a phone of photos with pictures in the shipped window: the desktop program
// opened from its home card on a folder of photos (each with an EXIF thumbnail of its own) that
// libgphoto2's directory driver presents as a camera, the list read, then gone through from the
// first row to the last a screen at a time, each screen's pictures drawn before the next, as a
// user looking for a photo does. Peak resident memory of the program's own process and of its
// web process before any scroll and after the read-through, in the same run, each less that of
// an empty phone read the same way; and what the two hold at rest afterwards.
//
// Goal: after the read-through the program and its web process together at most 100 MB more
// than on an empty phone; the program's own growth within the thumbnail cache's 48 MiB and the
// catalogue.
//
// It drives the window through WebKit's WebDriver, which only a test build of the program
// accepts (the desktop tests' harness):
//   QVX_DESKTOP_BIN=build/app/quonderavelix node bench/scroll_memory.mjs \
//     [--files 20000] [--rounds 1] [--dir <scratch folder>]
import {mkdir, readFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';

import {makePictureCamera, median, openCatalog, option, peaksMb, settle} from './catalog_bench_support.mjs';

const FILES = Number(option('files', process.env.QVX_SCROLL_FILES || '20000'));
const ROUNDS = Math.max(1, Number(option('rounds', '1')));
const DIR = path.resolve(option('dir', path.join(tmpdir(), 'qvx-scroll-memory')));
// Screens gone through by one call into the page; each call is well inside WebDriver's time
// limit for a script (raised below all the same: the machine may be busy).
const SCREENS_A_CALL = 10;

// Goes down one screen at a time from where the list is, `screens` times or to its end, each
// time waiting until every drawn row's picture has been shown (or the row marked as having
// none). Answers whether the end has been reached and how many pictures were drawn.
const READ_SCREENS = `
  const [screens, done] = [arguments[0], arguments[arguments.length - 1]];
  const el = document.querySelector('.vtable-scroll');
  if (!el) { done({end: true, drawn: 0}); return; }
  let left = screens;
  let drawn = 0;
  const settled = () => {
    const boxes = el.querySelectorAll('.vt-row .thumb');
    for (const box of boxes) {
      if (box.classList.contains('is-miss')) continue;
      const img = box.querySelector('img');
      if (!img || !img.complete) return false;
    }
    drawn += el.querySelectorAll('.vt-row .thumb img').length;
    return true;
  };
  const step = () => {
    if (!settled()) { requestAnimationFrame(step); return; }
    // An empty list (the empty phone) is read at once.
    const end = el.scrollTop + el.clientHeight >= el.scrollHeight - 1 || !el.querySelector('.vt-row');
    if (end || left === 0) { done({end, drawn}); return; }
    left -= 1;
    el.scrollTop += el.clientHeight;
    requestAnimationFrame(() => requestAnimationFrame(step));
  };
  step();
`;

async function rssKb(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
  return Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
}

// One run on `camera`: the peaks before any scroll and after the read-through, and the resident
// memory at rest after it, in MB.
async function run(camera, files) {
  const cleanups = [];
  const t = {name: 'scroll memory', passed: true, after: (fn) => cleanups.push(fn)};
  try {
    const {app, program, web} = await openCatalog(t, camera, files);
    await app.session.call('POST', '/timeouts', {script: 600000});
    await settle(web);
    const before = await peaksMb(app);
    let pictures = 0;
    const started = Date.now();
    for (let calls = 1; ; calls += 1) {
      const r = await app.session.executeAsync(READ_SCREENS, SCREENS_A_CALL);
      pictures += r.drawn;
      if (r.end) break;
      if (calls % 20 === 0) {
        const seconds = ((Date.now() - started) / 1000).toFixed(0);
        process.stderr.write(`  ${calls * SCREENS_A_CALL} screens in ${seconds} s\n`);
      }
    }
    await settle([program, ...web]);
    const after = await peaksMb(app);
    let webRest = 0;
    for (const p of web) webRest = Math.max(webRest, await rssKb(p.pid));
    const rest = {own: (await rssKb(program.pid)) / 1024, web: webRest / 1024};
    return {before, after, rest, pictures};
  } finally {
    for (const fn of cleanups.reverse()) await fn();
  }
}

const empty = path.join(DIR, 'empty');
const full = path.join(DIR, 'pictures');
await mkdir(path.join(empty, 'DCIM'), {recursive: true});
await makePictureCamera(full, FILES);

const keys = ['ownBefore', 'webBefore', 'bothBefore', 'ownAfter', 'webAfter', 'bothAfter', 'ownRest', 'webRest'];
const samples = Object.fromEntries(keys.map((k) => [k, []]));
for (let round = 0; round < ROUNDS; round += 1) {
  // The order alternates between rounds, so neither side always runs on a warmer machine.
  const order = round % 2 === 0 ? ['empty', 'full'] : ['full', 'empty'];
  const runs = {};
  for (const side of order) runs[side] = await run(side === 'empty' ? empty : full, side === 'empty' ? 0 : FILES);
  const e = runs.empty;
  const f = runs.full;
  const d = {
    ownBefore: f.before.own - e.before.own,
    webBefore: f.before.web - e.before.web,
    ownAfter: f.after.own - e.after.own,
    webAfter: f.after.web - e.after.web,
    ownRest: f.rest.own - e.rest.own,
    webRest: f.rest.web - e.rest.web,
  };
  d.bothBefore = d.ownBefore + d.webBefore;
  d.bothAfter = d.ownAfter + d.webAfter;
  for (const k of keys) samples[k].push(d[k]);
  console.log(
    `  round ${round + 1}: ${f.pictures} pictures drawn; peaks on the full phone: program ` +
      `${f.before.own.toFixed(0)} -> ${f.after.own.toFixed(0)} MB, web ${f.before.web.toFixed(0)} -> ` +
      `${f.after.web.toFixed(0)} MB (empty phone: ${e.before.own.toFixed(0)} -> ${e.after.own.toFixed(0)}, ` +
      `${e.before.web.toFixed(0)} -> ${e.after.web.toFixed(0)} MB); growth after the read-through: ` +
      `${d.ownAfter.toFixed(1)} + ${d.webAfter.toFixed(1)} = ${d.bothAfter.toFixed(1)} MB`,
  );
}
const fmt = (k) => median(samples[k]).toFixed(1);
console.log(`read-through of ${FILES} photos with pictures in the desktop window, ${ROUNDS} round(s), medians of growth over an empty phone read the same way:`);
console.log(`  before any scroll: program ${fmt('ownBefore')} MB, web process ${fmt('webBefore')} MB, together ${fmt('bothBefore')} MB`);
console.log(`  after the read-through: program ${fmt('ownAfter')} MB, web process ${fmt('webAfter')} MB, together ${fmt('bothAfter')} MB (goal <= 100 MB)`);
console.log(`  at rest after it (resident): program ${fmt('ownRest')} MB, web process ${fmt('webRest')} MB`);
process.exit(0);
