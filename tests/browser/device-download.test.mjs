// Downloads from a phone through the whole flow: the destination, the check with its duplicates
// screen, the progress screen, the arrival screen and the list read again after it; deletion
// from the phone, a phone pulled out mid-download, a cancelled download and a cancelled HEIC
// conversion after it. The flows that do not need the mock's faults run twice: over the mock
// device, and over the real libgphoto2 backend with its directory driver presenting the same
// folder as a camera.
import assert from 'node:assert/strict';
import {execFile} from 'node:child_process';
import {mkdir, mkdtemp, readFile, readdir, rm, writeFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import path from 'node:path';
import {test} from 'node:test';
import {promisify} from 'node:util';

import {makePhone, openDeviceFlow, photos, waitReadDone} from './device-helpers.mjs';
import {boxesOf, eventually, expectEventually, openApp} from './harness.mjs';

const run = promisify(execFile);

// Opens the flow on the phone, waits for its list and chooses `dest` as the destination.
async function readyWithDestination(app, dest) {
  const {page} = app;
  await openDeviceFlow(page);
  await waitReadDone(page);
  await app.answerNextDialog(dest);
  await page.getByRole('button', {name: 'Select destination folder…'}).click();
  await page.locator('.dest-path', {hasText: dest}).waitFor();
}

// The mock phone's window, with HEICs converted on arrival (and deleted once converted), a
// destination chosen and every file selected.
async function everyFileConverting(t, phone) {
  const at = {};
  const app = await openApp(t, {
    language: 'en',
    mockDevice: phone,
    settings: {heicConversion: 'convert', deleteHeicAfterConversion: true},
    prepare: destIn(at),
  });
  await readyWithDestination(app, at.dest);
  await app.page.getByRole('button', {name: 'Select all', exact: true}).click();
  return {app, at};
}

function destIn(holder) {
  return async (dirs) => {
    holder.dest = path.join(dirs.home, 'Dest');
    await mkdir(holder.dest);
  };
}

// How the folder reaches the application as a phone: `openApp` options for each backend.
const BACKENDS = [
  {name: 'mock', options: (phone) => ({mockDevice: phone, env: {QVX_MOCK_DEVICE_ALLOW_DELETE: '1'}})},
  {name: 'libgphoto2', options: (phone) => ({env: {QVX_GPHOTO_DIRECTORY_DEVICE: phone}})},
];

for (const backend of BACKENDS) {
test(`${backend.name}: a name already at the destination is kept both ways; the list read after it keeps the selection`, async (t) => {
  const phone = await makePhone(t, {...photos('DCIM/Camera', 3), 'DCIM/clip.mp4': 5000});
  const at = {};
  const app = await openApp(t, {
    language: 'en',
    ...backend.options(phone),
    prepare: async (dirs) => {
      await destIn(at)(dirs);
      await writeFile(path.join(at.dest, 'IMG_1001.jpg'), 'older file');
    },
  });
  const {page} = app;
  await readyWithDestination(app, at.dest);
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.getByRole('button', {name: 'Download 4 files'}).click();

  await page.getByRole('heading', {name: 'Duplicate names found'}).waitFor();
  await page.getByText('These files from the device have the same names as files already in the destination folder.').waitFor();
  await expectEventually(() => page.getByRole('columnheader', {name: 'New (device)'}).count(), 1);
  await expectEventually(() => page.getByRole('combobox', {name: 'What to do with IMG_1001.jpg'}).inputValue(), 'keepBoth');
  // In the smallest window the action row stays whole and in view, its buttons side by side.
  await page.setViewportSize({width: 640, height: 480});
  await eventually(async () => {
    const [row] = await boxesOf(page.locator('.dup-actions'));
    return row && row.y >= 0 && row.y + row.height <= 480 && row.x >= 0 && row.x + row.width <= 640;
  }, {what: 'the action row inside the 640 by 480 window'});
  const buttons = await boxesOf(page.locator('.dup-actions .btn'));
  assert.equal(buttons.length, 3);
  for (const b of buttons) assert.ok(b.y >= 0 && b.y + b.height <= 480 && b.x + b.width <= 640, JSON.stringify(b));
  await page.setViewportSize({width: 900, height: 640});
  await page.getByRole('button', {name: 'Continue'}).click();

  await page.getByRole('heading', {name: 'Files downloaded successfully'}).waitFor();
  await page.getByText('4 just downloaded and 1 already in the folder.').waitFor();
  await page.getByRole('button', {name: 'Rename the 4 new'}).waitFor();
  await page.getByRole('button', {name: 'Rename all 5'}).waitFor();
  const names = await readdir(at.dest);
  assert.equal(names.length, 5);
  assert.equal(await readFile(path.join(at.dest, 'IMG_1001.jpg'), 'utf8'), 'older file');

  // Back: the duplicates screen left the stack, so the list shows, read again with the same
  // files selected and the download remembered.
  await page.getByRole('button', {name: 'Back'}).click();
  await page.locator('.list-head').waitFor();
  await page.locator('.history-line', {hasText: '0 new since the last download — 4 already downloaded before'}).waitFor();
  await waitReadDone(page);
  await page.locator('.list-counter', {hasText: '4 files in the current filter — 4 selected'}).waitFor();
  await expectEventually(() => page.getByRole('button', {name: 'Select only the new ones'}).isDisabled(), true);

  // Again: the three that arrived whole are said to be skipped before the clash is asked.
  await page.getByRole('button', {name: 'Download 4 files'}).click();
  await page.locator('.toasts', {hasText: '3 file(s) are already at the destination and will be skipped.'}).waitFor();
  await page.getByRole('heading', {name: 'Duplicate names found'}).waitFor();
});

test(`${backend.name}: deleting after download: the list read afterwards no longer has them, and the switch starts over`, async (t) => {
  const phone = await makePhone(t, photos('DCIM', 3));
  const at = {};
  const app = await openApp(t, {
    language: 'en',
    ...backend.options(phone),
    prepare: destIn(at),
  });
  const {page, invoke} = app;
  await readyWithDestination(app, at.dest);
  await page.getByRole('checkbox', {name: 'Select IMG_1000.jpg'}).check();
  await page.getByRole('checkbox', {name: 'Select IMG_1001.jpg'}).check();
  const toggle = page.getByRole('switch', {name: 'Delete from the device after a successful download'});
  await toggle.check();
  await page.locator('.list-bottom .text-warning', {hasText: 'each file is removed from the device'}).waitFor();
  await page.getByRole('button', {name: 'Download 2 files'}).click();

  await page.getByRole('heading', {name: 'Files downloaded successfully'}).waitFor();
  assert.deepEqual((await readdir(at.dest)).sort(), ['IMG_1000.jpg', 'IMG_1001.jpg']);
  assert.deepEqual(await readdir(path.join(phone, 'DCIM')), ['IMG_1002.jpg']);
  // The choice was remembered for the "last" mode, but the default mode starts the switch off.
  // The page saves it beside the download, which on a busy machine can end first.
  await expectEventually(async () => (await invoke('qvx_settings_get')).lastDeleteAfterDevice, true);

  await page.getByRole('button', {name: 'Back'}).click();
  await waitReadDone(page);
  await page.locator('.list-counter', {hasText: '1 file in the current filter — 0 selected'}).waitFor();
  await expectEventually(() => page.locator('.vt-row .file-name').allTextContents(), ['IMG_1002.jpg']);
  await expectEventually(() => page.getByRole('switch', {name: /Delete from the device/}).isChecked(), false);
});
}

test('libgphoto2: no thumbnails from the directory driver, and a file gone from the phone fails alone', async (t) => {
  const phone = await makePhone(t, photos('DCIM', 7));
  const at = {};
  const app = await openApp(t, {
    language: 'en',
    env: {QVX_GPHOTO_DIRECTORY_DEVICE: phone},
    prepare: destIn(at),
  });
  const {page} = app;
  await readyWithDestination(app, at.dest);
  await page.getByRole('heading', {name: 'Directory Browse', level: 1}).waitFor();
  // The driver has no previews: the list says so instead of waiting for pictures.
  await page.locator('.toolbar-status', {hasText: 'This device provides no thumbnails'}).waitFor();

  // A file removed after the list was read: its read ends with a device error, the others
  // arrive, and nothing of it lands under its name.
  await rm(path.join(phone, 'DCIM', 'IMG_1003.jpg'));
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.getByRole('button', {name: 'Download 7 files'}).click();
  await page.getByRole('heading', {name: 'Download finished with errors'}).waitFor();
  await page.getByText('1 file(s) failed to download').waitFor();
  const names = (await readdir(at.dest)).sort();
  assert.deepEqual(names, ['IMG_1000.jpg', 'IMG_1001.jpg', 'IMG_1002.jpg', 'IMG_1004.jpg', 'IMG_1005.jpg', 'IMG_1006.jpg']);
});

test('a phone pulled out mid-download: what arrived stays, the arrival screen says how many', async (t) => {
  const phone = await makePhone(t, photos('DCIM', 3));
  const at = {};
  const app = await openApp(t, {
    language: 'en',
    mockDevice: phone,
    env: {QVX_MOCK_DEVICE_FAULT: 'disconnect-after:1500'},
    prepare: destIn(at),
  });
  const {page} = app;
  await readyWithDestination(app, at.dest);
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.getByRole('button', {name: 'Download 3 files'}).click();
  await page.getByRole('heading', {name: 'Download finished with errors'}).waitFor();
  await page
    .locator('.infobar-warning', {
      hasText: 'Android de teste disconnected during the download (1 of 3 files downloaded before it dropped).',
    })
    .waitFor();
  await page.getByText('2 file(s) failed to download').waitFor();
  await page.getByText('1 just downloaded to the folder, no earlier file of that type.').waitFor();
  assert.deepEqual(await readdir(at.dest), ['IMG_1000.jpg']);
});

test('cancelling a download ends on the arrival screen with what had arrived', async (t) => {
  const phone = await makePhone(t, photos('DCIM', 40));
  const at = {};
  const app = await openApp(t, {
    language: 'en',
    mockDevice: phone,
    // Slow reads of small chunks: forty files take about forty seconds, so the download is
    // still running when Cancel is clicked however loaded the machine (the cancel itself ends
    // it within a chunk, so the test does not wait for them).
    env: {QVX_MOCK_DEVICE_DELAY_MS: '100', QVX_MOCK_DEVICE_CHUNK: '100'},
    prepare: destIn(at),
  });
  const {page} = app;
  await readyWithDestination(app, at.dest);
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.getByRole('button', {name: 'Download 40 files'}).click();
  await page.getByRole('heading', {name: 'Downloading'}).waitFor();
  const cancel = page.locator('.progress-cancel');
  // Cancel stays where it was first drawn while the job's first reports fill in the lines above
  // it (the time left comes last): a pointer on its way to it does not miss.
  const first = await cancel.boundingBox();
  await page.locator('.progress-time', {hasText: /\S/}).waitFor();
  assert.deepEqual(await cancel.boundingBox(), first);
  await cancel.click();
  await page.locator('.infobar-info', {hasText: 'Download cancelled — whatever had already arrived stays in the folder.'}).waitFor();
  const arrived = await readdir(at.dest);
  assert.ok(arrived.length < 40, `all files arrived despite the cancel: ${arrived}`);
  // Nothing half-written is left under its final name.
  for (const name of arrived) {
    const expected = 1000 + Number(/IMG_1(\d+)\.jpg/.exec(name)[1]);
    assert.equal((await readFile(path.join(at.dest, name))).length, expected);
  }
});

// A HEIC picture large enough that its conversion to JPG takes a noticeable moment, made with
// the test machine's encoder; null where it has none.
async function largeHeic(t) {
  const dir = await mkdtemp(path.join(tmpdir(), 'qvx-heic-'));
  t.after(() => rm(dir, {recursive: true, force: true}));
  const png = path.join(dir, 'large.png');
  const heic = path.join(dir, 'large.heic');
  try {
    await run('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=3000x2000', '-frames:v', '1', png]);
    await run('heif-enc', ['-q', '40', png, '-o', heic]);
    return await readFile(heic);
  } catch {
    return null;
  }
}

