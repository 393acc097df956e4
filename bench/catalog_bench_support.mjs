// What the catalogue benchmarks share: their command-line options, the camera folders they list
// (with and without pictures), the shipped window opened on such a folder, the peak memory of
// its two processes, and gphoto2's on the same folder.
import {execFileSync, spawnSync} from 'node:child_process';
import {mkdir, readFile, readdir, rm, symlink, writeFile} from 'node:fs/promises';
import path from 'node:path';

import {expectEventually, openDesktop} from '../tests/desktop/harness.mjs';

export function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

// A camera folder of `files` two-byte photos in one folder (as a phone keeps its camera roll;
// the content makes no difference to a listing), kept between runs.
export async function makeCamera(root, files) {
  const marker = `${root}.made`;
  if ((await readFile(marker, 'utf8').catch(() => '')) === String(files)) return;
  await rm(root, {recursive: true, force: true});
  const folder = path.join(root, 'DCIM', '100CAMERA');
  await mkdir(folder, {recursive: true});
  const jpeg = Buffer.from([0xff, 0xd8]);
  for (let i = 0; i < files; i += 500) {
    const writes = [];
    for (let j = i; j < Math.min(files, i + 500); j += 1) {
      writes.push(writeFile(path.join(folder, `IMG_${String(j).padStart(6, '0')}.JPG`), jpeg));
    }
    await Promise.all(writes);
  }
  await writeFile(marker, String(files));
}

// Kibibytes of a process's peak resident memory (VmHWM), or 0 when it is gone.
export async function peakKb(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
  const m = /VmHWM:\s+(\d+)/.exec(status);
  return m ? Number(m[1]) : 0;
}

// `gphoto2 --list-files`'s peak on `camera` in MB, measured by a parent that is small itself.
export function gphotoListPeakMb(camera) {
  const script =
    'import resource,subprocess,sys\n' +
    'r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n' +
    'print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n';
  const run = spawnSync(
    'python3',
    ['-c', script, 'gphoto2', '--camera', 'Directory Browse', '--port', `disk:${camera}`, '--list-files'],
    {encoding: 'utf8'},
  );
  const [code, kb] = (run.stdout || '').trim().split(' ').map(Number);
  if (code !== 0) throw new Error(`gphoto2 failed: ${run.stderr}${run.stdout}`);
  return kb / 1024;
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The JPEG every photo of a camera with pictures is made from: a 960 by 720 picture of about
// 17 KB carrying an EXIF thumbnail of about 7.5 KB (160 by 120, noise, as little compressible
// as a photo's), made with ffmpeg and exiftool in `dir`. The thumbnail opens with a comment
// holding `PICTURE_MARK`, which each photo replaces with its own number: every photo has a
// picture of its own, as on a phone (a web view would share one decoded picture between equal
// data URLs).
const PICTURE_MARK = 'qvx-picture-000000';
async function pictureTemplate(dir) {
  await mkdir(dir, {recursive: true});
  const main = path.join(dir, 'main.jpg');
  const thumb = path.join(dir, 'thumb.jpg');
  const ffmpeg = (filter, size, out) =>
    execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `${filter}=s=${size}`,
      '-frames:v', '1', '-q:v', '14', '-y', out]);
  ffmpeg('testsrc2', '960x720', main);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i',
    'nullsrc=s=160x120,geq=random(1)*255:128:128', '-frames:v', '1', '-q:v', '14', '-y', thumb]);
  const bytes = await readFile(thumb);
  const text = Buffer.from(PICTURE_MARK, 'latin1');
  const comment = Buffer.concat([Buffer.from([0xff, 0xfe, 0, text.length + 2]), text]);
  await writeFile(thumb, Buffer.concat([bytes.subarray(0, 2), comment, bytes.subarray(2)]));
  execFileSync('exiftool', ['-q', '-overwrite_original', `-ThumbnailImage<=${thumb}`,
    '-DateTimeOriginal=2024:03:05 10:00:00', main]);
  const photo = await readFile(main);
  const at = photo.indexOf(text);
  if (at < 0) throw new Error('the EXIF thumbnail of the benchmark photo was not written');
  return {photo, at};
}

// A camera folder of `files` photos in one folder, each with a thumbnail of its own (above),
// kept between runs.
export async function makePictureCamera(root, files) {
  const marker = `${root}.made`;
  if ((await readFile(marker, 'utf8').catch(() => '')) === `pictures ${files}`) return;
  await rm(root, {recursive: true, force: true});
  const {photo, at} = await pictureTemplate(`${root}.template`);
  const folder = path.join(root, 'DCIM', '100CAMERA');
  await mkdir(folder, {recursive: true});
  for (let i = 0; i < files; i += 500) {
    const writes = [];
    for (let j = i; j < Math.min(files, i + 500); j += 1) {
      const own = Buffer.from(photo);
      own.write(`qvx-picture-${String(j).padStart(6, '0')}`, at, 'latin1');
      writes.push(writeFile(path.join(folder, `IMG_${String(j).padStart(6, '0')}.JPG`), own));
    }
    await Promise.all(writes);
  }
  await writeFile(marker, `pictures ${files}`);
}

// Waits until the resident memory of `processes` has stayed within 1 MB for two seconds (at most
// half a minute).
export async function settle(processes) {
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

// The program's own process and its web processes.
export async function windowProcesses(app) {
  const processes = await descendants(app.driver.child.pid);
  const program = processes.find((p) => p.comm === 'quonderavelix');
  const web = processes.filter((p) => p.comm.startsWith('WebKitWebProces'));
  if (!program || web.length === 0) throw new Error(`processes not found: ${JSON.stringify(processes)}`);
  return {program, web};
}

// The peaks of the program's own process and of its web process, in MB.
export async function peaksMb(app) {
  const {program, web} = await windowProcesses(app);
  const own = await peakKb(program.pid);
  let webPeak = 0;
  for (const p of web) webPeak = Math.max(webPeak, await peakKb(p.pid));
  if (!own || !webPeak) throw new Error('the processes ended before they were measured');
  return {own: own / 1024, web: webPeak / 1024};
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

// The program opened from its home card on `camera`, a folder libgphoto2's directory driver
// presents as a camera, once its list of `files` rows has been read: the window and the two
// processes. `t` takes the clean-ups as a test does.
export async function openCatalog(t, camera, files) {
  const driver = await diskPortDriver();
  const app = await openDesktop(t, {
    env: {QVX_GPHOTO_DIRECTORY_DEVICE: camera},
    // libgphoto2's "disk" port driver alone, which the directory driver needs: the run sees
    // none of the machine's own devices.
    prepare: (dirs) => symlink(driver, path.join(dirs['iolibs-none'], 'disk.so')),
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
  return {app, ...(await windowProcesses(app))};
}
