// The catalogue of a phone in the shipped window: the desktop program opened from its home card
// on a folder of photos that libgphoto2's directory driver presents as a camera, the list read
// to the end and shown. Peak resident memory of the program's own process and of its web
// process, each on the full folder less that on an empty one, beside `gphoto2 --list-files`'s
// growth on the same folders; rounds alternate empty and full, ours and the peer's.
//
// Goals: the program's own growth at most 2.5x gphoto2's; the program and its web process
// together at most 40 MB more at 20,000 files; the web process about 1 KB a listed file.
//
// It drives the window through WebKit's WebDriver, which only a test build of the program
// accepts (the desktop tests' harness):
//   QVX_DESKTOP_BIN=build/app/quonderavelix node bench/catalog_memory.mjs \
//     [--files 20000] [--rounds 3] [--dir <scratch folder>]
import {mkdir} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';

import {gphotoListPeakMb, makeCamera, median, openCatalog, option, peaksMb, settle} from './catalog_bench_support.mjs';

const FILES = Number(option('files', process.env.QVX_CATALOG_WINDOW_FILES || '20000'));
const ROUNDS = Math.max(1, Number(option('rounds', '3')));
const DIR = path.resolve(option('dir', path.join(tmpdir(), 'qvx-catalog-window')));

// One run of the program on `camera`: the peaks of its own process and of its web process, in MB,
// once the list of `files` rows has been read and shown.
async function ours(camera, files) {
  const cleanups = [];
  const t = {name: 'catalog window', passed: true, after: (fn) => cleanups.push(fn)};
  try {
    const {app, web} = await openCatalog(t, camera, files);
    // Scroll the list through, as a user looking for a photo does.
    await app.evaluate(() => {
      const el = document.querySelector('.vtable-scroll');
      if (el) el.scrollTop = el.scrollHeight / 2;
    });
    if (files > 0) await app.waitFor('.vt-row');
    // The web process keeps growing for a few seconds after a page has settled, whatever it
    // shows (its own start-up work): both runs are read once it has stopped growing, so the
    // difference is the catalogue's.
    await settle(web);
    return await peaksMb(app);
  } finally {
    for (const fn of cleanups.reverse()) await fn();
  }
}

const empty = path.join(DIR, 'empty');
const full = path.join(DIR, 'full');
await mkdir(path.join(empty, 'DCIM'), {recursive: true});
await makeCamera(full, FILES);
gphotoListPeakMb(empty); // whoever runs first would also pay for reading libgphoto2's drivers from disk

const samples = {own: [], web: [], both: [], peer: [], ratio: []};
for (let round = 0; round < ROUNDS; round += 1) {
  // The order alternates between rounds, so neither side always runs on a warmer machine.
  const runs = round % 2 === 0 ? ['ours', 'peer'] : ['peer', 'ours'];
  let o = null;
  let p = null;
  for (const side of runs) {
    if (side === 'ours') {
      const e = await ours(empty, 0);
      const f = await ours(full, FILES);
      o = {own: f.own - e.own, web: f.web - e.web};
    } else {
      p = gphotoListPeakMb(full) - gphotoListPeakMb(empty);
    }
  }
  samples.own.push(o.own);
  samples.web.push(o.web);
  samples.both.push(o.own + o.web);
  samples.peer.push(p);
  samples.ratio.push(o.own / p);
  console.log(
    `  round ${round + 1}: own ${o.own.toFixed(1)} MB, web ${o.web.toFixed(1)} MB, ` +
      `together ${(o.own + o.web).toFixed(1)} MB; gphoto2 ${p.toFixed(1)} MB; own/gphoto2 ${(o.own / p).toFixed(2)}x`,
  );
}
const fmt = (v) => v.toFixed(1);
console.log(`catalogue of ${FILES} files in one folder in the desktop window, ${ROUNDS} rounds, medians of growth over an empty folder:`);
console.log(`  program's own process ${fmt(median(samples.own))} MB / gphoto2 --list-files ${fmt(median(samples.peer))} MB = ${median(samples.ratio).toFixed(2)}x (goal <= 2.50x)`);
console.log(`  web process ${fmt(median(samples.web))} MB = ${((median(samples.web) * 1024 * 1024) / FILES).toFixed(0)} bytes a file (goal about 1024)`);
console.log(`  together ${fmt(median(samples.both))} MB (goal <= 40 MB at 20,000 files)`);
process.exit(0);
