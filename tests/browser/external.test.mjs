// The external drive flow through the real page and backend: a folder standing in for a
// memory card is read, its files chosen, arranged at the destination and copied, clashes
// resolved, the source deleted when asked, and the batch that arrived handed to the rename.
import assert from 'node:assert/strict';
import {readFile, utimes} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {expectEventually, openApp} from './harness.mjs';
import {jpegWithDate, listTree, makeFolder} from './photo-fixtures.mjs';

const CARD = {
  'DCIM/100CANON/IMG_0001.jpg': '2024:03:05 14:30:15',
  'DCIM/100CANON/IMG_0002.jpg': '2024:03:06 09:00:00',
  'top.jpg': '2023:01:01 08:00:00',
  'notes.txt': 'not a photo',
  '.hidden.jpg': '2023:01:01 08:00:00',
};

// Opens the drive flow on `source` through the folder picker and waits for its file list.
async function openSource(app, source) {
  const {page} = app;
  await page.getByRole('button', {name: /Download from an external drive/}).click();
  await page.getByRole('heading', {name: 'Download from an external drive'}).waitFor();
  await app.answerNextDialog(source);
  await page.getByRole('button', {name: 'Choose a folder…'}).click();
  await page.getByRole('heading', {name: path.basename(source)}).waitFor();
}

async function chooseDestination(app, folder) {
  await app.answerNextDialog(folder);
  await app.page.getByRole('button', {name: /Select destination folder|Change folder/}).click();
  await app.page.locator('.dest-path', {hasText: folder}).waitFor();
}

test('copies a card by date, keeps both on a clash and renames the batch that arrived', async (t) => {
  let source;
  let dest;
  const app = await openApp(t, {
    language: 'en',
    settings: {applyMode: 'rename'},
    prepare: async (dirs) => {
      source = path.join(dirs.home, 'Card');
      dest = path.join(dirs.home, 'Photos');
      await makeFolder(source, CARD);
      await makeFolder(dest, {'2024/03/IMG_0001.jpg': 'already here'});
    },
  });
  const {page} = app;
  await openSource(app, source);
  // Photos start ticked; the document is outside the default kinds; hidden files are left out.
  await page.locator('.list-meta', {hasText: '3 files in the current filter — 3 selected'}).waitFor();
  await expectEventually(() => page.locator('tr.vt-row', {hasText: '.hidden.jpg'}).count(), 0);
  await expectEventually(() => page.locator('tr.vt-row', {hasText: 'notes.txt'}).count(), 0);

  await chooseDestination(app, dest);
  await page.getByRole('button', {name: 'Download 3 files'}).click();

  // Two of the three lie in subfolders: the arrangement is asked, with an example.
  await page.getByRole('heading', {name: 'How should the files be arranged at the destination?'}).waitFor();
  await page.getByText('2 of the 3 selected files are in subfolders of the source.').waitFor();
  await page.locator('.example-box', {hasText: 'goes to: Photos/IMG_0001.jpg'}).waitFor();
  await page.getByText('Keep the drive\'s subfolders').click();
  await page.locator('.example-box', {hasText: 'goes to: Photos/DCIM/100CANON/IMG_0001.jpg'}).waitFor();
  await page.getByText('Arrange by date').click();
  await expectEventually(() => page.getByLabel('Subfolder format').inputValue(), 'byYearMonth');
  await page.locator('.example-box', {hasText: 'goes to: Photos/2024/03/IMG_0001.jpg'}).waitFor();
  await page.getByRole('button', {name: 'Continue'}).click();

  // The existing 2024/03/IMG_0001.jpg clashes; keeping both copies it under another name.
  await page.getByRole('heading', {name: 'Duplicate names found'}).waitFor();
  await expectEventually(() => page.getByLabel('What to do with 2024/03/IMG_0001.jpg').inputValue(), 'keepBoth');
  await page.getByRole('button', {name: 'Continue'}).click();
  await page.getByRole('heading', {name: 'Files downloaded successfully'}).waitFor();
  // The files went into date sub-folders, where a file was already: the screen speaks of the
  // batch alone, never of "no earlier file".
  await expectEventually(() => page.locator('.arrival-counts').textContent(), '3 just downloaded.');
  assert.deepEqual(await listTree(dest), ['2023/', '2023/01/', '2023/01/top.jpg', '2024/', '2024/03/',
    '2024/03/IMG_0001.jpg', '2024/03/IMG_0001_dup2.jpg', '2024/03/IMG_0002.jpg']);
  assert.equal(await readFile(path.join(dest, '2024/03/IMG_0001.jpg'), 'utf8'), 'already here');
  assert.deepEqual(await readFile(path.join(dest, '2024/03/IMG_0001_dup2.jpg')),
      jpegWithDate(CARD['DCIM/100CANON/IMG_0001.jpg']));
  // Nothing was deleted from the card.
  assert.equal((await listTree(source)).length, 7);

  // The rename takes the three that arrived, in their subfolders, without arranging them again.
  await page.getByRole('button', {name: 'Rename the 3 downloaded files'}).click();
  await page.getByRole('heading', {name: 'Selected folder:'}).waitFor();
  await expectEventually(() => page.locator('.summary-row', {hasText: 'Will be renamed'}).locator('.summary-count').textContent(), '3');
  await expectEventually(() => page.locator('.org-note').count(), 0);
  await page.getByRole('button', {name: 'Apply', exact: true}).click();
  await page.getByRole('dialog', {name: 'Irreversible action'}).getByRole('button', {name: 'Apply anyway'}).click();
  await page.getByRole('heading', {name: 'Rename complete'}).waitFor();
  assert.deepEqual(await listTree(dest), ['2023/', '2023/01/', '2023/01/20230101_080000.jpg', '2024/',
    '2024/03/', '2024/03/20240305_143015.jpg', '2024/03/20240306_090000.jpg', '2024/03/IMG_0001.jpg',
    '_rename_log.csv']);
  assert.deepEqual(app.consoleErrors, []);
});