test('a Cancel during the HEIC conversion after the transfer is its own step, told as a cancel', async (t) => {
  const heic = await largeHeic(t);
  if (!heic) {
    t.skip('no HEIC encoder on this machine');
    return;
  }
  const phone = await makePhone(t, {});
  const count = 30;
  for (let i = 0; i < count; i += 1) {
    await mkdir(path.join(phone, 'DCIM'), {recursive: true});
    await writeFile(path.join(phone, 'DCIM', `IMG_${2000 + i}.HEIC`), heic);
  }
  const {app, at} = await everyFileConverting(t, phone);
  const {page} = app;
  await page.getByRole('button', {name: `Download ${count} files`}).click();

  // Once every file is in, the window follows the conversion, photo by photo.
  await page.getByRole('heading', {name: 'Converting HEIC photos'}).waitFor();
  await page.locator('.progress-count', {hasText: new RegExp(`^\\d+ of ${count} HEIC photo\\(s\\) converted to JPG$`)}).waitFor();
  await page.locator('.progress-bytes', {hasText: `All ${count} files are downloaded; each HEIC photo now becomes a JPG.`}).waitFor();
  await page.locator('.progress-cancel').click();

  await page.getByRole('heading', {name: 'Files downloaded — HEIC conversion cancelled'}).waitFor();
  const note = await page.locator('.infobar-warning', {hasText: 'HEIC conversion cancelled:'}).textContent();
  const told = /(\d+) photo\(s\) converted to JPG; (\d+) stay HEIC, as they arrived, because the conversion did not reach them\. Their files are kept: a HEIC is deleted only once its JPG is made\./.exec(note);
  assert.ok(told, note);
  const [converted, left] = [Number(told[1]), Number(told[2])];
  assert.ok(left > 0, `the cancel came after the last conversion: ${note}`);
  assert.equal(converted + left, count);
  await expectEventually(() => page.getByText('converted to JPG on arrival').count(), 0);
  // The folder holds what the text says: a JPG for each converted photo (its HEIC deleted, as
  // asked), and the photos not reached as they arrived.
  const names = await readdir(at.dest);
  assert.equal(names.filter((n) => n.endsWith('.jpg')).length, converted, names.join());
  assert.equal(names.filter((n) => n.endsWith('.HEIC')).length, left, names.join());
  assert.equal(names.length, count, names.join());
});

