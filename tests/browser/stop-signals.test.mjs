// A logout, a shutdown or a terminal ends the application with a signal (SIGTERM, SIGHUP,
// SIGINT). In the middle of a drive copy that deletes the drive's photos, the copy stops between
// two files and the application exits by itself, as on Quit: every photo is then whole under
// its own name, on the drive or at the destination (on both only where its source was not
// deleted yet), and nothing else is left in either folder. A second signal while it ends
// changes nothing.
import assert from 'node:assert/strict';
import {readFile, readdir} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {openApp} from './harness.mjs';
import {jpegWithDate, makeFolder} from './photo-fixtures.mjs';

// Enough photos that the copy still runs when its first progress report arrives (after 200 ms
// of copying): while photos are copied, or (on a busy machine, where the report comes late)
// while the copies are named and their sources deleted.
const PHOTOS = 1000;
const PHOTO_BYTES = 16 * 1024;

function photos() {
  const out = {};
  for (let i = 0; i < PHOTOS; ++i) {
    const name = `DCIM/100CANON/IMG_${String(i).padStart(4, '0')}.jpg`;
    const bytes = [jpegWithDate('2024:03:05 14:30:15'), Buffer.alloc(PHOTO_BYTES, i % 251), Buffer.from(name)];
    out[name] = Buffer.concat(bytes);
  }
  return out;
}

// Every file under `folder` (relative names), with its bytes.
async function filesUnder(folder) {
  const out = new Map();
  for (const entry of await readdir(folder, {recursive: true, withFileTypes: true})) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    out.set(path.relative(folder, file), await readFile(file));
  }
  return out;
}

for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
  test(`${signal} in the middle of a deleting drive copy ends the application at a safe point`, async (t) => {
    const expected = photos();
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
