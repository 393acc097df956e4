// The device flow against the real backend and the mock device: the screen follows the phase the
// backend decides, the open phone's files arrive as the catalogue is read, and leaving the flow
// closes the session. Phases the mock cannot reach (not found, charge-only, driver missing,
// chooser, access denied) are sent as the backend sends them, as `qvx://device-state` events.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {makePhone, openDeviceFlow, photos, waitReadDone} from './device-helpers.mjs';
import {boxesOf, colourOf, eventually, expectEventually, openApp, roleColour} from './harness.mjs';

const IPHONE = {id: 'i1', name: '', manufacturer: null, kind: 'iphone', usbVendorId: 1452, usbProductId: 4776, historyKey: 'k1'};
const ANDROID = {id: 'a1', name: '', manufacturer: null, kind: 'android', usbVendorId: 6353, usbProductId: 20199, historyKey: 'k2'};

function deviceState(phase, extra = {}) {
  return {phase, devices: [], chargeOnly: [], current: null, capabilities: null, error: null, ...extra};
}

async function counter(page) {
  return page.locator('.list-counter').textContent();
}

test('lists the phone while it is read, filters by type and folder, and closes the session on leaving', async (t) => {
  const phone = await makePhone(t, {
    ...photos('DCIM/Camera', 12),
    'DCIM/clip.mp4': 5000,
    'Music/song.mp3': 3000,
  });
  const {page, dirs, invoke, answerNextDialog, consoleErrors} = await openApp(t, {language: 'en', mockDevice: phone});
  await openDeviceFlow(page);
  await page.getByRole('heading', {name: 'Android de teste', level: 1}).waitFor();
  await waitReadDone(page);

  // The default kinds are photos and videos; the song is counted in its chip but not listed.
  await page.locator('.list-counter', {hasText: '13 files in the current filter — 0 selected'}).waitFor();
  await expectEventually(() => page.locator('.filter-row .chip').allTextContents(), ['Photos (12)', 'Videos (1)', 'Audio (1)']);
  await expectEventually(() => page.locator('.vt-row').count(), 13);

  // Sorting by size, then by size descending.
  await page.locator('th .th-sort', {hasText: 'Size'}).click();
  await expectEventually(() => page.locator('.vt-row .file-name').first().textContent(), 'IMG_1000.jpg');
  await expectEventually(() => page.locator('.vt-row .file-folder').first().textContent(), 'DCIM/Camera');
  await page.locator('th .th-sort', {hasText: 'Size'}).click();
  await expectEventually(() => page.locator('.vt-row .file-name').first().textContent(), 'clip.mp4');

  // Turning audio on lists the song and, once the view follows, its folder in the tree.
  await page.locator('.chip', {hasText: 'Audio'}).click();
  await page.locator('.list-counter', {hasText: '14 files in the current filter'}).waitFor();
  await page.getByRole('treeitem', {name: /Music/}).waitFor();
  await page.getByRole('treeitem', {name: /All folders \(14\)/}).waitFor();

  // A folder shows its files and its sub-folders' files; a selection there stays when another
  // folder is chosen and is counted as outside it.
  await page.getByRole('treeitem', {name: /DCIM/}).click();
  await expectEventually(() => counter(page), /^13 files/);
  await page.keyboard.press('ArrowRight');
  await page.getByRole('treeitem', {name: /Camera/}).click();
  await expectEventually(() => counter(page), /^12 files/);
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.locator('.list-counter', {hasText: '12 files in the current filter — 12 selected'}).waitFor();
  await page.getByRole('treeitem', {name: /Music/}).click();
  await page.locator('.list-meta', {hasText: '12 selected in other folders will also be downloaded.'}).waitFor();
  await expectEventually(() => counter(page), /^1 file in the current filter — 12 selected/);

  // The destination: the folder dialog's answer, then the free space and the start button.
  await page.locator('.space-line', {hasText: 'Selected: 12 KB in 12 files'}).waitFor();
  await answerNextDialog(dirs.home);
  await page.getByRole('button', {name: 'Select destination folder…'}).click();
  await page.locator('.dest-path', {hasText: dirs.home}).waitFor();
  await page.locator('.space-line', {hasText: 'Free at destination:'}).waitFor();
  await expectEventually(() => page.getByRole('button', {name: 'Download 12 files'}).isEnabled(), true);

  // Cancel goes home and tells the backend to close the device.
  await page.getByRole('button', {name: 'Cancel', exact: true}).click();
  await page.locator('.home-cards').waitFor();
  // The device closes behind the home screen, on the backend's own time.
  await expectEventually(async () => (await invoke('qvx_device_state')).phase, 'idle');
  assert.deepEqual(consoleErrors, []);
});

