// The device flow over libgphoto2's own PTP driver: the virtual phone of the device tests (a
// port driver that is an Android phone) seen by the real backend. Search, open and catalogue,
// thumbnails, a download with a name clash, deletion after download (the phone's word
// counts), a cancelled download and a phone pulled out mid-file.
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {appendFile, mkdir, mkdtemp, readFile, readdir, rm, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {test} from 'node:test';
import {promisify} from 'node:util';

import {openDeviceFlow, waitReadDone} from './device-helpers.mjs';
import {expectEventually, openApp} from './harness.mjs';

const IOLIBS = process.env.QVX_VIRTUAL_PHONE_IOLIBS;
const NAME = 'Google Inc Nexus/Pixel (MTP)';
const skip = IOLIBS ? false : 'the virtual phone was not built (QVX_VIRTUAL_PHONE=ON builds it)';

// A real JPEG (for thumbnails), made by ffmpeg.
async function jpeg(dir) {
  const file = path.join(dir, 'photo.jpg');
  await promisify(execFile)('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=96x64',
    '-frames:v', '1', '-y', file]);
  return file;
}

// The phone's control file (see tests/virtual_phone/virtual_phone.hpp), and the app's options.
async function makeVirtualPhone(t, lines) {
  const dir = await mkdtemp(path.join(tmpdir(), 'qvx-vphone-'));
  t.after(() => rm(dir, {recursive: true, force: true}));
  const control = path.join(dir, 'phone.conf');
  const photo = await jpeg(dir);
  await writeFile(control, `${lines(photo).join('\n')}\n`);
  return {
    control,
    set: (line) => appendFile(control, `${line}\n`),
    has: async (line) => (await readFile(control, 'utf8')).split('\n').includes(line),
    deleted: async (rel) => (await readFile(control, 'utf8')).split('\n').includes(`deleted=1|${rel}`),
    options: {env: {IOLIBS, QVX_VIRTUAL_PHONE: control}},
  };
}

const photos = (photo, n) =>
  Array.from({length: n}, (_, i) => `file=1|/DCIM/Camera/IMG_${1000 + i}.JPG|||${photo}`);

async function readyWithDestination(app, dest) {
  const {page} = app;
  await openDeviceFlow(page);
  await page.getByRole('heading', {name: NAME, level: 1}).waitFor();
  await waitReadDone(page);
  await app.answerNextDialog(dest);
  await page.getByRole('button', {name: 'Select destination folder…'}).click();
  await page.locator('.dest-path', {hasText: dest}).waitFor();
}

function destIn(holder) {
  return async (dirs) => {
    holder.dest = path.join(dirs.home, 'Dest');
    await mkdir(holder.dest);
  };
}

test('an Android phone: catalogue of both storages with thumbnails, a clash kept both ways, deletion after download', {skip}, async (t) => {
  const phone = await makeVirtualPhone(t, (photo) => [
    'kind=android',
    ...photos(photo, 3),
    `file=2|/DCIM/Camera/IMG_2000.JPG|||${photo}`,
  ]);
  const at = {};
  const app = await openApp(t, {
    language: 'en',
    ...phone.options,
    prepare: async (dirs) => {
      await destIn(at)(dirs);
      await writeFile(path.join(at.dest, 'IMG_1001.JPG'), 'older file');
    },
  });
  const {page} = app;
  await readyWithDestination(app, at.dest);
  await page.locator('.list-counter', {hasText: '4 files in the current filter'}).waitFor();
  // The phone's previews arrive: no "no thumbnails" status.
  await expectEventually(() => page.locator('.toolbar-status', {hasText: 'This device provides no thumbnails'}).count(), 0);
  await expectEventually(async () => (await page.locator('.vt-row img').count()) > 0, true);

  await page.getByRole('checkbox', {name: 'Select IMG_1000.JPG'}).check();
  await page.getByRole('checkbox', {name: 'Select IMG_1001.JPG'}).check();
  await page.getByRole('switch', {name: 'Delete from the device after a successful download'}).check();
  await page.getByRole('button', {name: 'Download 2 files'}).click();
  await page.getByRole('heading', {name: 'Duplicate names found'}).waitFor();
  await page.getByRole('button', {name: 'Continue'}).click();
  await page.getByRole('heading', {name: /Files downloaded/}).waitFor();
  const names = (await readdir(at.dest)).sort();
  assert.equal(names.length, 3, names.join(', '));
  assert.equal(await readFile(path.join(at.dest, 'IMG_1001.JPG'), 'utf8'), 'older file');
  await expectEventually(() => phone.deleted('/DCIM/Camera/IMG_1000.JPG'), true);
  await expectEventually(() => phone.deleted('/DCIM/Camera/IMG_1001.JPG'), true);
});

