// The settings dialog against the real backend: every change is written to settings.json at
// once, a refused write puts the control back, the remembered devices can be forgotten, the
// fixed download folder is chosen through the folder dialog, and the dialog is one and the same
// whichever way it is opened.
import assert from 'node:assert/strict';
import {readFile, writeFile} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {eventually, expectEventually, openApp} from './harness.mjs';

async function storedSettings(dirs) {
  return JSON.parse(await readFile(path.join(dirs.appConfig, 'settings.json'), 'utf8'));
}

// Waits until the page's shared store holds `value` under `key` (the backend has answered).
async function storeHolds(page, key, value) {
  await page.evaluate(
    async ([k, v]) => {
      const {store, subscribe} = await import('/js/store.js');
      if (store.settings[k] === v) return;
      await new Promise((resolve) => {
        const off = subscribe(() => {
          if (store.settings[k] !== v) return;
          off();
          resolve();
        });
      });
    },
    [key, value],
  );
}

async function openSettings(page) {
  await page.getByRole('button', {name: 'Settings'}).click();
  const dialog = page.getByRole('dialog', {name: 'Settings'});
  await dialog.waitFor();
  return dialog;
}

test('each switch is saved the moment it changes, and keeps the keyboard focus', async (t) => {
  const {page, dirs} = await openApp(t);
  const dialog = await openSettings(page);
  await expectEventually(() => dialog.getByRole('tab', {selected: true}).textContent(), 'General');
  // Close, the accent button, has the focus when the dialog opens.
  await expectEventually(() => page.evaluate(() => document.activeElement.textContent), 'Close');

  const keep = dialog.getByRole('switch', {name: 'Keep running in the notification area'});
  await expectEventually(() => keep.isChecked(), true);
  await keep.focus();
  await page.evaluate(() => (window.__before = document.getElementById('set-keepRunningInBackground')));
  await page.keyboard.press('Space');
  await storeHolds(page, 'keepRunningInBackground', false);
  assert.equal((await storedSettings(dirs)).keepRunningInBackground, false);
  // The panel was painted again from the stored record, and the switch kept the focus.
  await page.waitForFunction(() => document.getElementById('set-keepRunningInBackground') !== window.__before);
  await expectEventually(() => keep.isChecked(), false);
  await expectEventually(() => page.evaluate(() => document.activeElement.id), 'set-keepRunningInBackground');

  // Turning notifications off disables "bring to front" and leaves its value alone.
  const front = dialog.getByRole('switch', {name: 'Bring the window to the front'});
  await expectEventually(() => front.isDisabled(), false);
  await dialog.getByRole('switch', {name: 'Notify when a device is connected'}).click();
  await storeHolds(page, 'notifyOnDeviceConnect', false);
  await page.waitForFunction(() => document.getElementById('set-openWindowOnDeviceConnect').disabled);
  const stored = await storedSettings(dirs);
  assert.equal(stored.notifyOnDeviceConnect, false);
  assert.equal(stored.openWindowOnDeviceConnect, false);

  // Arrow keys walk the tabs round.
  await dialog.getByRole('tab', {name: 'Rename'}).click();
  await page.keyboard.press('ArrowRight');
  await expectEventually(() => dialog.getByRole('tab', {selected: true}).textContent(), 'General');
  await expectEventually(() => page.evaluate(() => document.activeElement.getAttribute('role')), 'tab');

  await page.keyboard.press('Escape');
  await dialog.waitFor({state: 'detached'});
});

test('a refused write shows the error and puts the control back', async (t) => {
  // The configuration folder's place is taken by a file, so settings.json cannot be written.
  const {page} = await openApp(t, {
    prepare: async (d) => writeFile(path.join(d.config, 'com.quonderavelix.windows'), 'not a folder'),
  });
  const dialog = await openSettings(page);
  const login = dialog.getByRole('switch', {name: 'Open at sign-in'});
  await expectEventually(() => login.isChecked(), false);
  await login.click();
  await page.locator('.toast-error').waitFor();
  await page.waitForFunction(() => !document.getElementById('set-openAtLogin').checked);
  await expectEventually(() => login.isChecked(), false);
  assert.ok((await page.locator('.toast-error').textContent()).length > 0);
});

test("the tray's Settings item shows the window and the same dialog, switched to General", async (t) => {
  const {page, clickTray, journal} = await openApp(t, {settings: {startMinimized: true}});
  assert.equal((await journal()).window.visible, false);
  const dialog = await openSettings(page);
  await dialog.getByRole('tab', {name: 'Device'}).click();
  await dialog.getByRole('heading', {name: 'Known devices'}).waitFor();
  await clickTray('settings');
  await dialog.getByRole('tab', {name: 'General', selected: true}).waitFor();
  await expectEventually(() => page.locator('dialog[open]').count(), 1);
  assert.equal((await journal()).window.visible, true);
});

