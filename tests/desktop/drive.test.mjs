// The drive road in the desktop window: a folder read as a drive (chosen in the folder dialog,
// answered at the GTK host's seam), its photos copied to a destination arranged by date.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {listTree, makeFolder} from './fixtures.mjs';
import {expectEventually, openDesktop} from './harness.mjs';

test('a folder read as a drive and copied by date', async (t) => {
  const app = await openDesktop(t, {
    prepare: async (dirs) => {
      await makeFolder(path.join(dirs.home, 'Card'), {
        'DCIM/100CANON/IMG_0001.jpg': '2024:03:05 14:30:15',
        'DCIM/100CANON/IMG_0002.jpg': '2024:03:06 09:00:00',
        'top.jpg': '2023:01:01 08:00:00',
        'notes.txt': 'not a photo',
      });
      await makeFolder(path.join(dirs.home, 'Photos'), {});
    },
  });
  const source = path.join(app.dirs.home, 'Card');
  const dest = path.join(app.dirs.home, 'Photos');

  await app.click('.home-cards .action-card', {text: /Download from an external drive/});
  await app.waitFor('h1, h2', {text: 'Download from an external drive'});
  await app.answerNextDialog(source);
  await app.click('button', {text: 'Choose a folder…'});
  await app.waitFor('h1, h2', {text: 'Card'});
  await app.waitFor('.list-meta', {text: '3 files in the current filter — 3 selected', contains: true});
  await expectEventually(async () => (await app.texts('.vt-row .file-name')).sort(), ['IMG_0001.jpg', 'IMG_0002.jpg', 'top.jpg']);

  await app.answerNextDialog(dest);
  await app.click('button', {text: /Select destination folder|Change folder/});
  await app.waitFor('.dest-path', {text: dest, contains: true});
  await app.click('button', {text: 'Download 3 files'});

  await app.waitFor('h1, h2', {text: 'How should the files be arranged at the destination?'});
  await app.click('label.radio-card', {text: 'Arrange by date', contains: true});
  await app.waitFor('.example-box', {text: 'goes to: Photos/2024/03/IMG_0001.jpg', contains: true});
  await app.click('button', {text: 'Continue'});
  await app.waitFor('h1, h2', {text: 'Files downloaded successfully'});
  await expectEventually(() => app.texts('.arrival-counts'), ['3 just downloaded.']);
  assert.deepEqual(await listTree(dest), ['2023/', '2023/01/', '2023/01/top.jpg', '2024/', '2024/03/',
    '2024/03/IMG_0001.jpg', '2024/03/IMG_0002.jpg']);
  assert.deepEqual(await readFile(path.join(dest, '2024/03/IMG_0002.jpg')),
    await readFile(path.join(source, 'DCIM/100CANON/IMG_0002.jpg')));
  assert.deepEqual(app.pageErrors(), []);
});