test('a phone that refuses deletion keeps its files, and they stay in the list', {skip}, async (t) => {
  const phone = await makeVirtualPhone(t, (photo) => ['kind=android', 'refuse_delete=1', ...photos(photo, 2)]);
  const at = {};
  const app = await openApp(t, {language: 'en', ...phone.options, prepare: destIn(at)});
  const {page} = app;
  await readyWithDestination(app, at.dest);
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.getByRole('switch', {name: 'Delete from the device after a successful download'}).check();
  await page.getByRole('button', {name: 'Download 2 files'}).click();
  await page.getByRole('heading', {name: /Download finished|Files downloaded/}).waitFor();
  assert.equal((await readdir(at.dest)).length, 2);
  assert.equal(await phone.deleted('/DCIM/Camera/IMG_1000.JPG'), false);
  await page.getByRole('button', {name: 'Back'}).click();
  await waitReadDone(page);
  await expectEventually(() => page.locator('.vt-row .file-name').allTextContents(), ['IMG_1000.JPG', 'IMG_1001.JPG']);
});

test('a phone pulled out mid-file: what arrived stays, the rest fails, nothing half-written lands', {skip}, async (t) => {
  const phone = await makeVirtualPhone(t, () => [
    'kind=android',
    'file=1|/DCIM/Camera/VID_0001.MP4|3000000||',
    'file=1|/DCIM/Camera/VID_0002.MP4|3000000||',
    'unplug_after=4500000',
  ]);
  const at = {};
  const app = await openApp(t, {language: 'en', ...phone.options, prepare: destIn(at)});
  const {page} = app;
  await readyWithDestination(app, at.dest);
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.getByRole('button', {name: 'Download 2 files'}).click();
  await page.getByRole('heading', {name: 'Download finished with errors'}).waitFor();
  await page.getByText('1 file(s) failed to download').waitFor();
  assert.deepEqual(await readdir(at.dest), ['VID_0001.MP4']);
  assert.equal((await readFile(path.join(at.dest, 'VID_0001.MP4'))).length, 3000000);
});

test('cancelling a download while the phone stopped answering mid-file ends with what had arrived', {skip}, async (t) => {
  const phone = await makeVirtualPhone(t, () => [
    'kind=android',
    ...Array.from({length: 40}, (_, i) => `file=1|/DCIM/Camera/VID_${1000 + i}.MP4|2000000||`),
  ]);
  const at = {};
  const app = await openApp(t, {language: 'en', ...phone.options, prepare: destIn(at)});
  const {page} = app;
  await readyWithDestination(app, at.dest);
  // The phone stops answering by itself in the third file, so the download is still running
  // when Cancel is clicked, however fast or slow the machine is.
  await phone.set('stall_after=5000000');
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.getByRole('button', {name: 'Download 40 files'}).click();
  await page.getByRole('heading', {name: 'Downloading'}).waitFor();
  await expectEventually(() => phone.has('stalling=1'), true);
  await page.locator('.progress-cancel').click();
  // The phone answers again: the job sees the cancel, not a phone that stopped answering.
  await phone.set('stall=0');
  await page.locator('.infobar-info', {hasText: 'Download cancelled'}).waitFor();
  const arrived = await readdir(at.dest);
  assert.ok(arrived.length < 40, `all files arrived despite the cancel: ${arrived.length}`);
  for (const name of arrived) assert.equal((await readFile(path.join(at.dest, name))).length, 2000000);
});

