// The transfer screens in the real page against the real backend: the destination bar (free
// space, folder dialog), the duplicates screen, the progress screen following its job's events,
// and the arrival screen counting what arrived through the folder rename backend. The screens
// are opened through the page's own modules, as the device and drive flows open them; job
// events are sent as the backend sends them.
import assert from 'node:assert/strict';
import {mkdir, writeFile} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {expectEventually, openApp} from './harness.mjs';

// A 1-by-1 PNG, so the backend has a real picture to make a thumbnail of.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==',
  'base64',
);

test('destination bar: free space against the selection, the folder dialog and what blocks the start', async (t) => {
  let dest;
  const {page, answerNextDialog, journal} = await openApp(t, {
    language: 'en',
    prepare: async (dirs) => {
      dest = path.join(dirs.home, 'Pictures');
      await mkdir(dest);
    },
  });
  await page.evaluate(async (preset) => {
    const {DestinationBar} = await import('/js/screens/transfer.js');
    window.changes = [];
    window.bar = new DestinationBar({preset, pickTitle: 'Where', onStart: () => {}, onChange: (p) => window.changes.push(p)});
    document.getElementById('main').replaceChildren(window.bar.el);
  }, dest);
  await page.locator('.space-line', {hasText: 'Free at destination:'}).waitFor();
  await expectEventually(() => page.locator('.space-line').textContent(), /^No files selected·Free at destination: /);
  const start = page.locator('.dest-start');
  await expectEventually(() => start.textContent(), 'Download 0 files');
  await expectEventually(() => start.isDisabled(), true);

  const free = await page.evaluate(() => window.bar.free);
  assert.equal(typeof free, 'number');
  await page.evaluate((n) => window.bar.update({count: 1, bytes: n}), free);
  await expectEventually(() => start.textContent(), 'Download 1 file');
  await expectEventually(() => start.isEnabled(), true);
  await expectEventually(() => page.locator('.space-warn').count(), 0);

  await page.evaluate((n) => window.bar.update({count: 2, bytes: n + 1}), free);
  await page.locator('.space-warn', {hasText: 'Not enough space at the destination: 1 bytes short.'}).waitFor();
  await expectEventually(() => start.isDisabled(), true);

  await page.evaluate(() => window.bar.update({bytes: 10, blocker: 'Wait for the list to finish loading.'}));
  await page.locator('.space-warn', {hasText: 'Wait for the list to finish loading.'}).waitFor();
  await expectEventually(() => start.isDisabled(), true);
  await page.evaluate(() => window.bar.update({blocker: null}));
  await expectEventually(() => start.isEnabled(), true);

  // A cancelled dialog changes nothing; a chosen folder replaces the path and is reported.
  await answerNextDialog(null);
  await page.getByRole('button', {name: 'Change folder…'}).click();
  await page.waitForFunction(async () => (await window.qvxHost.invoke('qvx_test_journal', {})).dialogs.length === 1);
  const other = path.dirname(dest);
  await answerNextDialog(other);
  await page.getByRole('button', {name: 'Change folder…'}).click();
  await page.locator('.dest-path', {hasText: new RegExp(`^${other}$`)}).waitFor();
  await expectEventually(() => page.evaluate(() => window.changes), [other]);
  // Both dialogs opened at the folder chosen then: the cancelled one left it as it was.
  assert.deepEqual((await journal()).dialogs, [
    {title: 'Where', defaultPath: dest},
    {title: 'Where', defaultPath: dest},
  ]);
});

