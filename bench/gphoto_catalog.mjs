// The catalogue of a phone through the real host: the HTTP host of the browser tests
// (quonderavelix-http, the same application, dispatcher and event path as the desktop program,
// with the page in headless Chromium) opened on a folder of photos that libgphoto2's directory
// driver presents as a camera, its device screen opened from the home card and the list read to
// the end and shown. What it costs is the host process's peak resident memory on the full folder
// less that on an empty one, beside `gphoto2 --list-files`'s growth on the same folders; every
// round measures both sides, the order alternating, and gives its own ratio.
//
// Goal: the host's growth at most 2.5x gphoto2's.
//
//   QVX_HTTP_HOST_BIN=build/app/quonderavelix-http node bench/gphoto_catalog.mjs \
//     [--files 20000] [--rounds 3] [--dir <scratch folder>]
// (tests/browser/install-deps.sh installs the browser tests' packages it uses.)
import {mkdir, readFile, readdir, rm, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';

import {gphotoListPeakMb, makeCamera, option} from './catalog_bench_support.mjs';
import {expectEventually, openApp} from '../tests/browser/harness.mjs';

const FILES = Number(option('files', '20000'));
const ROUNDS = Math.max(1, Number(option('rounds', '3')));
const DIR = path.resolve(option('dir', path.join(tmpdir(), 'qvx-gphoto-catalog')));
// libgphoto2 itself takes minutes over one folder of 160,000 files (gphoto2 --list-files took
// 4 min 20 s of CPU here), far beyond a test's patience.
const LISTING_PATIENCE = 30 * 60_000;

// The host process of a run: the one whose configuration folder is the run's own.
async function hostPid(configDir) {
  for (const entry of await readdir('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const environ = await readFile(`/proc/${entry}/environ`, 'latin1').catch(() => '');
    if (environ.split('\0').includes(`XDG_CONFIG_HOME=${configDir}`)) {
      const comm = (await readFile(`/proc/${entry}/comm`, 'utf8').catch(() => '')).trim();
      if (comm.startsWith('quonderavelix')) return Number(entry);
    }
  }
  throw new Error('the host process was not found');
}

async function peakMb(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
}

// One run of the host on `camera`: its peak in MB once the list of `files` rows is shown.
async function ours(camera, files) {
  const cleanups = [];
  const t = {name: 'catalogue', passed: true, after: (fn) => cleanups.push(fn)};
  try {
    const {page, dirs} = await openApp(t, {env: {QVX_GPHOTO_DIRECTORY_DEVICE: camera}});
    await page.locator('.home-cards .action-card', {hasText: 'Download from'}).first().click();
    if (files > 0) {
      await expectEventually(async () => {
        const text = (await page.locator('.list-counter').textContent().catch(() => '')) || '';
        return Number((/^[\d.,\s\u00a0]+/.exec(text)?.[0] ?? '').replace(/\D/g, ''));
      }, files, {timeout: LISTING_PATIENCE});
    }
    await page.locator('.read-status .spinner').waitFor({state: 'detached'});
    return await peakMb(await hostPid(dirs.config));
  } finally {
    for (const fn of cleanups.reverse()) await fn();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const empty = path.join(DIR, 'empty');
const full = path.join(DIR, `full-${FILES}`);
await mkdir(path.join(empty, 'DCIM'), {recursive: true});
await makeCamera(full, FILES);
gphotoListPeakMb(empty); // whoever runs first would also pay for reading libgphoto2's drivers from disk

const growth = {ours: [], peer: [], ratio: []};
for (let round = 0; round < ROUNDS; round += 1) {
  const order = round % 2 === 0 ? ['ours', 'peer'] : ['peer', 'ours'];
  const r = {};
  for (const side of order) {
    if (side === 'ours') r.ours = (await ours(full, FILES)) - (await ours(empty, 0));
    else r.peer = gphotoListPeakMb(full) - gphotoListPeakMb(empty);
  }
  growth.ours.push(r.ours);
  growth.peer.push(r.peer);
  growth.ratio.push(r.ours / r.peer);
  console.log(
    `  round ${round + 1}: host +${r.ours.toFixed(1)} MB, gphoto2 --list-files +${r.peer.toFixed(1)} MB = ${(r.ours / r.peer).toFixed(2)}x`,
  );
}
console.log(
  `catalogue of ${FILES} files in one folder through quonderavelix-http and its page, ${ROUNDS} rounds, ` +
    `medians: host +${median(growth.ours).toFixed(1)} MB / gphoto2 +${median(growth.peer).toFixed(1)} MB, ` +
    `ratio ${median(growth.ratio).toFixed(2)}x (per round ${growth.ratio.map((x) => x.toFixed(2)).join(', ')}; goal <= 2.50x)`,
);
process.exit(0);
