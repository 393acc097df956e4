// A logout, a shutdown or a terminal ends the application with a signal (SIGTERM, SIGHUP,
// SIGINT). In the middle of a drive copy that deletes the drive's photos, the copy stops between
// two files and the application exits by itself, as on Quit: every photo is then whole under
// its own name, on the drive or at the destination (on both only where its source was not
// deleted yet), and nothing else is left in either folder. A second signal while it ends
// changes nothing.
import assert from 'node:assert/strict';
import {existsSync, statSync} from 'node:fs';
import {writeFile} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {expectEventually, openApp} from './harness.mjs';
import {cameraPhotos, filesUnder, jpegWithDate, makeFolder} from './photo-fixtures.mjs';

// Enough photos that the copy still runs when its first progress report arrives (after 200 ms
// of copying): while photos are copied, or (on a busy machine, where the report comes late)
// while the copies are named and their sources deleted.
const PHOTOS = 1000;
const PHOTO_BYTES = 16 * 1024;

for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
  test(`${signal} in the middle of a deleting drive copy ends the application at a safe point`, async (t) => {
    const expected = cameraPhotos(PHOTOS, PHOTO_BYTES);
    let source;
    let dest;
    const app = await openApp(t, {
      language: 'en',
      prepare: async (dirs) => {
        source = path.join(dirs.home, 'Card');
        dest = path.join(dirs.home, 'Photos');
        await makeFolder(source, expected);
        await makeFolder(dest, {});
      },
    });
    const ids = await app.page.evaluate(async (folder) => {
      const listed = new Promise((resolve) => window.qvxHost.listen('qvx://external-done', resolve));
      await window.qvxHost.invoke('qvx_external_scan', {source: folder});
      await listed;
      const items = await window.qvxHost.invoke('qvx_external_items', {});
      return items.items.map((item) => item.id);
    }, source);
    assert.equal(ids.length, PHOTOS);

    // The signal goes as soon as the copy reports its first progress, twice.
    await app.page.evaluate(async ([destination, chosen]) => {
      const progress = new Promise((resolve) => window.qvxHost.listen('qvx://external-copy-progress', resolve));
      await window.qvxHost.invoke('qvx_external_copy', {
        ids: chosen,
        destination,
        layout: {type: 'mirrorSource'},
        deleteAfter: true,
      });
      await progress;
    }, [dest, ids]);
    app.app.signal(signal);
    app.app.signal(signal);

    // It ends by itself, as on Quit, and soon (well before a session's end would kill it).
    const ended = await Promise.race([
      app.app.exited,
      new Promise((resolve) => setTimeout(() => resolve('still running'), 30000).unref()),
    ]);
    assert.deepEqual(ended, {code: 0, signal: null});

    const onDrive = await filesUnder(source);
    const copied = await filesUnder(dest);
    for (const [name, bytes] of [...onDrive, ...copied]) {
      assert.ok(name in expected, `${name} is no photo of the drive (a temporary left behind?)`);
      assert.ok(bytes.equals(expected[name]), `${name} is not whole`);
    }
    const lost = Object.keys(expected).filter((name) => !onDrive.has(name) && !copied.has(name));
    assert.deepEqual(lost, []);
    t.diagnostic(`${copied.size - (PHOTOS - onDrive.size)} copied with the source kept, ` +
                 `${PHOTOS - onDrive.size} moved, ${PHOTOS - copied.size} not copied`);
  });
}

// A folder of dated photos, one second apart, each with bytes of its own.
function datedPhotos(count, bytes) {
  const out = {};
  const start = Date.UTC(2024, 2, 5, 8, 0, 0);
  for (let i = 0; i < count; ++i) {
    const d = new Date(start + i * 1000).toISOString();
    const date = `${d.slice(0, 4)}:${d.slice(5, 7)}:${d.slice(8, 10)} ${d.slice(11, 19)}`;
    const name = `IMG_${String(i).padStart(4, '0')}.jpg`;
    out[name] = Buffer.concat([jpegWithDate(date), Buffer.alloc(bytes, i % 251), Buffer.from(name)]);
  }
  return out;
}