test('a long catalogue: the page holds the rows in view only, and order and selection cover every file', async (t) => {
  const phone = await makePhone(t, photos('DCIM', 450));
  const {page, consoleErrors} = await openApp(t, {language: 'en', mockDevice: phone});
  await openDeviceFlow(page);
  await waitReadDone(page);
  await page.locator('.list-counter', {hasText: '450 files in the current filter — 0 selected'}).waitFor();
  const rows = () => page.locator('.vt-row').count();
  await expectEventually(async () => (await rows()) > 5 && (await rows()) < 60, true);

  // The name order descending puts the last file first; the end of the list holds the first.
  await page.locator('th .th-sort', {hasText: 'File'}).click();
  await page.locator('th .th-sort', {hasText: 'File'}).click();
  await expectEventually(() => page.locator('.vt-row .file-name').first().textContent(), 'IMG_1449.jpg');
  await page.evaluate(() => {
    const el = document.querySelector('.vtable-scroll');
    el.scrollTop = el.scrollHeight;
  });
  await expectEventually(() => page.locator('.vt-row .file-name').last().textContent(), 'IMG_1000.jpg');
  await expectEventually(async () => (await rows()) < 60, true);

  // "Select all" takes every file, not only those drawn; one unticked leaves the others.
  await page.getByRole('button', {name: 'Select all', exact: true}).click();
  await page.locator('.list-counter', {hasText: '450 files in the current filter — 450 selected'}).waitFor();
  await expectEventually(async () => (await page.locator('.vt-row .row-check:checked').count()) > 0, true);
  await page.locator('.vt-row .row-check').last().uncheck();
  await page.locator('.list-counter', {hasText: '450 files in the current filter — 449 selected'}).waitFor();
  await expectEventually(() => page.locator('.head-check').evaluate((el) => el.indeterminate), true);
  // The order changed back keeps the selection: the file unticked is now the first.
  await page.locator('th .th-sort', {hasText: 'File'}).click();
  await page.evaluate(() => {
    document.querySelector('.vtable-scroll').scrollTop = 0;
  });
  await expectEventually(() => page.locator('.vt-row .file-name').first().textContent(), 'IMG_1000.jpg');
  await expectEventually(() => page.locator('.vt-row .row-check').first().isChecked(), false);
  await expectEventually(() => page.locator('.vt-row .row-check').nth(1).isChecked(), true);
  assert.deepEqual(consoleErrors, []);
});

test('an iPhone: camera-roll notice, iPhone wording and the delete warning under the switch', async (t) => {
  const phone = await makePhone(t, photos('DCIM/100APPLE', 3));
  const {page} = await openApp(t, {language: 'en', mockDevice: phone, env: {QVX_MOCK_DEVICE_KIND: 'iphone'}});
  await openDeviceFlow(page);
  await page.getByRole('heading', {name: 'iPhone de teste', level: 1}).waitFor();
  await waitReadDone(page);
  await page.locator('.notice-details summary', {hasText: 'Photos and videos only — an iPhone limitation'}).waitFor();

  const toggle = page.getByRole('switch', {name: 'Delete from the iPhone after a successful download'});
  await expectEventually(() => toggle.isChecked(), false);
  await expectEventually(() => page.locator('.list-bottom .text-warning').count(), 0);
  await toggle.check();
  const warning = page.locator('.list-bottom .field-desc.text-warning', {hasText: 'iCloud Photos'});
  await warning.waitFor();
  // In the warning colour, in both palettes, not in a description's grey.
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({colorScheme: scheme});
    const expected = await roleColour(page, '--aviso');
    await expectEventually(() => colourOf(warning), expected);
  }
  // The switch keeps the keyboard focus across the repaint it causes.
  await expectEventually(() => page.evaluate(() => document.activeElement.getAttribute('role')), 'switch');
});

