// The device road in the desktop window over the mock phone (device-road.mjs) and a phone of 3000
// files. Clicks that a repaint meets between press and release are in device-mock-press.test.mjs,
// the phones behind libgphoto2's own PTP driver in device-virtual*.test.mjs: each file is one
// CTest entry, well under its time limit on a busy machine.
import assert from 'node:assert/strict';
import {mkdir, readdir, writeFile} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {road} from './device-road.mjs';
import {makePhoneFolder} from './fixtures.mjs';
import {openDesktop} from './harness.mjs';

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