// Every file under `folder` whose name (or a folder on its way) begins with a dot.
async function hiddenUnder(folder) {
  return [...(await filesUnder(folder)).keys()].filter((name) => name.split('/').some((part) => part.startsWith('.')));
}

test('SIGTERM during a long copy-mode apply stops it between two copies, and the next opening says how to go on', async (t) => {
  const COUNT = 1500;
  const expected = datedPhotos(COUNT, 32 * 1024);
  let folder;
  const app = await openApp(t, {
    language: 'en',
    prepare: async (dirs) => {
      folder = path.join(dirs.home, 'Trip');
      await makeFolder(folder, expected);
    },
  });
  await app.page.evaluate(async (chosen) => {
    const host = window.qvxHost;
    await host.invoke('qvx_folder_open', {folder: chosen});
    const scanned = new Promise((resolve) => host.listen('qvx://scan-done', resolve));
    await host.invoke('qvx_folder_scan', {kinds: ['photo', 'video']});
    await scanned;
    await host.invoke('qvx_rename_prepare', {convertHeic: false});
    await host.invoke('qvx_rename_apply', {mode: 'copy'});
  }, folder);
  app.app.signal('SIGTERM');

  // It ends by itself, soon: the apply stops between two copies instead of running to its end.
  const ended = await Promise.race([
    app.app.exited,
    new Promise((resolve) => setTimeout(() => resolve('still running'), 30000).unref()),
  ]);
  assert.deepEqual(ended, {code: 0, signal: null});

  // The originals are as they were; every copy is whole; nothing hidden but the run's record.
  const files = await filesUnder(folder);
  for (const [name, bytes] of Object.entries(expected)) assert.ok(files.get(name)?.equals(bytes), `${name} changed`);
  const originals = new Set(Object.values(expected).map((b) => b.toString('base64')));
  const copies = [...files].filter(([name]) => name.startsWith('renamed/'));
  for (const [name, bytes] of copies) assert.ok(originals.has(bytes.toString('base64')), `${name} is no whole copy`);
  assert.ok(copies.length < COUNT, 'the apply ran to its end before the signal');
  assert.deepEqual(await hiddenUnder(folder), ['.qvx-run']);

  // The next start: opening the folder tells how many copies were made, once.
  const next = await openApp(t, {language: 'en'});
  const info = await next.invoke('qvx_folder_open', {folder});
  assert.deepEqual(info.applyInterrupted, {mode: 'copy', files: COUNT, conversions: 0, stopped: true,
    renamed: 0, copied: copies.length, converted: 0, moved: 0, errors: 0});
  // The record stays, told, naming the copies made for the copy run that finishes this one.
  assert.deepEqual(await hiddenUnder(folder), ['.qvx-run']);
  t.diagnostic(`${copies.length} of ${COUNT} copies made before the stop`);
});

// The record a copy-mode run leaves when the program's end stops it: its plan (`files` copies,
// the first `conversions` of them HEIC conversions), what identifies the folder it was made in (as
// a record written whole names it: the folder's device and inode, no inode of its own), then what
// it had done. Each entry framed as the program frames it: CRC-32C of the type and payload, the
// payload's length, the type. A record that does not say where it was made is no record of ours.
function stoppedCopyRecord(folder, files, conversions, done) {
  const crc32c = (bytes) => {
    let c = 0xFFFFFFFF;
    for (const byte of bytes) {
      c ^= byte;
      for (let k = 0; k < 8; k++) c = c & 1 ? (0x82F63B78 ^ (c >>> 1)) >>> 0 : c >>> 1;
    }
    return (c ^ 0xFFFFFFFF) >>> 0;
  };
  const number = (n) => {
    const out = [];
    for (; n >= 0x80; n = Math.floor(n / 128)) out.push((n % 128) | 0x80);
    out.push(n);
    return out;
  };
  const bytes = (text) => [...number(Buffer.byteLength(text)), ...Buffer.from(text)];
  const entry = (type, payload) => {
    const head = Buffer.alloc(9);
    head.writeUInt32LE(crc32c([type, ...payload]), 0);
    head.writeUInt32LE(payload.length, 4);
    head[8] = type;
    return Buffer.concat([head, Buffer.from(payload)]);
  };
  const plan = [...number(1), ...number(0), ...number(0), ...number(0), ...number(0), ...number(files)];
  for (let i = 0; i < files; i++) {
    plan.push(...bytes(`IMG_${i}.${i < conversions ? 'HEIC' : 'jpg'}`), ...bytes(`${i}.jpg`),
        ...number(i < conversions ? 1 : 0));
  }
  plan.push(...number(0));
  // The device number as the program reads it (major << 32 | minor), from the C library's one.
  const st = statSync(folder, {bigint: true});
  const major = ((st.dev >> 8n) & 0xfffn) | ((st.dev >> 32n) & ~0xfffn);
  const minor = (st.dev & 0xffn) | ((st.dev >> 12n) & ~0xffn);
  const identity = entry(0xF0, [...number(Number((major << 32n) | minor)), ...number(Number(st.ino)),
    ...number(0), ...number(0)]);
  const made = [entry(1, plan), entry(1, plan), identity, identity];
  // A run cut by a kill wrote no counts: its plan alone.
  if (done) made.push(entry(6, [0, done.copied, done.converted, 0, 0].flatMap(number)));
  return Buffer.concat(made);
}

