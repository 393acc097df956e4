// Fixtures of the device-flow tests: a folder that the mock device serves as a phone, written
// at test time, and a way to open the device flow from the home screen.

import {mkdir, mkdtemp, rm, utimes, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';

// Writes `files` ({"DCIM/a.jpg": size, ...}) into a fresh folder; every file is dated
// 2024-03-05 10:00 UTC plus its position in minutes, so the list's date order is the given
// order. The folder is removed when the test ends.
export async function makePhone(t, files) {
  const root = await mkdtemp(path.join(tmpdir(), 'qvx-phone-'));
  t.after(() => rm(root, {recursive: true, force: true}));
  let minute = 0;
  for (const [rel, size] of Object.entries(files)) {
    const file = path.join(root, rel);
    await mkdir(path.dirname(file), {recursive: true});
    await writeFile(file, Buffer.alloc(size, 1));
    const when = new Date(Date.UTC(2024, 2, 5, 10, minute));
    await utimes(file, when, when);
    minute += 1;
  }
  return root;
}

// `n` photos "IMG_1000.jpg"... in `folder`, of 1000 + i bytes.
export function photos(folder, n) {
  const out = {};
  for (let i = 0; i < n; i += 1) out[`${folder}/IMG_${1000 + i}.jpg`] = 1000 + i;
  return out;
}

// Opens the device flow from the home screen's device card.
export async function openDeviceFlow(page) {
  await page.locator('.home-cards .action-card').first().click();
}

// Waits until the list has finished reading: the list is drawn (it shows its read status,
// with a spinner from the start of a read) and its read status holds no spinner. Before the
// list is drawn there is no spinner either, so a wait for its absence alone would pass at once
// and a busy machine would let the test act on a list still being read.
export async function waitReadDone(page) {
  await page.locator('.list-head .read-status').waitFor({state: 'attached'});
  await page.locator('.read-status .spinner').waitFor({state: 'detached'});
}