test('remembered devices are listed and forgotten after confirmation', async (t) => {
  const history = {
    devices: {
      'usb:05ac:A': {name: "Ana's iPhone", lastDownload: '2025-03-14T12:05:07Z', files: ['a.jpg|1', 'b.jpg|2']},
      'mock:/x': {name: null, lastDownload: null, files: ['c.jpg|3']},
    },
  };
  const {page, dirs} = await openApp(t, {history});
  const dialog = await openSettings(page);
  await dialog.getByRole('tab', {name: 'Device'}).click();
  const items = dialog.locator('.known-item');
  await items.first().waitFor();
  await expectEventually(() => items.count(), 2);
  await expectEventually(() => items.nth(0).textContent(), /Ana's iPhone2 file\(s\) remembered · last download on Mar 14, 2025/);
  await expectEventually(() => items.nth(1).textContent(), /Unnamed device1 file\(s\) remembered/);
  // The Forget button of a device without a name is named by its label alone.
  await dialog.getByRole('button', {name: "Forget Ana's iPhone"}).waitFor();
  await expectEventually(() => items.nth(1).getByRole('button', {name: 'Forget', exact: true}).count(), 1);

  // Forget all asks first, with the focus on Cancel; cancelling changes nothing.
  await dialog.getByRole('button', {name: 'Forget all…'}).click();
  const confirm = page.getByRole('dialog', {name: 'Forget all devices?'});
  await confirm.waitFor();
  await expectEventually(() => page.evaluate(() => document.activeElement.textContent), 'Cancel');
  await page.keyboard.press('Enter');
  await confirm.waitFor({state: 'detached'});
  await expectEventually(() => items.count(), 2);

  // In the smallest window a message shown while the question is asked leaves its title, its
  // question and its buttons readable.
  await page.setViewportSize({width: 640, height: 480});
  await dialog.getByRole('button', {name: 'Forget all…'}).click();
  await confirm.waitFor();
  await page.evaluate(() => import('/js/ui.js').then((ui) => {
    ui.toast('The list of devices could not be saved: a message long enough to take two lines', 'error', 60000);
  }));
  await expectEventually(() => page.evaluate(() => {
    const notes = Array.from(document.querySelectorAll('.toast'), (n) => n.getBoundingClientRect());
    const meets = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
      Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
    const dialogs = document.querySelectorAll('dialog[open]');
    const top = dialogs[dialogs.length - 1];
    const parts = top.querySelectorAll(':scope > .dialog-title, :scope > .dialog-body, .dialog-footer button');
    return notes.length === 0 ? ['no message'] :
      Array.from(parts).filter((el) => notes.some((n) => meets(n, el.getBoundingClientRect()))).map((el) => el.textContent.trim().slice(0, 30));
  }), []);
  await confirm.getByRole('button', {name: 'Forget all'}).click();
  await dialog.getByText('No device remembered yet.').waitFor();
  await expectEventually(() => dialog.getByRole('button', {name: 'Forget all…'}).count(), 0);
  const saved = JSON.parse(await readFile(path.join(dirs.appConfig, 'history.json'), 'utf8'));
  assert.deepEqual(saved.devices, {});
});

test('the fixed download folder is chosen through the folder dialog', async (t) => {
  const {page, dirs, answerNextDialog, journal} = await openApp(t);
  const dialog = await openSettings(page);
  await dialog.getByRole('tab', {name: 'Device'}).click();
  await dialog.getByLabel('Destination folder').selectOption('fixed');
  await dialog.getByText('No folder chosen').waitFor();
  assert.equal((await storedSettings(dirs)).downloadDestinationMode, 'fixed');

  // A cancelled dialog writes nothing; a chosen folder is written and shown.
  await answerNextDialog(null);
  await dialog.getByRole('button', {name: 'Choose…'}).click();
  await eventually(async () => (await journal()).dialogs.length === 1, {what: 'the folder dialog'});
  assert.equal((await storedSettings(dirs)).fixedDownloadDestination, null);
  await answerNextDialog('/srv/photos');
  await dialog.getByRole('button', {name: 'Choose…'}).click();
  await dialog.locator('.fixed-dest', {hasText: '/srv/photos'}).waitFor();
  assert.equal((await storedSettings(dirs)).fixedDownloadDestination, '/srv/photos');
  const shown = (await journal()).dialogs;
  assert.deepEqual(shown[1], {title: 'Destination folder', defaultPath: null});
});

test('the HEIC choice shows its warnings and hides the delete switch when kept', async (t) => {
  const {page, dirs} = await openApp(t, {settings: {heicConversion: 'convert', deleteHeicAfterConversion: true}});
  const dialog = await openSettings(page);
  await dialog.getByRole('tab', {name: 'Rename'}).click();
  await dialog.getByText('The original HEIC is deleted after conversion', {exact: false}).waitFor();
  await dialog.getByRole('switch', {name: 'Delete the HEIC after converting'}).click();
  await dialog.getByText('The original HEIC stays in the folder', {exact: false}).waitFor();
  await dialog.getByLabel('HEIC photos').selectOption('keep');
  await page.waitForFunction(() => !document.getElementById('set-deleteHeicAfterConversion'));
  const stored = await storedSettings(dirs);
  assert.equal(stored.heicConversion, 'keep');
  assert.equal(stored.deleteHeicAfterConversion, false);
  await expectEventually(() => dialog.locator('#set-applyMode').locator('..').textContent(), /Copying creates "renamed\/"/);
});

test('the footer shows the version and opens the activity log', async (t) => {
  const {page, journal} = await openApp(t);
  const dialog = await openSettings(page);
  await dialog.getByText('Version 1.7.2', {exact: true}).waitFor();
  await dialog.getByRole('button', {name: 'Open the activity log'}).click();
  const [[kind, opened]] = await eventually(async () => {
    const shown = (await journal()).opened;
    return shown.length === 1 && shown;
  }, {what: 'the activity log to open'});
  assert.equal(kind, 'open');
  assert.match(opened, /com\.quonderavelix\.windows\/logs\/activity\.log$/);
});