test('a copy made again speaks of the whole batch in its subfolders and renames it all', async (t) => {
  let source;
  let dest;
  const app = await openApp(t, {
    language: 'en',
    settings: {applyMode: 'rename'},
    prepare: async (dirs) => {
      source = path.join(dirs.home, 'Card');
      dest = path.join(dirs.home, 'Photos');
      await makeFolder(source, CARD);
      // An earlier copy, mirrored, put the three photos there already, beside a file of the
      // user's own.
      const earlier = {'old.jpg': '2022:02:02 10:00:00'};
      for (const name of ['DCIM/100CANON/IMG_0001.jpg', 'DCIM/100CANON/IMG_0002.jpg', 'top.jpg']) {
        earlier[name] = CARD[name];
      }
      await makeFolder(dest, earlier);
    },
  });
  const {page} = app;
  await openSource(app, source);
  await page.locator('.list-meta', {hasText: '3 files in the current filter — 3 selected'}).waitFor();
  await chooseDestination(app, dest);
  await page.getByRole('button', {name: 'Download 3 files'}).click();
  await page.getByRole('heading', {name: 'How should the files be arranged at the destination?'}).waitFor();
  await page.getByText('Keep the drive\'s subfolders').click();
  await page.getByRole('button', {name: 'Continue'}).click();
  await page.getByRole('heading', {name: 'Files downloaded successfully'}).waitFor();
  // Nothing was copied again, yet the three photos are this batch: counted where they lie, not
  // as the destination's top level ("0 just downloaded and 2 already in the folder").
  await expectEventually(() => page.locator('.arrival-run').textContent(), '0 copied now, 3 already at the destination.');
  await expectEventually(() => page.locator('.arrival-counts').textContent(), '3 from this copy.');

  await page.getByRole('button', {name: 'Rename the 3 files of this copy'}).click();
  await page.getByRole('heading', {name: 'Selected folder:'}).waitFor();
  await expectEventually(() => page.locator('.summary-row', {hasText: 'Will be renamed'}).locator('.summary-count').textContent(), '3');
  await page.getByRole('button', {name: 'Apply', exact: true}).click();
  await page.getByRole('dialog', {name: 'Irreversible action'}).getByRole('button', {name: 'Apply anyway'}).click();
  await page.getByRole('heading', {name: 'Rename complete'}).waitFor();
  assert.deepEqual(await listTree(dest), ['20230101_080000.jpg', 'DCIM/', 'DCIM/100CANON/',
    'DCIM/100CANON/20240305_143015.jpg', 'DCIM/100CANON/20240306_090000.jpg', '_rename_log.csv',
    'old.jpg']);
  assert.deepEqual(app.consoleErrors, []);
});

