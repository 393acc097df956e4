// Photos that a kill or a logout left set aside on a drive in the middle of their deletion come
// back without the user doing anything: one the program noted in its state folder at its start,
// with its times and mode, and one whose notes are lost (its long name kept beside it on the
// drive) when the drive is read. The user sees both under their own names.
import assert from 'node:assert/strict';
import {mkdir, stat, writeFile} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {jpegWithDate, listTree, makeFolder} from './fixtures.mjs';
import {expectEventually, openDesktop} from './harness.mjs';

const hex = (text) => Buffer.from(text, 'utf8').toString('hex');

test('photos set aside by an interrupted deletion are back under their names', async (t) => {
  const longName = `${'L'.repeat(236)}.jpg`;  // 240 bytes: no room for it in the hidden name
  const modified = new Date('2024-03-05T14:30:15Z');
  const app = await openDesktop(t, {
    prepare: async (dirs) => {
      const folder = path.join(dirs.home, 'Card', 'DCIM', '100CANON');
      await makeFolder(folder, {'IMG_0002.jpg': '2024:03:06 09:00:00'});
      // Noted in the state folder before it was set aside, as the deletion does.
      const held = '.IMG_0001.jpg.quonderavelix-0a1b2c3d.held';
      const photo = jpegWithDate('2024:03:05 14:30:15');
      await writeFile(path.join(folder, held), photo, {mode: 0o640});
      const seconds = BigInt(modified.getTime() / 1000);
      const note = {
        photos: [{
          folder: hex(folder), held: hex(held), name: hex('IMG_0001.jpg'), size: photo.length,
          accessedNs: Number(seconds * 1000000000n), modifiedNs: Number(seconds * 1000000000n),
          mode: 0o640, uid: process.getuid(), gid: process.getgid(),
        }],
      };
      const register = path.join(dirs.state, 'com.quonderavelix.windows', 'set-aside');
      await mkdir(register, {recursive: true});
      await writeFile(path.join(register, '0123456789abcdef.json'), JSON.stringify(note));
      // Its notes lost: only the hidden name and the name kept beside it on the drive.
      await writeFile(path.join(folder, '.quonderavelix-0badcafe.held'), jpegWithDate('2024:03:07 10:00:00'));
      await writeFile(path.join(folder, '.quonderavelix-0badcafe.name'), longName);
    },
  });
  const card = path.join(app.dirs.home, 'Card');
  const folder = path.join(card, 'DCIM', '100CANON');

  // Back at the start, as it was.
  await expectEventually(async () => (await listTree(folder)).includes('IMG_0001.jpg'), true);
  const back = await stat(path.join(folder, 'IMG_0001.jpg'));
  assert.equal(back.mode & 0o777, 0o640);
  assert.equal(back.mtime.getTime(), modified.getTime());

  // The drive read: every photo listed under its own name.
  await app.click('.home-cards .action-card', {text: /Download from an external drive/});
  await app.waitFor('h1, h2', {text: 'Download from an external drive'});
  await app.answerNextDialog(card);
  await app.click('button', {text: 'Choose a folder…'});
  await app.waitFor('h1, h2', {text: 'Card'});
  await app.waitFor('.list-meta', {text: '3 files in the current filter — 3 selected', contains: true});
  // A row holds its file's whole name, however much of it the row has room to draw.
  await expectEventually(async () => (await app.evaluate(() =>
    Array.from(document.querySelectorAll('.vt-row .file-name'), (el) => el.textContent))).sort(),
    ['IMG_0001.jpg', 'IMG_0002.jpg', longName].sort());
  assert.deepEqual(await listTree(folder), ['IMG_0001.jpg', 'IMG_0002.jpg', longName].sort());
  assert.deepEqual(app.pageErrors(), []);
});