test('photos downloaded but not converted count as downloaded, and the screen says why they stay HEIC', async (t) => {
  const phone = await makePhone(t, photos('DCIM', 1));
  for (const name of ['IMG_3000.HEIC', 'IMG_3001.HEIC']) {
    await writeFile(path.join(phone, 'DCIM', name), 'not a picture');
  }
  const {app, at} = await everyFileConverting(t, phone);
  const {page} = app;
  await page.getByRole('button', {name: 'Download 3 files'}).click();

  await page.getByRole('heading', {name: 'Files downloaded — some HEIC photos not converted'}).waitFor();
  const note = await page.locator('.infobar-warning', {hasText: 'stay HEIC'}).textContent();
  // Files the working decoder cannot read are damaged: nothing to install or fix, told in English.
  assert.equal(note, '2 downloaded photo(s) stay HEIC: the file is damaged and its picture cannot be read (see the ' +
      'errors). It is kept as it arrived; no conversion can read it.');
  assert.equal(await page.getByText('failed to download').count(), 0);
  await page.getByText('3 just downloaded to the folder, no earlier file of that type.').waitFor();
  assert.deepEqual((await readdir(at.dest)).sort(), ['IMG_1000.jpg', 'IMG_3000.HEIC', 'IMG_3001.HEIC']);
});