test('duplicates: choices per file and for all, the deletion warning, thumbnails of both files', async (t) => {
  let existing;
  const {page} = await openApp(t, {
    language: 'en',
    prepare: async (dirs) => {
      existing = path.join(dirs.home, 'a.png');
      await writeFile(existing, PNG);
    },
  });
  await page.evaluate(async (existingPath) => {
    const {duplicatesScreen} = await import('/js/screens/transfer.js');
    const {show} = await import('/js/nav.js');
    const rows = [
      {key: 'id-a', name: 'a.png', existingPath, existingSize: 1500, existingModified: '2024-03-05T10:00:00Z', incomingSize: 2000, incomingModified: null, incomingThumb: () => Promise.resolve(null)},
      {key: 'id-b', name: 'b.jpg', existingPath: '/nowhere/b.jpg', incomingThumb: () => Promise.resolve(null)},
      {key: 'id-c', name: 'c.jpg', existingPath: '/nowhere/c.jpg', resolution: 'keepExisting'},
    ];
    show(
      duplicatesScreen({
        intro: 'Intro',
        rules: 'Rules',
        newLabel: 'New (device)',
        rows,
        deletes: (r) => r === 'keepIncoming',
        onContinue: (choices) => {
          window.choices = Object.fromEntries(choices);
        },
      }),
    );
  }, existing);
  await page.getByRole('heading', {name: 'Duplicate names found'}).waitFor();
  await expectEventually(() => page.locator('.bulk-bar strong').textContent(), 'Apply to all 3:');
  await page.getByText('Now: 1 keep existing · 0 keep new · 2 keep both').waitFor();
  await expectEventually(() => page.locator('[role=alert]').count(), 0);
  // The existing file's picture comes from the backend; a row without size or date has an empty line.
  await page.locator('.vt-row').first().locator('.dup-thumb').first().locator('img').waitFor();
  await expectEventually(() => page.locator('.vt-row').first().locator('.dup-thumb .tiny').first().textContent(), /^2 KB · /);
  await expectEventually(() => page.locator('.vt-row').nth(1).locator('.dup-thumb .tiny').first().textContent(), '');

  await page.locator('.bulk-bar').getByRole('button', {name: 'Keep new'}).click();
  await page.getByText('Now: 0 keep existing · 3 keep new · 0 keep both').waitFor();
  await page.locator('.infobar-warning', {hasText: '3 file(s) will be permanently deleted by these choices.'}).waitFor();
  await page.getByRole('combobox', {name: 'What to do with b.jpg'}).selectOption('keepBoth');
  await page.getByText('Now: 0 keep existing · 2 keep new · 1 keep both').waitFor();
  await page.locator('.infobar-warning', {hasText: '2 file(s) will be permanently deleted'}).waitFor();
  await page.getByRole('button', {name: 'Continue'}).click();
  await expectEventually(() => page.evaluate(() => window.choices), {'id-a': 'keepIncoming', 'id-b': 'keepBoth', 'id-c': 'keepIncoming'});
});

test('progress: only its own job counts, files and bytes shown, cancel asked once, the end handed over', async (t) => {
  const {page, emit} = await openApp(t, {language: 'en'});
  // A job that ended before its screen existed still ends the screen (the bridge replays it).
  await emit('qvx://download-done', {jobId: 7, result: {imported: 1}});
  await page.evaluate(async () => {
    const {progressScreen} = await import('/js/screens/transfer.js');
    const {show} = await import('/js/nav.js');
    window.ends = [];
    const open = (jobId) =>
      show(
        progressScreen({
          jobId,
          title: 'Downloading',
          progressEvent: 'qvx://download-progress',
          doneEvent: 'qvx://download-done',
          verb: 'download',
          onDone: (p) => window.ends.push(p),
        }),
      );
    open(7);
    await new Promise((resolve) => setTimeout(resolve, 0));
    open(8);
  });
  await expectEventually(() => page.evaluate(() => window.ends), [{jobId: 7, result: {imported: 1}}]);
  await page.getByText('Starting…').waitFor();

  await emit('qvx://download-progress', {jobId: 3, filesDone: 9, filesTotal: 9, bytesDone: 1, bytesTotal: 1, current: 'other.jpg'});
  await emit('qvx://download-progress', {
    jobId: 8,
    filesDone: 1,
    filesTotal: 3,
    bytesDone: 500,
    bytesTotal: 2000,
    current: 'IMG_0001.HEIC',
    bytesPerSecond: 250,
    etaSeconds: 200,
  });
  await page.locator('.progress-count', {hasText: 'Downloading 2 of 3 files'}).waitFor();
  await expectEventually(() => page.locator('.progress-bytes').textContent(), '500 bytes of 2 KB — 2 KB left');
  await expectEventually(() => page.locator('.progress-time').textContent(), 'Estimated time remaining: 3 min 20 s');
  await expectEventually(() => page.locator('.progress-current').textContent(), 'IMG_0001.HEIC');
  await expectEventually(() => page.evaluate(() => [document.querySelector('progress').value, document.querySelector('progress').max]), [500, 2000]);

  // Without byte totals the bar counts files; the last file reads n of n, not n + 1.
  await emit('qvx://download-progress', {jobId: 8, filesDone: 3, filesTotal: 3, bytesDone: 0, bytesTotal: 0, current: null});
  await page.locator('.progress-count', {hasText: 'Downloading 3 of 3 files'}).waitFor();
  await expectEventually(() => page.locator('.progress-bytes').textContent(), '');
  await expectEventually(() => page.locator('.progress-time').textContent(), '');
  await expectEventually(() => page.evaluate(() => [document.querySelector('progress').value, document.querySelector('progress').max]), [3, 3]);

  const cancel = page.locator('.progress-cancel');
  await cancel.click();
  await expectEventually(() => cancel.isDisabled(), true);

  await emit('qvx://download-done', {jobId: 99, result: {}});
  await emit('qvx://download-done', {jobId: 8, result: {cancelled: true}});
  await page.waitForFunction(() => window.ends.length === 2);
  await expectEventually(() => page.evaluate(() => window.ends[1]), {jobId: 8, result: {cancelled: true}});
});

