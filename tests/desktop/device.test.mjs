// The device road in the desktop window, over the mock phone and over the virtual phone behind
// libgphoto2's own PTP driver: the list, a selection, a download into a destination, the
// arrival screen, the list read again with the history of what came down, then a download of
// the new ones with deletion from the phone. One program start per phone.
import assert from 'node:assert/strict';
import {mkdir, readdir, writeFile} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {makePhoneFolder, makeVirtualPhone, phonePhotos, VIRTUAL_PHONE_IOLIBS, VIRTUAL_PHONE_NAME} from './fixtures.mjs';
import {eventually, expectEventually, openDesktop} from './harness.mjs';

// The device card, the list read whole, and the destination chosen through the folder dialog.
export async function openDeviceList(app, dest, {rows}) {
  await app.click('.home-cards .action-card', {text: /Download from/});
  await expectEventually(() => app.count('.vt-row'), rows);
  await app.waitGone('.read-status .spinner');
  await app.answerNextDialog(dest);
  await app.click('button', {text: 'Select destination folder…'});
  await app.waitFor('.dest-path', {text: dest, contains: true});
}

// The whole road; `names` are the phone's four file names in list order.
async function road(app, at, names, deleted, opened = async () => {}) {
  await openDeviceList(app, at.dest, {rows: 4});
  await opened();
  assert.deepEqual(await app.texts('.vt-row .file-name'), names);

  // Two of them, kept on the phone.
  await app.click('input[type=checkbox]', {text: `Select ${names[0]}`});
  await app.click('input[type=checkbox]', {text: `Select ${names[1]}`});
  await app.waitFor('.list-counter', {text: '4 files in the current filter — 2 selected'});
  await app.click('button', {text: 'Download 2 files'});
  await app.waitFor('h1, h2', {text: 'Files downloaded successfully'});
  await expectEventually(async () => (await readdir(at.dest)).sort(), names.slice(0, 2));

  // Back: the list is read again and says what came down before.
  await app.click('button', {text: 'Back'});
  await app.waitFor('.history-line', {text: '2 new since the last download — 2 already downloaded before', contains: true});
  await app.waitGone('.read-status .spinner');
  await expectEventually(() => app.count('.vt-row'), 4);

  // The new ones, deleted from the phone once they are down.
  await app.click('button', {text: 'Select only the new ones'});
  await app.waitFor('.list-counter', {text: '4 files in the current filter — 2 selected'});
  // The bar settles on the new selection (its start enabled once the free space is known)
  // before the switch is clicked.
  await eventually(() => app.evaluate(() => {
    const start = document.querySelector('.dest-start');
    return Boolean(start && !start.disabled);
  }), {what: 'the download to be ready'});
  await app.clickLabelled('Delete from the device after a successful download');
  await expectEventually(() => app.labelledChecked('Delete from the device after a successful download'), true);
  await app.waitFor('.list-bottom .text-warning', {text: 'each file is removed from the device', contains: true});
  await app.click('button', {text: 'Download 2 files'});
  await app.waitFor('h1, h2', {text: 'Files downloaded successfully'});
  await expectEventually(async () => (await readdir(at.dest)).sort(), names);
  for (const name of names.slice(2)) await expectEventually(() => deleted(name), true);
  for (const name of names.slice(0, 2)) assert.equal(await deleted(name), false);

  await app.click('button', {text: 'Back'});
  await expectEventually(() => app.texts('.vt-row .file-name'), names.slice(0, 2));
  await app.waitFor('.history-line', {text: '0 new since the last download — 2 already downloaded before', contains: true});
  assert.deepEqual(app.pageErrors(), []);
}

test('mock phone: list, download, the history on the next read, download with deletion', async (t) => {
  const names = ['IMG_1000.jpg', 'IMG_1001.jpg', 'IMG_1002.jpg', 'IMG_1003.jpg'];
  let phoneDir;
  const app = await openDesktop(t, {
    prepare: async (dirs) => {
      phoneDir = path.join(dirs.home, 'phone');
      await makePhoneFolder(phoneDir, 'DCIM/Camera', 4);
      await mkdir(path.join(dirs.home, 'Dest'));
    },
    mockDevice: (dirs) => path.join(dirs.home, 'phone'),
    env: {QVX_MOCK_DEVICE_ALLOW_DELETE: '1'},
  });
  const at = {dest: path.join(app.dirs.home, 'Dest')};
  const gone = async (name) => !(await readdir(path.join(phoneDir, 'DCIM/Camera'))).includes(name);
  await road(app, at, names, gone);
});

const skip = VIRTUAL_PHONE_IOLIBS ? false : 'the virtual phone was not built (QVX_VIRTUAL_PHONE=ON builds it)';

