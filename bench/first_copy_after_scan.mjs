// The first drive copy right after a scan, as a user makes it: the desktop program (its real
// WebKitGTK window on a private Xvfb, driven through WebKitWebDriver like the desktop tests)
// reads a folder of phone photos of 2-8 MB and videos as a drive, and the moment its list shows,
// the user picks a destination and presses "Download N files". Measured from that click to the
// copy's end event, plus `sync -f` of the destination (wall), and the CPU of the program with its
// web view's processes over the same span; beside `cp -a` of the same folder followed by
// `sync -f` of its destination. The source is read into the page cache before each side. Rounds
// alternate which side goes first; each round prints its own ratio.
//
//   node bench/first_copy_after_scan.mjs --source <folder of photos and videos>
//        --dir <scratch folder on the same file system> [--rounds N]
// Environment: QVX_DESKTOP_BIN (the quonderavelix executable), QVX_WEBDRIVER (WebKitWebDriver);
// QVX_FIRST_COPY_SETTLED=1 also times the same copy started 5 s after the list showed (what the
// first copy must not exceed); QVX_FIRST_COPY_DETAIL=1 prints the CPU per thread and when the
// progress events reached the page.
import {execFileSync, spawnSync} from 'node:child_process';
import {readdirSync, readFileSync, rmSync, mkdirSync, openSync, readSync, closeSync} from 'node:fs';
import path from 'node:path';

import {openDesktop} from '../tests/desktop/harness.mjs';

function arg(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}
// Absolute, as the folder dialog gives them: the program is handed these paths as a user's picks.
const source = arg('source') && path.resolve(arg('source'));
const scratch = arg('dir') && path.resolve(arg('dir'));
const rounds = Number(arg('rounds', '3'));
if (!source || !scratch) {
  console.error('usage: first_copy_after_scan.mjs --source <folder> --dir <scratch> [--rounds N]');
  process.exit(2);
}
const HZ = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
const files = readdirSync(source).filter((n) => !n.startsWith('.')).sort();

// `pid` and every process below it, each once (a finished thread's children are gone with it).
function processTree(pid) {
  const pids = [pid];
  for (let i = 0; i < pids.length; i += 1) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pids[i]}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      try {
        const kids = readFileSync(`/proc/${pids[i]}/task/${task}/children`, 'utf8').trim();
        if (kids) pids.push(...kids.split(/\s+/).map(Number));
      } catch {
        // the thread ended meanwhile
      }
    }
  }
  return pids;
}

// User + system ticks of a /proc stat line.
function statTicks(stat) {
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(f[11]) + Number(f[12]);
}

// User + system seconds of the process `pid` and its descendants (finished threads included).
function treeSeconds(pid) {
  let ticks = 0;
  for (const p of processTree(pid)) {
    try {
      ticks += statTicks(readFileSync(`/proc/${p}/stat`, 'utf8'));
    } catch {
      // gone
    }
  }
  return ticks / HZ;
}

// Seconds per thread name of every process of the tree (for QVX_FIRST_COPY_DETAIL).
function threadSeconds(pid) {
  const out = new Map();
  for (const p of processTree(pid)) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${p}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      try {
        const stat = readFileSync(`/proc/${p}/task/${task}/stat`, 'utf8');
        const name = `${p}:${stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))}`;
        out.set(name, (out.get(name) || 0) + statTicks(stat) / HZ);
      } catch {
        // gone
      }
    }
  }
  return out;
}

// Every byte of the source read once, so that both sides start from a warm page cache.
function warm() {
  const buffer = Buffer.alloc(1 << 20);
  for (const name of files) {
    const fd = openSync(path.join(source, name), 'r');
    while (readSync(fd, buffer, 0, buffer.length, null) > 0);
    closeSync(fd);
  }
}

function syncFolder(folder) {
  const r = spawnSync('sync', ['-f', folder]);
  if (r.status !== 0) throw new Error(`sync -f ${folder} failed`);
}

function clear(folder) {
  rmSync(folder, {recursive: true, force: true});
  syncFolder(path.dirname(folder));
}

function peer(round) {
  const dest = path.join(scratch, `peer-${round}`);
  clear(dest);
  warm();
  const start = process.hrtime.bigint();
  // bash's `times` gives the user and system time of its children (cp and sync).
  const r = spawnSync('bash', ['-c', 'cp -a "$1" "$2" && sync -f "$2" && times', 'bash', source, dest]);
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  if (r.status !== 0) throw new Error(`cp -a failed: ${r.stderr}`);
  const line = r.stdout.toString().trim().split('\n')[1] || '0m0s 0m0s';
  const secs = line.split(/\s+/).map((t) => {
    const m = /(\d+)m([\d.]+)s/.exec(t);
    return m ? Number(m[1]) * 60 + Number(m[2]) : 0;
  });
  clear(dest);
  return {wall, cpu: secs[0] + secs[1]};
}