// A move made again onto copies an earlier run made, whose times are an hour off (a card read
// across a clock change): in each layout nothing is asked nor copied again, and the arrival says
// what this run did.
const AGAIN = [
  {layout: 'Everything in one folder', places: {'DCIM/100CANON/IMG_0001.jpg': 'IMG_0001.jpg',
    'DCIM/100CANON/IMG_0002.jpg': 'IMG_0002.jpg', 'top.jpg': 'top.jpg'},
  counts: '3 from this copy in the folder, no other file of that type.'},
  {layout: 'Keep the drive\'s subfolders', places: {'DCIM/100CANON/IMG_0001.jpg': 'DCIM/100CANON/IMG_0001.jpg',
    'DCIM/100CANON/IMG_0002.jpg': 'DCIM/100CANON/IMG_0002.jpg', 'top.jpg': 'top.jpg'},
  counts: '3 from this copy.'},
  {layout: 'Arrange by date', places: {'DCIM/100CANON/IMG_0001.jpg': '2024/03/IMG_0001.jpg',
    'DCIM/100CANON/IMG_0002.jpg': '2024/03/IMG_0002.jpg', 'top.jpg': '2023/01/top.jpg'},
  counts: '3 from this copy.'},
];
for (const again of AGAIN) {
  test(`a move made again (${again.layout}) copies nothing twice and says what it did`, async (t) => {
    let source;
    let dest;
    const app = await openApp(t, {
      language: 'en',
      prepare: async (dirs) => {
        source = path.join(dirs.home, 'Card');
        dest = path.join(dirs.home, 'Photos');
        await makeFolder(source, CARD);
        const earlier = {};
        for (const [id, place] of Object.entries(again.places)) earlier[place] = CARD[id];
        await makeFolder(dest, earlier);
        const anHourOff = new Date(Date.now() - 3600 * 1000);
        for (const place of Object.values(again.places)) await utimes(path.join(dest, place), anHourOff, anHourOff);
      },
    });
    const {page} = app;
    await openSource(app, source);
    await page.locator('.list-meta', {hasText: '3 files in the current filter — 3 selected'}).waitFor();
    await chooseDestination(app, dest);
    await page.getByRole('switch', {name: 'Delete from the drive after a successful copy'}).check();
    await page.getByRole('button', {name: 'Download 3 files'}).click();
    await page.getByRole('heading', {name: 'How should the files be arranged at the destination?'}).waitFor();
    await page.getByText(again.layout).click();
    await page.getByRole('button', {name: 'Continue'}).click();
    await page.getByRole('heading', {name: 'Files downloaded successfully'}).waitFor();
    await expectEventually(() => page.locator('.arrival-run').textContent(),
        '0 copied now, 3 already at the destination, 3 deleted from the drive.');
    await expectEventually(() => page.locator('.arrival-counts').textContent(), again.counts);
    await page.getByRole('button', {name: 'Rename the 3 files of this copy'}).waitFor();
    const expected = new Set(Object.values(again.places));
    assert.deepEqual((await listTree(dest)).filter((p) => !p.endsWith('/')).sort(), [...expected].sort());
    for (const [id, place] of Object.entries(again.places)) {
      assert.deepEqual(await readFile(path.join(dest, place)), jpegWithDate(CARD[id]), place);
    }
    assert.deepEqual((await listTree(source)).filter((p) => p.endsWith('.jpg') && !p.startsWith('.')), []);
    assert.deepEqual(app.consoleErrors, []);
  });
}

