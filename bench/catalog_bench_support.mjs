// What the catalogue benchmarks share: their command-line options, the camera folder they list,
// a process's peak memory and gphoto2's on the same folder.
import {spawnSync} from 'node:child_process';
import {mkdir, readFile, rm, writeFile} from 'node:fs/promises';
import path from 'node:path';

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