test('virtual phone over ptp2: list, download, the history on the next read, download with deletion', {skip}, async (t) => {
  const names = ['IMG_1000.JPG', 'IMG_1001.JPG', 'IMG_1002.JPG', 'IMG_1003.JPG'];
  let phone;
  const app = await openDesktop(t, {
    prepare: async (dirs) => {
      phone = await makeVirtualPhone(path.join(dirs.root, 'vphone'), (photo) => ['kind=android', ...phonePhotos(photo, 4)]);
      await mkdir(path.join(dirs.home, 'Dest'));
    },
    env: () => phone.env,
  });
  const at = {dest: path.join(app.dirs.home, 'Dest')};
  await road(app, at, names, (name) => phone.deleted(`/DCIM/Camera/${name}`), async () => {
    await app.waitFor('h1', {text: VIRTUAL_PHONE_NAME});
    // The phone's previews come through the bridge as data URLs and are drawn from object URLs
    // of their bytes (the page's policy allows data: and blob: images only).
    await eventually(() => app.evaluate(() => Array.from(document.querySelectorAll('.vt-row img'))
      .some((img) => img.complete && img.naturalWidth > 0 && img.src.startsWith('blob:'))), {what: 'a drawn preview'});
  });
});

test('mock phone of 3000 files: the list counts them all and selects them all', async (t) => {
  const app = await openDesktop(t, {
    prepare: async (dirs) => {
      const dir = path.join(dirs.home, 'phone', 'DCIM', 'Camera');
      await mkdir(dir, {recursive: true});
      for (let i = 0; i < 3000; i += 1) await writeFile(path.join(dir, `IMG_${10000 + i}.jpg`), 'x');
    },
    mockDevice: (dirs) => path.join(dirs.home, 'phone'),
  });
  await app.click('.home-cards .action-card', {text: /Download from/});
  await app.waitFor('.list-counter', {text: '3,000 files in the current filter — 0 selected'});
  await app.waitGone('.read-status .spinner');
  await app.click('button', {text: 'Select all'});
  await app.waitFor('.list-counter', {text: '3,000 files in the current filter — 3,000 selected'});
  assert.deepEqual(app.pageErrors(), []);
});

// The list repaints its bottom bar and its history line whenever the selection, the view or the
// read changes, also while a click on one of their buttons is under way (the press, then the
// release a moment later, longer on a busy machine): the click still reaches the button.
// At each press a file's box is clicked, which repaints the list as any change of it does.
function repaintAtPress(app, selector) {
  return app.evaluate((selector) => {
    document.addEventListener('mousedown', (e) => {
      if (e.target.closest(selector)) document.querySelector('.vt-row input[type=checkbox]').click();
    }, {capture: true, once: true});
  }, selector);
}

test('mock phone: clicks on the folder and "only the new ones" buttons survive a repaint between press and release', async (t) => {
  const app = await openDesktop(t, {
    prepare: async (dirs) => {
      await makePhoneFolder(path.join(dirs.home, 'phone'), 'DCIM/Camera', 4);
      await mkdir(path.join(dirs.home, 'Dest'));
    },
    mockDevice: (dirs) => path.join(dirs.home, 'phone'),
  });
  const dest = path.join(app.dirs.home, 'Dest');
  await app.click('.home-cards .action-card', {text: /Download from/});
  await expectEventually(() => app.count('.vt-row'), 4);
  await app.waitGone('.read-status .spinner');
  await repaintAtPress(app, '.dest-pick');
  await app.answerNextDialog(dest);
  await app.click('button', {text: 'Select destination folder…'});
  await app.waitFor('.dest-path', {text: dest, contains: true});
  await app.waitFor('.list-counter', {text: '4 files in the current filter — 1 selected'});

  // One file down, the list read again with its history: the three others are the new ones.
  await app.click('button', {text: 'Download 1 file'});
  await app.waitFor('h1, h2', {text: 'Files downloaded successfully'});
  await app.click('button', {text: 'Back'});
  await app.waitFor('.history-line', {text: '3 new since the last download — 1 already downloaded before', contains: true});
  await app.waitGone('.read-status .spinner');
  await repaintAtPress(app, '.only-new');
  await app.click('button', {text: 'Select only the new ones'});
  await app.waitFor('.list-counter', {text: '4 files in the current filter — 3 selected'});
  assert.deepEqual(app.pageErrors(), []);
});

// A phone that opens but will not list (a locked Android, an iPhone before "Trust") shows the
// locked screen, and is read by itself once unlocked.
for (const c of [
  {kind: 'android', lines: ['locked=1'], unlock: 'locked=0', hint: /USB notification/, name: 'IMG_1000.JPG'},
  {kind: 'iphone', lines: ['trusted=0'], unlock: 'trusted=1', hint: /tap "Trust"/, name: 'IMG_1000.JPG'},
]) {
  test(`virtual phone over ptp2, ${c.kind} locked: the locked screen, then the list once unlocked`, {skip}, async (t) => {
    let phone;
    const app = await openDesktop(t, {
      prepare: async (dirs) => {
        phone = await makeVirtualPhone(path.join(dirs.root, 'vphone'), (photo) => [`kind=${c.kind}`, ...c.lines, ...phonePhotos(photo, 1)]);
      },
      env: () => phone.env,
    });
    await app.click('.home-cards .action-card', {text: /Download from/});
    await app.waitFor('h1, h2', {text: /connected but locked/});
    await app.waitFor('p', {text: c.hint});
    await app.waitFor('button', {text: 'I unlocked it'});
    await phone.set(c.unlock);
    await app.waitFor('.vt-row .file-name', {text: c.name});
    assert.deepEqual(app.pageErrors(), []);
  });
}