test('an iPhone before "Trust": the locked screen with the Trust hint, and read by itself once trusted', {skip}, async (t) => {
  const phone = await makeVirtualPhone(t, (photo) => [
    'kind=iphone',
    'trusted=0',
    `file=1|/DCIM/100APPLE/IMG_0001.JPG|||${photo}`,
  ]);
  const {page} = await openApp(t, {language: 'en', ...phone.options});
  await openDeviceFlow(page);
  // Nothing to read yet: the locked screen, not an empty list nor a library error.
  await page.getByRole('heading', {name: /connected but locked/}).waitFor();
  await page.getByText('Unlock the device and tap "Trust" if asked.').waitFor();
  await phone.set('trusted=1');
  await page.locator('.vt-row .file-name', {hasText: 'IMG_0001.JPG'}).waitFor({timeout: 30000});
});

test('a locked Android phone: the locked screen in Portuguese, and read by itself once unlocked', {skip}, async (t) => {
  const phone = await makeVirtualPhone(t, (photo) => ['kind=android', 'locked=1', ...photos(photo, 1)]);
  const {page} = await openApp(t, {language: 'pt', ...phone.options});
  await openDeviceFlow(page);
  await page.getByRole('heading', {name: /conectado mas bloqueado/}).waitFor();
  await page.getByText('Desbloqueie o aparelho e autorize o acesso aos arquivos na notificação de USB.').waitFor();
  await page.getByRole('button', {name: 'Já desbloqueei'}).waitFor();
  await phone.set('locked=0');
  await page.locator('.vt-row .file-name', {hasText: 'IMG_1000.JPG'}).waitFor({timeout: 30000});
});

test('a phone that refuses its listing: the error screen with "Try again", never an empty phone', {skip}, async (t) => {
  const phone = await makeVirtualPhone(t, (photo) => ['kind=android', ...photos(photo, 3), 'answer=GetObjectHandles|0x2002']);
  const {page} = await openApp(t, {language: 'en', ...phone.options});
  await openDeviceFlow(page);
  await page.getByRole('heading', {name: "Couldn't open the device"}).waitFor();
  await page.getByText(/The device reported an unexpected error/).waitFor();
  await page.getByRole('button', {name: 'Try again'}).waitFor();
  assert.equal(await page.locator('.vt-row').count(), 0);
});

test('a file the phone reports with size 0 fails, stays on the phone and out of the history', {skip}, async (t) => {
  const phone = await makeVirtualPhone(t, (photo) => [
    'kind=android',
    `file=1|/DCIM/Camera/IMG_1000.JPG|||${photo}`,
    `file=1|/DCIM/Camera/IMG_1001.JPG||zero|${photo}`,
  ]);
  const at = {};
  const app = await openApp(t, {language: 'en', ...phone.options, prepare: destIn(at)});
  const {page, dirs} = app;
  await readyWithDestination(app, at.dest);
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.getByRole('switch', {name: 'Delete from the device after a successful download'}).check();
  await page.getByRole('button', {name: 'Download 2 files'}).click();
  await page.getByRole('heading', {name: 'Download finished with errors'}).waitFor();
  await page.getByText('1 file(s) failed to download').waitFor();
  assert.deepEqual(await readdir(at.dest), ['IMG_1000.JPG']);
  await expectEventually(() => phone.deleted('/DCIM/Camera/IMG_1000.JPG'), true);
  assert.equal(await phone.deleted('/DCIM/Camera/IMG_1001.JPG'), false);
  const history = await readFile(path.join(dirs.appConfig, 'history.json'), 'utf8');
  assert.ok(history.includes('IMG_1000.JPG') && !history.includes('IMG_1001'), history);
});

test('names that differ only in accented letters are two photos, whatever the locale', {skip}, async (t) => {
  const phone = await makeVirtualPhone(t, (photo) => [
    'kind=android',
    `file=1|/DCIM/Camera/Café.JPG|||${photo}`,
    `file=1|/DCIM/Camera/Cafè.JPG|||${photo}`,
  ]);
  const at = {};
  const app = await openApp(t, {
    language: 'en',
    ...phone.options,
    env: {...phone.options.env, LC_ALL: 'C'},
    prepare: destIn(at),
  });
  const {page} = app;
  await readyWithDestination(app, at.dest);
  await expectEventually(async () => (await page.locator('.vt-row .file-name').allTextContents()).sort(), ['Cafè.JPG', 'Café.JPG']);
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.getByRole('button', {name: 'Download 2 files'}).click();
  await page.getByRole('heading', {name: /Files downloaded/}).waitFor();
  assert.deepEqual((await readdir(at.dest)).sort(), ['Cafè.JPG', 'Café.JPG']);
});
