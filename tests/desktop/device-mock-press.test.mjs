// Clicks over the mock phone's list that a repaint meets between press and release, in the
// desktop window: the buttons of the list's bottom bar and history line, a type chip and a folder
// row. The rest of the mock phone's road is in device-mock.test.mjs (one CTest entry per file, so
// that each stays well under its time limit on a busy machine).
import assert from 'node:assert/strict';
import {mkdir} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {makeFolder, makePhoneFolder} from './fixtures.mjs';
import {expectEventually, openDesktop} from './harness.mjs';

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

// A press held on the text of `selector`'s element, released a moment later, through the
// window's own pointer events. At the press the page writes that text anew, as the backend's
// view does to a chip's or a folder's count while a read goes on.
async function pressTextRewritten(app, selector) {
  const at = await app.evaluate((selector) => {
    const el = document.querySelector(selector);
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const text = walker.nextNode();
    const range = document.createRange();
    range.selectNodeContents(text);
    const r = range.getBoundingClientRect();
    const holder = text.parentElement;
    document.addEventListener('mousedown', () => {
      holder.textContent = String(holder.textContent);
    }, {capture: true, once: true});
    return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
  }, selector);
  await app.session.call('POST', '/actions', {actions: [{type: 'pointer', id: 'mouse', parameters: {pointerType: 'mouse'},
    actions: [{type: 'pointerMove', x: at.x, y: at.y, origin: 'viewport'}, {type: 'pointerDown', button: 0},
      {type: 'pause', duration: 300}, {type: 'pointerUp', button: 0}]}]});
  await app.session.call('DELETE', '/actions');
}

test('mock phone: a type chip and a folder row take a press on their text while it is written anew', async (t) => {
  const app = await openDesktop(t, {
    prepare: (dirs) => makeFolder(path.join(dirs.home, 'phone'), {
      'DCIM/Camera/IMG_1000.jpg': '2024:03:05 10:00:00',
      'DCIM/Camera/IMG_1001.jpg': '2024:03:05 10:01:00',
      'DCIM/Camera/VID_1002.mp4': 'a video',
      'Pictures/IMG_2000.jpg': '2024:03:05 11:00:00',
    }),
    mockDevice: (dirs) => path.join(dirs.home, 'phone'),
  });
  await app.click('.home-cards .action-card', {text: /Download from/});
  // The list is drawn with its read's spinner: only then does the spinner's absence say the read ended.
  await app.waitFor('.list-head');
  await app.waitGone('.read-status .spinner');
  await app.waitFor('.chip', {text: 'Videos (1)'});
  const pressed = () => app.evaluate(() => document.querySelector('.chip[data-kind=video]').getAttribute('aria-pressed'));
  const before = await pressed();
  await pressTextRewritten(app, '.chip[data-kind=video]');
  await expectEventually(pressed, before === 'true' ? 'false' : 'true');

  await app.waitFor('.tree-row[data-path="Pictures"]');
  await pressTextRewritten(app, '.tree-row[data-path="Pictures"] .tree-name');
  await app.waitFor('.tree-row.is-selected[data-path="Pictures"]');
  await expectEventually(() => app.texts('.vt-row .file-name'), ['IMG_2000.jpg']);
  assert.deepEqual(app.pageErrors(), []);
});