// A JPEG with the note this program's conversions write: an APP15 "QVXSRC" segment naming the
// HEIC it was made from.
function jpegNaming(name, size) {
  const payload = Buffer.concat([Buffer.from('QVXSRC\0'), Buffer.from([1]), Buffer.alloc(8), Buffer.alloc(2),
    Buffer.from(name)]);
  payload.writeBigUInt64BE(BigInt(size), 8);
  payload.writeUInt16BE(Buffer.byteLength(name), 16);
  const head = Buffer.from([0xFF, 0xD8, 0xFF, 0xEF, 0, 0]);
  head.writeUInt16BE(payload.length + 2, 4);
  return Buffer.concat([head, payload, Buffer.from([0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9])]);
}

test('a download whose HEIC conversion a kill cut short is told on the home screen at the next start', async (t) => {
  const at = {};
  const app = await openApp(t, {
    language: 'en',
    prepare: async (dirs) => {
      at.dest = path.join(dirs.home, 'Trip');
      await mkdir(at.dest);
      for (const name of ['IMG_1.HEIC', 'IMG_2.HEIC', 'IMG_3.HEIC']) await writeFile(path.join(at.dest, name), 'h');
      // IMG_1's JPEG was made: it names its HEIC (name and size), as the converter's JPEGs do.
      await writeFile(path.join(at.dest, 'IMG_1.jpg'), jpegNaming('IMG_1.HEIC', 1));
      const state = path.join(dirs.state, 'com.quonderavelix.windows');
      await mkdir(state, {recursive: true});
      await writeFile(path.join(state, 'download-conversion.json'),
        JSON.stringify({destination: at.dest, photos: ['IMG_1.HEIC', 'IMG_2.HEIC', 'IMG_3.HEIC']}));
    },
  });
  const {page} = app;
  await page
    .locator('.infobar-warning', {
      hasText: `The last download's HEIC conversion did not finish (the app was closed or stopped): 2 photo(s) in ${at.dest} stay HEIC, as they arrived. Renaming that folder with HEIC conversion on converts them.`,
    })
    .waitFor();
});