test('an empty phone shows how to make it share its files', async (t) => {
  const phone = await makePhone(t, {});
  const {page} = await openApp(t, {language: 'en', mockDevice: phone});
  await openDeviceFlow(page);
  await waitReadDone(page);
  await page.locator('.vtable-empty', {hasText: 'No files were read from the device. Unlock the screen'}).waitFor();
  await expectEventually(() => page.locator('.filter-row').isHidden(), true);
  await expectEventually(() => page.getByRole('button', {name: 'Select all', exact: true}).isDisabled(), true);
});

test('catalogue generations: a newer read starts a fresh list, older events are ignored, a long silent read shows it goes on', async (t) => {
  const phone = await makePhone(t, photos('DCIM', 4));
  const {page, invoke, emit} = await openApp(t, {language: 'en', mockDevice: phone});
  await openDeviceFlow(page);
  await waitReadDone(page);
  await page.locator('.list-counter', {hasText: '4 files'}).waitFor();
  const {generation} = await invoke('qvx_catalog_items');

  // A newer read starts a fresh list: the rows of the older one are not shown any more. While
  // the device's library lists a big folder in one call, nothing is listed for minutes: the
  // status tells the time the read has run, and the empty list what was last heard.
  const signs = (elapsedMs, deviceMs, libraryMs) =>
    emit('qvx://catalog-progress', {generation: generation + 1, files: 0, folders: 1, elapsedMs, listedMs: 0, deviceMs, libraryMs});
  await signs(125000, 2000, 124000);
  await page.locator('.read-status', {hasText: 'Reading the device… 0 files · 2 min 5 s'}).waitFor();
  await page.locator('.vtable-empty .read-activity', {hasText: 'This computer is working through the list the device sent'}).waitFor();
  await signs(126000, 125500, 124000);
  await page.locator('.vtable-empty .read-activity', {hasText: 'The device is answering.'}).waitFor();
  await signs(150000, 125500, 124000);
  await page.locator('.vtable-empty .read-activity', {hasText: 'Waiting for the device to answer.'}).waitFor();
  await page.locator('.read-status', {hasText: '2 min 30 s'}).waitFor();
  await emit('qvx://catalog-progress', {generation: generation + 1, files: 1, folders: 1, elapsedMs: 5});
  await page.locator('.read-status', {hasText: 'Reading the device… 1 file'}).waitFor();
  // With a file listed the empty hint goes: the status itself tells what was last heard.
  await expectEventually(() => page.locator('.read-status-text').getAttribute('title'), 'Waiting for the device to answer.');
  await expectEventually(() => page.locator('.vt-row .file-name').count(), 0);
  // The start waits for the read to end.
  await page.locator('.dest-bar .space-warn', {hasText: 'Wait for the list to finish loading.'}).waitFor();

  await emit('qvx://catalog-progress', {generation, files: 9, folders: 1, elapsedMs: 9});
  await emit('qvx://catalog-stalled', {generation: generation + 1});
  await page.locator('.read-status .text-warning', {hasText: 'reading stopped making progress'}).waitFor();
  await page.locator('.read-status', {hasText: 'Reading the device… 1 file'}).waitFor();
  await expectEventually(() => page.locator('.vt-row .file-name').count(), 0);

  const view = await invoke('qvx_catalog_view', {kinds: null, folder: null});
  // A read that stalled and then listed to the end is complete: not called incomplete.
  await emit('qvx://catalog-done', {generation: generation + 1, status: 'complete', view, invalidNames: 1, unreadable: 2});
  // What the read left out stays among the list's notices, not in a passing note.
  await page.locator('.notice-line', {hasText: '1 file(s) or folder(s) on the device have a name'}).waitFor();
  await page.locator('.notice-line', {hasText: '2 file(s) or folder(s) the device would not describe'}).waitFor();
  await expectEventually(() => page.locator('.read-status').textContent(), '');
  await emit('qvx://catalog-done', {generation: generation + 1, status: 'interrupted', view, invalidNames: 1, unreadable: 2});
  await page.locator('.read-status', {hasText: 'Incomplete read'}).waitFor();
  await expectEventually(
    () => page.locator('.read-status [title]').getAttribute('title'),
    'Reading the device stopped before the end — the list may be incomplete. Use "Refresh list" to read it again.',
  );
  await expectEventually(() => page.locator('.dest-bar .space-warn').count(), 0);

  // "Refresh list" reads the phone again: its files are back and the mark is gone.
  await page.getByRole('button', {name: 'Refresh list'}).click();
  await page.locator('.list-counter', {hasText: '4 files'}).waitFor();
  await expectEventually(() => page.locator('.notice-line', {hasText: 'file(s) or folder(s)'}).count(), 0);
  await waitReadDone(page);
  await expectEventually(() => page.locator('.read-status').textContent(), '');
  await expectEventually(() => page.locator('.vt-row .file-name', {hasText: 'NEW.jpg'}).count(), 0);
});