test('the opening of a folder whose copy was stopped says what was done and how to go on', async (t) => {
  let folder;
  const app = await openApp(t, {
    language: 'en',
    prepare: async (dirs) => {
      folder = path.join(dirs.home, 'Trip');
      await makeFolder(folder, {'IMG_0001.jpg': '2024:01:01 10:00:00'});
      await writeFile(path.join(folder, '.qvx-run'), stoppedCopyRecord(folder, 40, 12, {copied: 9, converted: 3}));
    },
  });
  await app.answerNextDialog(folder);
  await app.page.getByRole('button', {name: /Batch rename files in a folder/}).click();
  await app.page.getByRole('alert').filter({hasText: 'The last copy of this folder was stopped when the program closed, ' +
      'between two files: 9 of 40 renamed copies made in the sub-folder, 3 of 12 HEIC converted to JPG; every ' +
      'original is untouched. To finish, make the copies again below: the copies already made are kept.'}).waitFor();
});

test('a copy cut short is finished in its own mode: the dialog opens on copying and renaming in place waits', async (t) => {
  let folder;
  const app = await openApp(t, {
    language: 'en',
    prepare: async (dirs) => {
      folder = path.join(dirs.home, 'Trip');
      await makeFolder(folder, {'IMG_0001.jpg': '2024:01:01 10:00:00'});
      await writeFile(path.join(folder, '.qvx-run'), stoppedCopyRecord(folder, 3, 0, null));
    },
  });
  const {page} = app;
  await app.answerNextDialog(folder);
  await page.getByRole('button', {name: /Batch rename files in a folder/}).click();
  // The page names the mode the cut run had, and what waits for it.
  await page.getByRole('alert').filter({hasText: 'The last copy of this folder into its sub-folder ("Copy first, to review") ' +
      'did not reach its end'}).waitFor();
  await page.getByRole('alert').filter({hasText: 'Renaming in place waits until that copy is finished'}).waitFor();

  await page.getByRole('button', {name: 'Apply', exact: true}).click();
  const mode = page.getByRole('dialog', {name: 'How should the rename be applied?'});
  await expectEventually(() => mode.getByRole('radio', {name: /Copy first, to review/}).isChecked(), true);
  // Renaming in place instead is refused, saying how to go on; nothing changes.
  await mode.getByRole('radio', {name: /Rename in place/}).check();
  await mode.getByRole('button', {name: 'Continue'}).click();
  await page.getByRole('dialog', {name: 'Irreversible action'}).getByRole('button', {name: 'Apply anyway'}).click();
  await page.getByText('A copy into a subfolder was cut short in this folder. Finish it first: apply again with ' +
      '"Copy first, to review"', {exact: false}).waitFor();
  assert.deepEqual(await hiddenUnder(folder), ['.qvx-run']);
  assert.ok(!existsSync(path.join(folder, 'renamed')), 'nothing was copied or renamed');
});
