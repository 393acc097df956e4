// What the tests of the two file lists share (lists-drive.test.mjs, lists-phone.test.mjs): a
// source of hundreds of files in three folders and two kinds, and the checks of a list filtered
// while scrolled to its end.
import assert from 'node:assert/strict';

import {eventually, expectEventually} from './harness.mjs';

// 417 camera photos, 32 pictures and 12 clips in three folders.
export const CAMERA = 417;
export const PICTURES = 32;
export const CLIPS = 12;
export const TOTAL = CAMERA + PICTURES + CLIPS;
const two = (n) => String(n).padStart(2, '0');
export function sourceFiles() {
  const files = {};
  for (let i = 0; i < CAMERA; i += 1) {
    files[`DCIM/Camera/IMG_${1000 + i}.jpg`] = `2024:03:05 ${two(8 + Math.floor(i / 60))}:${two(i % 60)}:00`;
  }
  for (let i = 0; i < PICTURES; i += 1) files[`Pictures/PIC_${1000 + i}.jpg`] = `2024:04:01 10:${two(i)}:00`;
  for (let i = 0; i < CLIPS; i += 1) files[`Movies/CLIP_${1000 + i}.mp4`] = `not a real clip ${i}`;
  return files;
}

// Scrolls the list to its end and waits for its last row. The list may still be redrawing for a
// filter just changed (its height still the old one), so it is scrolled again until the row
// shows.
export async function scrollToEnd(app, rows) {
  await eventually(async () => {
    await app.evaluate(() => {
      const box = document.querySelector('.file-browser .vtable-scroll');
      box.scrollTop = box.scrollHeight;
    });
    return (await app.count(`.vt-row[data-index="${rows - 1}"] .file-name`)) > 0;
  }, {what: `the list's last row (${rows - 1})`});
}

// The names of the rows in view, and the indexes they carry.
function rowsInView(app) {
  return app.evaluate(() => {
    const box = document.querySelector('.file-browser .vtable-scroll').getBoundingClientRect();
    return Array.from(document.querySelectorAll('.file-browser .vt-row'))
      .filter((tr) => {
        const r = tr.getBoundingClientRect();
        return r.bottom > box.top + 34 && r.top < box.bottom;
      })
      .map((tr) => ({index: Number(tr.dataset.index), name: tr.querySelector('.file-name').textContent}));
  });
}

// After a filter picked at the end of the list: the rows in view are rows of the new list (with
// its names and in its range), and the status says `counter` and `outside`.
export async function redrawnWhole(app, {rows, names, counter, outside}) {
  await expectEventually(async () => (await app.texts('.list-meta > span:first-child'))[0], counter);
  await eventually(async () => {
    const shown = await rowsInView(app);
    return shown.length > 0 && shown.every((r) => r.index < rows && names.test(r.name));
  }, {what: `rows of ${names} in view`});
  const warning = await app.texts('.list-meta .muted:not(.left-out)');
  assert.deepEqual(warning, outside ? [outside] : []);
  assert.deepEqual(app.pageErrors(), []);
}
