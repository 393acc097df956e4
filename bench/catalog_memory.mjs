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
import {mkdir, readFile, readdir, rm, symlink, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';

import {gphotoListPeakMb, makeCamera, option, peakKb} from './catalog_bench_support.mjs';
import {expectEventually, openDesktop} from '../tests/desktop/harness.mjs';

const FILES = Number(option('files', process.env.QVX_CATALOG_WINDOW_FILES || '20000'));
const ROUNDS = Math.max(1, Number(option('rounds', '3')));
const DIR = path.resolve(option('dir', path.join(tmpdir(), 'qvx-catalog-window')));

// Waits until the resident memory of `processes` has stayed within 1 MB for two seconds (at most
// half a minute).
async function settle(processes) {
  const rss = async () => {
    let sum = 0;
    for (const p of processes) {
      const status = await readFile(`/proc/${p.pid}/status`, 'utf8').catch(() => '');
      sum += Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
    }
    return sum;
  };
  let last = await rss();
  let steady = 0;
  for (let i = 0; i < 60 && steady < 4; i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    const now = await rss();
    steady = Math.abs(now - last) < 1024 ? steady + 1 : 0;
    last = now;
  }
}

// Every process below `root`, with its command name.
async function descendants(root) {
  const parents = new Map();
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, 'utf8').catch(() => '');
    const m = /^\d+ \((.*)\) \S+ (\d+)/s.exec(stat);
    if (m) parents.set(Number(entry), {comm: m[1], ppid: Number(m[2])});
  }
  const out = [];
  const walk = (pid) => {
    for (const [child, info] of parents) {
      if (info.ppid !== pid) continue;
      out.push({pid: child, comm: info.comm});
      walk(child);
    }
  };
  walk(root);
  return out;
}

// One run of the program on `camera`: the peaks of its own process and of its web process, in MB,
// once the list of `files` rows has been read and shown.
async function ours(camera, files) {
  const cleanups = [];
  const t = {name: 'catalog window', passed: true, after: (fn) => cleanups.push(fn)};
  try {
    const app = await openDesktop(t, {
      env: {QVX_GPHOTO_DIRECTORY_DEVICE: camera},
      // libgphoto2's "disk" port driver alone, which the directory driver needs: the run sees
      // none of the machine's own devices.
      prepare: (dirs) => symlink(DISK_PORT_DRIVER, path.join(dirs['iolibs-none'], 'disk.so')),
    });
    await app.click('.home-cards .action-card', {text: /Download from/});
    if (files > 0) {
      // The counter's first number is the rows in the list (its separators follow the locale).
      await expectEventually(async () => {
        const text = await app.evaluate(() => document.querySelector('.list-counter')?.textContent ?? '');
        return Number((/^[\d.,\s\u00a0]+/.exec(text)?.[0] ?? '').replace(/\D/g, ''));
      }, files);
    }
    await app.waitGone('.read-status .spinner');
    // Scroll the list through, as a user looking for a photo does.
    await app.evaluate(() => {
      const el = document.querySelector('.vtable-scroll');
      if (el) el.scrollTop = el.scrollHeight / 2;
    });
    if (files > 0) await app.waitFor('.vt-row');
    const processes = await descendants(app.driver.child.pid);
    const program = processes.find((p) => p.comm === 'quonderavelix');
    const web = processes.filter((p) => p.comm.startsWith('WebKitWebProces'));
    // The web process keeps growing for a few seconds after a page has settled, whatever it
    // shows (its own start-up work): both runs are read once it has stopped growing, so the
    // difference is the catalogue's.
    await settle(web);
    const own = program ? await peakKb(program.pid) : 0;
    let webPeak = 0;
    for (const p of web) webPeak = Math.max(webPeak, await peakKb(p.pid));
    if (!own || !webPeak) throw new Error(`processes not found: ${JSON.stringify(processes)}`);
    return {own: own / 1024, web: webPeak / 1024};
  } finally {
    for (const fn of cleanups.reverse()) await fn();
  }
}

// libgphoto2's port driver for folders presented as cameras.
async function diskPortDriver() {
  const base = '/usr/lib/x86_64-linux-gnu/libgphoto2_port';
  for (const version of (await readdir(base).catch(() => [])).sort().reverse()) {
    const file = path.join(base, version, 'disk.so');
    if (await readFile(file).then(() => true, () => false)) return file;
  }
  throw new Error(`libgphoto2's disk port driver was not found under ${base}`);
}
const DISK_PORT_DRIVER = await diskPortDriver();

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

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