test('a locked phone, then diagnostics copied for support', async (t) => {
  const phone = await makePhone(t, photos('DCIM', 1));
  const {page} = await openApp(t, {language: 'en', mockDevice: phone, env: {QVX_MOCK_DEVICE_FAULT: 'locked'}});
  await openDeviceFlow(page);
  await page.getByRole('heading', {name: 'Android de teste connected but locked'}).waitFor();
  await page.getByText('Unlock the device and allow file access in the USB notification.').waitFor();
  await page.getByRole('button', {name: 'I unlocked it'}).click();
  await page.getByRole('heading', {name: 'Android de teste connected but locked'}).waitFor();
  await page.getByRole('button', {name: 'Copy diagnostics'}).click();
  await page.locator('.toast-success', {hasText: 'Diagnostics copied.'}).waitFor();
});

test('without device access the search fails onto the error screen; Back returns home', async (t) => {
  const {page, invoke} = await openApp(t, {language: 'en'});
  await openDeviceFlow(page);
  await page.getByRole('heading', {name: "Couldn't open the device"}).waitFor();
  await page.getByText('Error: This computer has no cable access to devices in this version.').waitFor();
  await page.getByRole('button', {name: 'Try again'}).click();
  await page.locator('.toast-error', {hasText: 'no cable access'}).waitFor();
  await page.getByRole('button', {name: 'Back'}).click();
  await page.locator('.home-cards').waitFor();
  await expectEventually(async () => (await invoke('qvx_device_state')).phase, 'idle');
});

