// The device road in the desktop window (device-road.mjs) over the virtual phone behind
// libgphoto2's own PTP driver: one program start.
import path from 'node:path';
import {mkdir} from 'node:fs/promises';
import {test} from 'node:test';

import {road} from './device-road.mjs';
import {makeVirtualPhone, phonePhotos, VIRTUAL_PHONE_IOLIBS, VIRTUAL_PHONE_NAME} from './fixtures.mjs';
import {eventually, openDesktop} from './harness.mjs';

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
