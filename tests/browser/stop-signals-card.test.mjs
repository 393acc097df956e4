// A logout (SIGTERM) or a closed terminal (SIGHUP) in the middle of moving photos off a slow
// memory card: a FAT32 card served through FUSE, whose driver takes a good part of a second over
// each name it changes. The copy stops between two files in whatever phase it is (copying,
// naming a batch, deleting the sources of the copies made) and the application exits by itself
// within a few seconds, well before it would give up waiting and end mid-job: every photo is
// then whole under its own name, on the card or at the destination, and nothing is left hidden
// on either (no photo set aside, no temporary copy). Skipped where FUSE mounts are refused.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import {existsSync} from 'node:fs';
import {mkdir, mkdtemp, readFile, readdir, rm, truncate, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {test} from 'node:test';

import {eventually, openApp} from './harness.mjs';
import {cameraPhotos, filesUnder} from './photo-fixtures.mjs';

const PHOTOS = 150;
const PHOTO_BYTES = 24 * 1024;

// Whether every thread of the process `pid` is stopped ("T" in its state line).
async function allThreadsStopped(pid) {
  const tasks = await readdir(`/proc/${pid}/task`);
  for (const task of tasks) {
    const stat = await readFile(`/proc/${pid}/task/${task}/stat`, 'utf8').catch(() => '');
    const state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
    if (state && state !== 'T' && state !== 't') return false;
  }
  return true;
}

function run(args) {
  const done = spawnSync(args[0], args.slice(1), {encoding: 'utf8'});
  return done.status === 0 ? '' : `${args.join(' ')}: ${done.error ?? ''}${done.stderr ?? ''}`;
}

// A FAT32 card image mounted through FUSE in a folder of its own (never inside the
// application's folders, which are removed recursively at the end); null with the reason when
// the machine refuses it. Unmounted and removed when the test ends.
async function fuseCard(t) {
  if (!existsSync('/dev/fuse')) return {why: 'no /dev/fuse'};
  const root = await mkdtemp(path.join(tmpdir(), 'qvx-card-'));
  const image = path.join(root, 'card.img');
  const mountPoint = path.join(root, 'mnt');
  await mkdir(mountPoint);
  await writeFile(image, '');
  await truncate(image, 64 * 1024 * 1024);
  let why = run(['mkfs.vfat', '-F', '32', image]);
  if (!why) why = run(['fusefat', '-o', 'rw+', image, mountPoint]);
  t.after(async () => {
    if (!why) run(['fusermount', '-u', mountPoint]);
    await rm(root, {recursive: true, force: true});
  });
  return why ? {why} : {path: mountPoint};
}

for (const signal of ['SIGTERM', 'SIGHUP']) {
  test(`${signal} while photos are moved off a slow card ends the application within seconds`, async (t) => {
    const card = await fuseCard(t);
    if (!card.path) {
      t.skip(`no FUSE card on this machine: ${card.why}`);
      return;
    }
    const expected = cameraPhotos(PHOTOS, PHOTO_BYTES);
    for (const [name, bytes] of Object.entries(expected)) {
      await mkdir(path.dirname(path.join(card.path, name)), {recursive: true});
      await writeFile(path.join(card.path, name), bytes);
    }
    let dest;
    const app = await openApp(t, {
      language: 'en',
      prepare: async (dirs) => {
        dest = path.join(dirs.home, 'Photos');
        await mkdir(dest);
      },
    });
    const ids = await app.page.evaluate(async (folder) => {
      const listed = new Promise((resolve) => window.qvxHost.listen('qvx://external-done', resolve));
      await window.qvxHost.invoke('qvx_external_scan', {source: folder});
      await listed;
      const items = await window.qvxHost.invoke('qvx_external_items', {});
      return items.items.map((item) => item.id);
    }, card.path);
    assert.equal(ids.length, PHOTOS);

    await app.page.evaluate(async ([destination, chosen]) => {
      await window.qvxHost.invoke('qvx_external_copy', {
        ids: chosen,
        destination,
        layout: {type: 'mirrorSource'},
        deleteAfter: true,
      });
    }, [dest, ids]);
    // The signal comes once the card has begun to lose its photos: copies are then being named
    // and sources deleted, with more copies waiting for their turn.
    const folder = path.join(card.path, 'DCIM', '100CANON');
    const photosLeft = async () => (await readdir(folder)).filter((name) => name.endsWith('.jpg')).length;
    await eventually(async () => (await photosLeft()) < PHOTOS, {what: 'the first photo moved'});
    // The card is counted with the application paused, every thread of it at a halt (none
    // inside a call to the card's driver), so what is counted is the card as the signal finds
    // it however long a busy machine takes between the count and the signal.
    app.app.signal('SIGSTOP');
    await eventually(async () => await allThreadsStopped(app.app.pid), {what: 'the application paused'});
    const atSignal = await photosLeft();
    app.app.signal(signal);
    const sent = Date.now();
    app.app.signal('SIGCONT');
    const ended = await Promise.race([
      app.app.exited,
      new Promise((resolve) => setTimeout(() => resolve('still running'), 30000).unref()),
    ]);
    const took = Date.now() - sent;
    assert.deepEqual(ended, {code: 0, signal: null});
    // The program waits ten seconds for a job before it exits all the same: the job stopped,
    // and at once: no source is deleted once the stop is seen (those the signal overtook on its
    // way aside), though copies made before it were still waiting for their sources to go.
    assert.ok(took < 8000, `the application took ${took} ms to end`);
    // A job that went on would have moved them all well within that time (a deletion on this
    // card takes milliseconds). How many go after the signal depends on how soon a busy machine
    // runs the thread that hears it, so only the stop itself is asked for.
    const movedAfter = atSignal - await photosLeft();
    assert.ok(movedAfter < atSignal, `all ${atSignal} photos left at the signal were moved after it`);

    const onCard = await filesUnder(card.path);
    const copied = await filesUnder(dest);
    for (const [name, bytes] of [...onCard, ...copied]) {
      assert.ok(name in expected, `${name} is no photo of the card (something left hidden?)`);
      assert.ok(bytes.equals(expected[name]), `${name} is not whole`);
    }
    const lost = Object.keys(expected).filter((name) => !onCard.has(name) && !copied.has(name));
    assert.deepEqual(lost, []);
    t.diagnostic(`ended ${took} ms after the signal, ${movedAfter} moved since; ${PHOTOS - onCard.size} moved, ` +
                 `${copied.size - (PHOTOS - onCard.size)} copied with the photo kept on the card`);
  });
}
