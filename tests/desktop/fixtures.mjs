// Fixtures of the desktop tests: a folder the mock device serves as a phone (real JPEGs with
// capture dates, so lists, counts and dates all have something to format), and the virtual
// phone behind libgphoto2's PTP driver. Made at test time under the test's own folders.
import {execFile} from 'node:child_process';
import {appendFile, mkdir, readFile, utimes, writeFile} from 'node:fs/promises';
import path from 'node:path';
import {promisify} from 'node:util';

import {jpegWithDate} from '../browser/photo-fixtures.mjs';

export {jpegWithDate, listTree, makeFolder} from '../browser/photo-fixtures.mjs';

// `n` dated JPEGs "IMG_1000.jpg"... in `root`/`folder`, one minute apart (the list's date order
// is the name order).
export async function makePhoneFolder(root, folder, n) {
  const dir = path.join(root, folder);
  await mkdir(dir, {recursive: true});
  for (let i = 0; i < n; i += 1) {
    const file = path.join(dir, `IMG_${1000 + i}.jpg`);
    await writeFile(file, jpegWithDate(`2024:03:05 10:${String(i).padStart(2, '0')}:00`));
    const when = new Date(Date.UTC(2024, 2, 5, 10, i));
    await utimes(file, when, when);
  }
  return root;
}

export const VIRTUAL_PHONE_IOLIBS = process.env.QVX_VIRTUAL_PHONE_IOLIBS || '';
export const VIRTUAL_PHONE_NAME = 'Google Inc Nexus/Pixel (MTP)';

// The virtual phone's control file (tests/virtual_phone/virtual_phone.hpp lists its lines):
// `lines(photo)` gives them, `photo` being a real JPEG made by ffmpeg for its previews.
export async function makeVirtualPhone(dir, lines) {
  await mkdir(dir, {recursive: true});
  const photo = path.join(dir, 'photo.jpg');
  await promisify(execFile)('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=96x64',
    '-frames:v', '1', '-y', photo]);
  const control = path.join(dir, 'phone.conf');
  await writeFile(control, `${lines(photo).join('\n')}\n`);
  return {
    control,
    // A line appended changes the running phone.
    set: (line) => appendFile(control, `${line}\n`),
    deleted: async (rel) => (await readFile(control, 'utf8')).split('\n').includes(`deleted=1|${rel}`),
    env: {IOLIBS: VIRTUAL_PHONE_IOLIBS, QVX_VIRTUAL_PHONE: control},
  };
}

export const phonePhotos = (photo, n) =>
  Array.from({length: n}, (_, i) => `file=1|/DCIM/Camera/IMG_${1000 + i}.JPG|||${photo}`);
