// Phones behind libgphoto2's own PTP driver (the virtual phone) that open locked.
import assert from 'node:assert/strict';
import path from 'node:path';
import {test} from 'node:test';

import {makeVirtualPhone, phonePhotos, VIRTUAL_PHONE_IOLIBS} from './fixtures.mjs';
import {openDesktop} from './harness.mjs';

const skip = VIRTUAL_PHONE_IOLIBS ? false : 'the virtual phone was not built (QVX_VIRTUAL_PHONE=ON builds it)';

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