async function showArrival(page, record) {
  await page.evaluate(async (r) => {
    const {arrivalScreen} = await import('/js/screens/transfer.js');
    const {show} = await import('/js/nav.js');
    show(arrivalScreen(r));
  }, record);
}

test('arrival: new and older files by category, the buttons that follow, notes, errors and leaving', async (t) => {
  let dest;
  const {page} = await openApp(t, {
    language: 'en',
    prepare: async (dirs) => {
      dest = path.join(dirs.home, 'Phone');
      await mkdir(dest);
      for (const name of ['old1.jpg', 'old2.jpg', 'new.jpg', 'new.pdf']) await writeFile(path.join(dest, name), PNG);
    },
  });
  const errors = Array.from({length: 51}, (_, i) => ({name: `f${i}.jpg`, message: 'I/O error'}));
  await showArrival(page, {
    destination: dest,
    savedFiles: ['new.jpg', 'new.pdf'],
    alreadyConverted: [],
    errorCount: 1,
    errors,
    notes: [{kind: 'warning', text: 'Note one'}, {text: 'Note two'}],
    organizationDecided: false,
  });
  await page.getByRole('heading', {name: 'Download finished with errors'}).waitFor();
  await page.getByText('1 file(s) failed to download').waitFor();
  await expectEventually(() => page.getByText(`Folder: ${dest}`).count(), 1);
  await page.locator('.infobar-warning', {hasText: 'Note one'}).waitFor();
  await page.locator('.infobar-info', {hasText: 'Note two'}).waitFor();
  await expectEventually(() => page.locator('.error-details li').count(), 50);
  await expectEventually(() => page.locator('.error-details li').first().textContent(), 'f0.jpg: I/O error');

  // Both new categories are in scope: 2 new of 4 in the folder.
  await page.getByText('2 just downloaded and 2 already in the folder.').waitFor();
  await expectEventually(() => page.locator('.panel .chip').allTextContents(), ['Photos and videos (3)', 'Documents (1)']);
  await page.getByText(/Outside photos and videos there is usually no capture date/).waitFor();
  await page.getByRole('button', {name: 'Rename the 2 new'}).waitFor();
  await page.getByRole('button', {name: 'Rename all 4'}).waitFor();

  await page.locator('.panel .chip', {hasText: 'Documents'}).click();
  await page.getByText('1 just downloaded and 2 already in the folder.').waitFor();
  await page.getByRole('button', {name: 'Rename only the new one'}).waitFor();
  await page.getByRole('button', {name: 'Rename all 3'}).waitFor();
  await expectEventually(() => page.getByText(/Outside photos and videos/).count(), 0);
  await expectEventually(() => page.getByRole('button', {name: 'Close without renaming'}).count(), 1);

  // Cancel asks first; staying keeps the screen, confirming goes home.
  await page.getByRole('button', {name: 'Cancel', exact: true}).click();
  await page.getByRole('dialog', {name: 'Back to start?'}).waitFor();
  await page.getByRole('button', {name: 'Stay here'}).click();
  await page.getByRole('button', {name: 'Cancel', exact: true}).click();
  await page.getByRole('button', {name: 'Back to start'}).click();
  await page.locator('.home-cards').waitFor();
});

test('arrival with nothing new offers to rename what is already in the folder', async (t) => {
  let dest;
  const {page} = await openApp(t, {
    language: 'en',
    settings: {keepRunningInBackground: false},
    prepare: async (dirs) => {
      dest = path.join(dirs.home, 'Phone');
      await mkdir(dest);
      for (const name of ['a.jpg', 'b.mp4', 'c.mp3']) await writeFile(path.join(dest, name), PNG);
    },
  });
  await showArrival(page, {destination: dest, savedFiles: [], alreadyConverted: [], errorCount: 0, errors: [], notes: []});
  await page.getByRole('heading', {name: 'Files downloaded successfully'}).waitFor();
  await page.getByText('0 just downloaded and 2 already in the folder.').waitFor();
  await page.getByRole('button', {name: 'Rename the 2 already in the folder'}).waitFor();
  await expectEventually(() => page.getByRole('button', {name: 'Quit without renaming'}).count(), 1);
  // Nothing arrived, so Cancel goes home without asking.
  await page.getByRole('button', {name: 'Cancel', exact: true}).click();
  await page.locator('.home-cards').waitFor();
});
