// The device road in the desktop window, shared by the phone tests: the list, a selection, a
// download into a destination, the arrival screen, the list read again with the history of what
// came down, then a download of the new ones with deletion from the phone.
import assert from 'node:assert/strict';
import {readdir} from 'node:fs/promises';

import {eventually, expectEventually} from './harness.mjs';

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
export async function road(app, at, names, deleted, opened = async () => {}) {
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