// Drives the program from its home screen through the drive road; the copy starts the moment
// the list is there.
async function product(round, settle = 0) {
  const dest = path.join(scratch, `ours-${round}`);
  clear(dest);
  mkdirSync(dest, {recursive: true});
  warm();
  const cleanups = [];
  const t = {after: (fn) => cleanups.push(fn), passed: true};
  try {
    const app = await openDesktop(t, {language: 'en'});
    const programPid = app.driver.child.pid;
    await app.click('.home-cards .action-card', {text: /Download from an external drive/});
    await app.waitFor('h1, h2', {text: 'Download from an external drive'});
    await app.answerNextDialog(source);
    await app.click('button', {text: 'Choose a folder…'});
    await app.waitFor('.list-meta', {text: `${files.length} files in the current filter`, contains: true});
    await app.answerNextDialog(dest);
    await app.click('button', {text: /Select destination folder|Change folder/});
    await app.waitFor('.dest-path', {text: dest, contains: true});
    // The settled side: the same copy once whatever the list started has long ended.
    if (settle > 0) await new Promise((resolve) => setTimeout(resolve, settle * 1000));
    await app.evaluate(() => {
      window.__benchDone = null;
      document.addEventListener('click', () => (window.__benchClick ??= performance.now()), true);
      window.qvxHost.listen('qvx://external-copy-done', () => (window.__benchDone = performance.now()));
      window.__benchProgress = [];
      window.qvxHost.listen('qvx://external-copy-progress', (e) =>
        window.__benchProgress.push([performance.now(), e.payload && e.payload.filesDone]));
    });
    const cpu0 = treeSeconds(programPid);
    const detail0 = process.env.QVX_FIRST_COPY_DETAIL ? threadSeconds(programPid) : null;
    await app.click('button', {text: `Download ${files.length} files`});
    let times = null;
    const deadline = Date.now() + 10 * 60_000;
    for (;;) {
      times = await app.evaluate(() => ({click: window.__benchClick, done: window.__benchDone}));
      if (times.done !== null) break;
      if (Date.now() > deadline) throw new Error('the copy did not end within 10 minutes');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    if (detail0) {
      console.log('    CPU from the click to the end event:');
      for (const [name, secs] of threadSeconds(programPid)) {
        const d = secs - (detail0.get(name) || 0);
        if (d >= 0.05) console.log(`    ${name}: ${d.toFixed(2)} s`);
      }
    }
    if (process.env.QVX_FIRST_COPY_DETAIL) {
      const p = await app.evaluate(() => window.__benchProgress);
      const at = (ms) => ((ms - times.click) / 1000).toFixed(2);
      console.log(`    events: first progress at ${p.length ? at(p[0][0]) : '-'} s, ` +
        `${p.length} progress events, done at ${at(times.done)} s; ` +
        p.map(([ms, n]) => `${at(ms)}:${n}`).join(' '));
    }
    const syncStart = process.hrtime.bigint();
    syncFolder(dest);
    const syncSeconds = Number(process.hrtime.bigint() - syncStart) / 1e9;
    const cpu = treeSeconds(programPid) - cpu0;
    if (detail0) {
      console.log('    CPU from the click to the end of sync -f:');
      for (const [name, secs] of threadSeconds(programPid)) {
        const d = secs - (detail0.get(name) || 0);
        if (d >= 0.05) console.log(`    ${name}: ${d.toFixed(2)} s`);
      }
    }
    await app.waitFor('h1, h2', {text: 'Files downloaded successfully'});
    const copied = readdirSync(dest).length;
    if (copied !== files.length) throw new Error(`${copied} of ${files.length} files copied`);
    return {wall: (times.done - times.click) / 1000 + syncSeconds, cpu};
  } finally {
    for (const fn of cleanups.reverse()) await fn();
    clear(dest);
  }
}

mkdirSync(scratch, {recursive: true});
const ratios = [];
let megabytes = 0;
for (const name of files) megabytes += readFileSync(path.join(source, name)).length / 1e6;
console.log(`first copy after a scan: ${files.length} files, ${megabytes.toFixed(0)} MB, ${rounds} rounds`);
for (let round = 1; round <= rounds; round += 1) {
  let ours;
  let theirs;
  if (round % 2 === 1) {
    ours = await product(round);
    theirs = peer(round);
  } else {
    theirs = peer(round);
    ours = await product(round);
  }
  const ratio = ours.wall / theirs.wall;
  ratios.push(ratio);
  let settledNote = '';
  if (process.env.QVX_FIRST_COPY_SETTLED) {
    const settled = await product(round, 5);
    settledNote = `; the same copy 5 s after the list showed: ${settled.wall.toFixed(2)} s wall, ` +
      `${settled.cpu.toFixed(2)} s CPU, ratio ${(settled.wall / theirs.wall).toFixed(2)}`;
  }
  console.log(`  round ${round} (${round % 2 === 1 ? 'program first' : 'cp first'}): program ${ours.wall.toFixed(2)} s ` +
    `wall, ${ours.cpu.toFixed(2)} s CPU; cp -a + sync -f ${theirs.wall.toFixed(2)} s wall, ` +
    `${theirs.cpu.toFixed(2)} s CPU; time ratio ${ratio.toFixed(2)}${settledNote}`);
}
ratios.sort((a, b) => a - b);
const median = ratios[Math.floor(ratios.length / 2)];
console.log(`first copy after a scan: median time ratio ${median.toFixed(2)} against cp -a + sync -f ` +
  `(goal <= 1.20): ${median <= 1.2 ? 'met' : 'NOT met'}`);
// The harness's X server is stopped by a test runner's hook, which a plain run never reaches.
for (const task of readdirSync(`/proc/${process.pid}/task`)) {
  for (const kid of readFileSync(`/proc/${process.pid}/task/${task}/children`, 'utf8').trim().split(/\s+/)) {
    if (kid && readFileSync(`/proc/${kid}/comm`, 'utf8').trim() === 'Xvfb') process.kill(Number(kid));
  }
}
process.exit(0);