test('every phase the backend reports has its screen; a declined driver repair shows the manual steps', async (t) => {
  // No device access: the backend sends no state of its own, so only these events move the flow.
  const {page, emit} = await openApp(t, {language: 'en'});
  await openDeviceFlow(page);
  await page.getByRole('heading', {name: "Couldn't open the device"}).waitFor();

  await emit('qvx://device-state', deviceState('searching', {chargeOnly: [{vendorId: 1452, productId: 4776, kind: 'iphone', vendorName: 'Apple'}]}));
  await page.getByRole('heading', {name: 'Looking for a connected iPhone…'}).waitFor();
  await expectEventually(() => page.locator('.steps').textContent(), /3\. Tap Trust/);
  await page.getByText('Searching for up to 12 seconds…').waitFor();

  // In the smallest window the search screen scrolls; the next phase still opens at its top.
  await page.setViewportSize({width: 640, height: 480});
  await eventually(() => page.evaluate(() => {
    const main = document.getElementById('main');
    main.scrollTop = main.scrollHeight;
    return main.scrollTop > 0;
  }), {what: 'the search screen to scroll'});
  await emit('qvx://device-state', deviceState('notFound'));
  await page.getByRole('heading', {name: 'No device found'}).waitFor();
  await expectEventually(() => page.evaluate(() => document.getElementById('main').scrollTop), 0);
  const [title] = await boxesOf(page.getByRole('heading', {name: 'No device found'}));
  assert.ok(title.y >= 0 && title.y + title.height <= 480, JSON.stringify(title));
  await page.setViewportSize({width: 900, height: 640});
  // A new phase gives its title the focus; the same phase again keeps it on the button in use.
  const focused = () => page.evaluate(() => `${document.activeElement.tagName} ${document.activeElement.textContent}`);
  await expectEventually(focused, 'H1 No device found');
  const again = page.getByRole('button', {name: 'Search again'});
  await again.evaluate((b) => {
    b.dataset.before = 'yes';
    b.focus();
  });
  await emit('qvx://device-state', deviceState('notFound'));
  await page.locator('[data-before]').waitFor({state: 'detached'});
  await expectEventually(focused, 'BUTTON Search again');
  await expectEventually(() => page.locator('.help-list strong').allTextContents(), [
    'Android: change the USB mode',
    'iPhone: tap Trust',
    'Unlock the device screen',
    'Check the cable',
  ]);
  await expectEventually(() => page.getByRole('button', {name: 'Copy diagnostics'}).count(), 1);

  await emit('qvx://device-state', deviceState('chargeOnly', {chargeOnly: [{vendorId: 6353, productId: 1, kind: 'android', vendorName: 'Google'}]}));
  await page.getByRole('heading', {name: "Found an Android, but it isn't sharing files yet"}).waitFor();
  await expectEventually(focused, "H1 Found an Android, but it isn't sharing files yet");
  await expectEventually(() => page.locator('.help-list > *').count(), 1);

  // The repair: this computer has no such tool, so it fails and the manual steps follow, also on
  // each later "driverMissing", until a phase outside the repair's wait ends it.
  const missing = deviceState('driverMissing', {chargeOnly: [{vendorId: 1452, productId: 4776, kind: 'iphone', vendorName: 'Apple'}]});
  await emit('qvx://device-state', missing);
  await page.getByRole('heading', {name: 'Found an iPhone, but libgphoto2 cannot reach it'}).waitFor();
  await page.getByRole('button', {name: 'Fix the driver'}).click();
  await page.getByRole('heading', {name: 'Could not fix it automatically'}).waitFor();
  // The steps by hand are this system's: the library that reads phones and the access to USB.
  await expectEventually(() => page.locator('.help-list strong').allTextContents(), [
    'Install libgphoto2',
    'Allow access to the USB device',
    'Reconnect the cable, unlocked',
    'Check that the system sees the iPhone',
  ]);
  // Checking USB access shows what this computer gives the app, never a Windows tool.
  await page.getByRole('button', {name: 'Check USB access'}).click();
  const usb = page.getByRole('dialog', {name: 'USB access'});
  await usb.getByText('libgphoto2 access rules').waitFor();
  await expectEventually(() => usb.locator('.usb-list').last().locator('.mono').allTextContents(),
      ['60-libgphoto2-6.rules', '20-libgphoto2-6.hwdb']);
  assert.doesNotMatch(await usb.textContent(), /System32|Device Manager/);
  await usb.getByRole('button', {name: 'Close'}).click();
  await usb.waitFor({state: 'detached'});
  await emit('qvx://device-state', deviceState('searching'));
  await page.getByRole('heading', {name: /Looking for a connected/}).waitFor();
  await emit('qvx://device-state', missing);
  await page.getByRole('heading', {name: 'Could not fix it automatically'}).waitFor();
  await emit('qvx://device-state', deviceState('connecting', {current: {...IPHONE, name: 'Ana'}}));
  await page.getByRole('heading', {name: 'iPhone found, preparing content...'}).waitFor();
  await page.getByText('Ana', {exact: true}).waitFor();
  await emit('qvx://device-state', missing);
  await page.getByRole('button', {name: 'Fix the driver'}).waitFor();

  await emit('qvx://device-state', deviceState('choosing', {devices: [ANDROID, IPHONE]}));
  await page.getByRole('heading', {name: 'More than one device connected'}).waitFor();
  const items = page.locator('.device-item');
  await expectEventually(() => items.locator('.device-name').allTextContents(), ['Unnamed device', 'Unnamed device']);
  await expectEventually(() => items.locator('.device-texts .muted').allTextContents(), ['Apple']);
  await items.first().click();
  await page.locator('.toast-error', {hasText: 'no cable access'}).waitFor();

  await emit('qvx://device-state', deviceState('accessDenied', {current: ANDROID, error: {code: 'deviceAccessDenied', message: 'Access refused (0x80070005)'}}));
  await page.getByRole('heading', {name: 'Found the device, but the system blocked access'}).waitFor();
  await page.locator('.mono', {hasText: 'Access refused (0x80070005)'}).waitFor();

  await emit('qvx://device-state', deviceState('error'));
  await page.getByText('Error: —').waitFor();
  // The error screen's icon is in the error colour, in both palettes.
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({colorScheme: scheme});
    const expected = await roleColour(page, '--erro');
    await expectEventually(() => colourOf(page.locator('.hero-glyph')), expected);
  }
});
