// The folder rename road in the desktop window on a real folder: the folder chosen in the
// folder dialog (answered at the GTK host's dialog seam; the page gets the path through the
// host's reply), scanned, prepared, applied in place and undone, with the files on disk
// checked at each step.
import assert from 'node:assert/strict';
import path from 'node:path';
import {test} from 'node:test';

import {listTree, makeFolder} from './fixtures.mjs';
import {expectEventually, openDesktop} from './harness.mjs';

test('a folder renamed in place and the rename undone', async (t) => {
  const app = await openDesktop(t, {
    prepare: (dirs) =>
      makeFolder(path.join(dirs.home, 'Trip'), {
        'IMG_0001.jpg': '2024:03:05 14:30:15',
        'IMG_0002.jpg': '2024:03:05 14:30:15',
        'IMG_0003.jpg': '2023:12:24 09:00:00',
        'notes.txt': 'packing list',
      }),
  });
  const folder = path.join(app.dirs.home, 'Trip');
  const before = await listTree(folder);

  await app.answerNextDialog(folder);
  await app.click('.home-cards .action-card', {text: /Batch rename files in a folder/});
  await app.waitFor('h1, h2', {text: 'Selected folder:', contains: true});
  // The count of the review's row that says `label`.
  const count = (label) =>
    app.evaluate((l) => {
      const row = Array.from(document.querySelectorAll('.summary-row')).find((r) => r.textContent.includes(l));
      return row ? row.querySelector('.summary-count').textContent.trim() : null;
    }, label);
  await expectEventually(() => count('Will be renamed'), '3');
  await expectEventually(() => count('With a numeric suffix'), '2');

  // The prefix typed with the window's keys, cleaned by the backend.
  await app.fill('.prefix input', 'Trip!');
  await app.waitFor('.prefix .example', {text: 'Example: Trip_20260720_143015.jpg'});

  await app.click('button', {text: 'Apply'});
  await app.waitFor('dialog[open]', {text: 'How should the rename be applied?', contains: true});
  await app.click('button', {text: 'Continue', within: 'dialog[open]'});
  await app.click('button', {text: 'Apply anyway', within: 'dialog[open]'});
  await app.waitFor('h1, h2', {text: 'Rename complete'});
  await expectEventually(() => listTree(folder), ['Trip_20231224_090000.jpg', 'Trip_20240305_143015_1.jpg',
    'Trip_20240305_143015_2.jpg', '_rename_log.csv', 'notes.txt']);

  await app.click('button', {text: 'Undo the rename…'});
  await app.click('button', {text: 'Undo', within: 'dialog[open]'});
  await app.waitFor('h1, h2', {text: 'Undone: 3 file(s) went back to their original names'});
  assert.deepEqual((await listTree(folder)).filter((n) => n !== '_rename_log.csv'), before);

  await app.click('button', {text: 'Back to start'});
  await app.waitFor('.home');
  assert.deepEqual(app.pageErrors(), []);
});