test('refuses a destination inside the card, deletes what was copied when asked and reads the card again', async (t) => {
  let source;
  let dest;
  const app = await openApp(t, {
    language: 'en',
    prepare: async (dirs) => {
      source = path.join(dirs.home, 'Card');
      dest = path.join(dirs.home, 'Photos');
      await makeFolder(source, CARD);
      await makeFolder(dest, {});
    },
  });
  const {page} = app;
  await openSource(app, source);
  const start = page.locator('.dest-row .btn-accent');

  // A destination inside the source blocks the start.
  await chooseDestination(app, path.join(source, 'DCIM'));
  await page.locator('.dest-bar', {hasText: 'Choose a destination folder different from the source.'}).waitFor();
  await expectEventually(() => start.isDisabled(), true);
  await chooseDestination(app, dest);
  await page.locator('.dest-bar', {hasText: 'Choose a destination folder different from the source.'})
      .waitFor({state: 'detached'});

  // Only the top-level photo: no arrangement question; the switch deletes it from the card.
  await page.getByRole('checkbox', {name: 'Select IMG_0001.jpg'}).uncheck();
  await page.getByRole('checkbox', {name: 'Select IMG_0002.jpg'}).uncheck();
  await page.locator('.list-meta', {hasText: '3 files in the current filter — 1 selected'}).waitFor();
  await page.getByRole('switch', {name: 'Delete from the drive after a successful copy'}).check();
  await page.getByText('It does not go to the Trash').waitFor();
  await page.getByRole('button', {name: 'Download 1 file'}).click();
  await page.getByRole('heading', {name: 'Files downloaded successfully'}).waitFor();
  await page.getByText('1 file(s) deleted from the drive after the copy was verified.').waitFor();
  assert.deepEqual(await listTree(dest), ['top.jpg']);
  assert.ok(!(await listTree(source)).includes('top.jpg'));

  // Back on the list: the deleted file is gone, the other ticks kept, the switch back off.
  await page.getByRole('button', {name: 'Back', exact: true}).click();
  await page.getByRole('heading', {name: 'Card'}).waitFor();
  await page.locator('.list-meta', {hasText: '2 files in the current filter — 0 selected'}).waitFor();
  await expectEventually(() => page.locator('tr.vt-row', {hasText: 'top.jpg'}).count(), 0);
  await expectEventually(() => page.getByRole('switch', {name: 'Delete from the drive after a successful copy'}).isChecked(), false);

  // Both remaining photos lie in a subfolder: the arrangement is asked; Back returns to the list.
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.getByRole('button', {name: 'Download 2 files'}).click();
  await page.getByText('2 of the 2 selected files are in subfolders of the source.').waitFor();
  await page.getByRole('button', {name: 'Back to the list'}).click();
  await page.getByRole('heading', {name: 'Card'}).waitFor();
});

test('says how many files lie deeper than the listing reads', async (t) => {
  let source;
  const app = await openApp(t, {
    language: 'en',
    prepare: async (dirs) => {
      source = path.join(dirs.home, 'Deep');
      const deep = Array.from({length: 70}, () => 'd').join('/');
      await makeFolder(source, {'top.jpg': '2023:01:01 08:00:00', [`${deep}/far.jpg`]: '2023:01:02 08:00:00'});
    },
  });
  await openSource(app, source);
  await app.page.locator('.list-meta', {hasText: '1 file in folders more than 64 levels deep was left out of the list.'}).waitFor();
  await app.page.locator('tr.vt-row', {hasText: 'top.jpg'}).waitFor();
});
