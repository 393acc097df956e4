// Boot and the home screen: the page starts in the user's language against the real backend,
// shows its frame and the three ways in, and follows connected phones as the backend reports
// them.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {eventually, expectEventually, openApp} from './harness.mjs';

test('boots in English with the app bar and the three cards', async (t) => {
  const {page, consoleErrors} = await openApp(t, {language: 'en'});
  await expectEventually(() => page.getAttribute('html', 'lang'), 'en');
  await page.getByRole('heading', {name: 'Quonderavelix', level: 1}).waitFor();
  await expectEventually(() => page.locator('.hero-sub').textContent(), 'Your photos and videos, named after the date they were taken');
  const cards = page.locator('.home-cards .action-card');
  await expectEventually(() => cards.locator('.card-title').allTextContents(), [
    'Download from device',
    'Batch rename files in a folder',
    'Download from an external drive',
  ]);
  const device = cards.nth(0);
  await expectEventually(() => device.getAttribute('class'), /is-primary/);
  assert.doesNotMatch(await device.getAttribute('class'), /is-live/);
  await expectEventually(() => device.locator('.card-sub').textContent(), 'Connect the device with a USB cable');
  await expectEventually(() => cards.nth(2).getAttribute('class'), /is-wide/);
  // The brand hides on the home screen, which shows the large icon itself.
  await expectEventually(() => page.locator('.appbar').getAttribute('class'), /is-home/);
  await expectEventually(() => page.locator('.home-foot .home-note').count(), 0);
  // The first heading takes the focus; nothing failed on the way.
  await expectEventually(() => page.evaluate(() => document.activeElement.tagName), 'H1');
  assert.deepEqual(consoleErrors, []);
});

test('boots in Portuguese from the language the backend reports', async (t) => {
  const {page} = await openApp(t, {language: 'pt'});
  await expectEventually(() => page.getAttribute('html', 'lang'), 'pt-BR');
  await expectEventually(() => page.locator('.hero-sub').textContent(), 'Suas fotos e vídeos, com o nome da data em que foram feitos');
  await page.getByRole('button', {name: 'Configurações'}).waitFor();
  await expectEventually(() => page.locator('.action-card .card-title').first().textContent(), 'Baixar do aparelho');
});

test('the device card follows phones plugged in and out', async (t) => {
  const {page, emit} = await openApp(t, {language: 'en'});
  const device = page.locator('.action-card').first();
  const iphone = {id: 'a', name: "Ana's iPhone", manufacturer: 'Apple Inc.', kind: 'iphone', usbVendorId: 1452, usbProductId: 4776, historyKey: 'k1'};
  const android = {id: 'b', name: 'Pixel', manufacturer: 'Google', kind: 'android', usbVendorId: 6353, usbProductId: 20199, historyKey: 'k2'};

  await emit('qvx://devices-changed', {devices: [iphone], chargeOnly: []});
  await device.locator('.card-sub', {hasText: "Ana's iPhone connected"}).waitFor();
  await expectEventually(() => device.locator('.card-title').textContent(), 'Download from iPhone');
  await expectEventually(() => device.getAttribute('class'), /is-live/);
  await expectEventually(() => device.locator('.live-dot').count(), 1);
  await page.locator('.home-note', {hasText: 'iCloud Photos'}).waitFor();

  await emit('qvx://devices-changed', {devices: [iphone, {...iphone, id: 'c', name: 'Other'}], chargeOnly: []});
  await device.locator('.card-sub', {hasText: '2 devices connected'}).waitFor();
  await expectEventually(() => device.locator('.card-title').textContent(), 'Download from iPhone');

  await emit('qvx://devices-changed', {devices: [iphone, android], chargeOnly: []});
  await device.locator('.card-title', {hasText: 'Download from device'}).waitFor();
  await expectEventually(() => page.locator('.home-note').count(), 0);

  await emit('qvx://devices-changed', {devices: [], chargeOnly: []});
  await device.locator('.card-sub', {hasText: 'Connect the device with a USB cable'}).waitFor();
  await eventually(async () => !/is-live/.test(await device.getAttribute('class')), {what: 'the card to leave its live look'});
});

test('a command the host refuses reaches the page as an internal error', async (t) => {
  const {page} = await openApp(t);
  const error = await page.evaluate(async () => {
    const {invoke} = await import('/js/bridge.js');
    try {
      await invoke('qvx_no_such_command');
      return null;
    } catch (e) {
      return e;
    }
  });
  assert.deepEqual(error, {code: 'internal', message: 'Command qvx_no_such_command not found'});
});
