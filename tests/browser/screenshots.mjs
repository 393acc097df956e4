// Screenshots of every screen for a person to look at, not a test the suite runs: each flow is
// walked in both languages, and every screen on the way is taken at the window's smallest size
// (640 by 480) and at its opening size (900 by 640). Run by hand:
//
//   QVX_HTTP_HOST_BIN=build/app/quonderavelix-http QVX_SCREENSHOTS=build/screenshots \
//     node --test tests/browser/screenshots.mjs
//
// Files are named <language>-<width>x<height>-<step>.png.
import {mkdir, readFile, writeFile} from 'node:fs/promises';
import path from 'node:path';
import {test} from 'node:test';

import {makePhone, openDeviceFlow, photos, waitReadDone} from './device-helpers.mjs';
import {openApp} from './harness.mjs';
import {makeFolder} from './photo-fixtures.mjs';

const OUT = process.env.QVX_SCREENSHOTS || 'screenshots';
const SIZES = [
  {width: 640, height: 480},
  {width: 900, height: 640},
];
const TEXTS = {
  en: JSON.parse(await readFile(new URL('../../ui/i18n/en.json', import.meta.url), 'utf8')),
  pt: JSON.parse(await readFile(new URL('../../ui/i18n/pt-BR.json', import.meta.url), 'utf8')),
};
const LONG = 'Fotos da viagem de fim de ano com a família inteira na praia';

function deviceState(phase, extra = {}) {
  return {phase, devices: [], chargeOnly: [], current: null, capabilities: null, error: null, ...extra};
}

// Takes the page at both sizes, then leaves it at the small one, where the flows are walked.
async function shoot(page, lang, step) {
  await mkdir(OUT, {recursive: true});
  for (const size of [...SIZES].reverse()) {
    await page.setViewportSize(size);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({path: path.join(OUT, `${lang}-${size.width}x${size.height}-${step}.png`)});
  }
}

for (const lang of ['en', 'pt']) {
  const tr = (key, values = {}) => TEXTS[lang][key].replace(/\{(\w+)\}/g, (_, k) => values[k] ?? '');

  test(`${lang}: home, settings and the device phases`, async (t) => {
    const app = await openApp(t, {language: lang, viewport: SIZES[0]});
    const {page} = app;
    await shoot(page, lang, '01-home');
    await page.locator('.appbar .btn-icon').last().click();
    await page.locator('.dialog-settings').waitFor();
    await shoot(page, lang, '02-settings');
    for (const [i, tab] of (await page.locator('.dialog-settings .tab').all()).entries()) {
      await tab.click();
      await shoot(page, lang, `02-settings-tab${i}`);
    }
    await page.keyboard.press('Escape');
    await app.emit('qvx://update', {tipo: 'indisponivel', versaoAtual: '1.7.2', ultimaVerificacao: null});
    await page.locator('.appbar .btn-icon').last().click();
    await page.locator('.dialog-settings').waitFor();
    await shoot(page, lang, '03-settings-no-updates');
    await page.keyboard.press('Escape');
    await openDeviceFlow(page);
    const iphone = [{vendorId: 1452, productId: 4776, kind: 'iphone', vendorName: 'Apple'}];
    const phases = [
      ['04-searching', deviceState('searching', {chargeOnly: iphone})],
      ['05-not-found', deviceState('notFound')],
      ['06-charge-only', deviceState('chargeOnly', {chargeOnly: [{vendorId: 6353, productId: 1, kind: 'android', vendorName: 'Google'}]})],
      ['07-driver-missing', deviceState('driverMissing', {chargeOnly: iphone})],
    ];
    for (const [step, state] of phases) {
      await app.emit('qvx://device-state', state);
      await page.locator('h1').first().waitFor();
      await shoot(page, lang, step);
    }
    await page.locator('.btn-accent').first().click();
    await page.locator('.help-list').waitFor();
    await shoot(page, lang, '08-driver-manual');
    await page.getByRole('button', {name: tr('driver.openDeviceManager')}).click();
    await page.locator('.usb-dialog').waitFor();
    await shoot(page, lang, '08b-usb-access');
    await page.keyboard.press('Escape');
    await app.emit('qvx://device-state', deviceState('accessDenied', {
      current: {id: 'a1', name: 'Pixel', manufacturer: null, kind: 'android', usbVendorId: 6353, usbProductId: 1, historyKey: 'k'},
      error: {code: 'deviceAccessDenied', message: 'Access refused'},
    }));
    await shoot(page, lang, '09-access-denied');
    await page.evaluate(async () => {
      const {progressScreen} = await import('/js/screens/transfer.js');
      const {show} = await import('/js/nav.js');
      show(progressScreen({jobId: 42, title: 'Downloading', progressEvent: 'qvx://download-progress',
        doneEvent: 'qvx://download-done', verb: 'download', onDone: () => {}}));
    });
    await app.emit('qvx://download-progress', {jobId: 42, filesDone: 12, filesTotal: 300, bytesDone: 5e7,
      bytesTotal: 9e8, current: `DCIM/${LONG}/IMG_0001.HEIC`, bytesPerSecond: 2e6, etaSeconds: 420});
    await page.locator('.progress-count').waitFor();
    await shoot(page, lang, '09b-progress');
  });

  test(`${lang}: an Android phone, a download that deletes, and the arrival`, async (t) => {
    const phone = await makePhone(t, photos('DCIM/Camera', 30));
    let dest;
    const app = await openApp(t, {
      language: lang,
      viewport: SIZES[0],
      mockDevice: phone,
      env: {QVX_MOCK_DEVICE_ALLOW_DELETE: '1'},
      prepare: async (dirs) => {
        dest = path.join(dirs.home, LONG, LONG, 'Destino');
        await mkdir(dest, {recursive: true});
        await writeFile(path.join(dest, 'IMG_1001.jpg'), 'older');
      },
    });
    const {page} = app;
    await openDeviceFlow(page);
    await waitReadDone(page);
    await shoot(page, lang, '10-android-list');
    await app.answerNextDialog(dest);
    await page.getByRole('button', {name: tr('download.pickDestination')}).click();
    await page.locator('.dest-path', {hasText: 'Destino'}).waitFor();
    await page.getByRole('button', {name: tr('list.selectAll'), exact: true}).click();
    await page.getByRole('switch').first().check();
    await page.locator('.list-bottom .text-warning').waitFor();
    await shoot(page, lang, '11-android-delete-on');
    await page.locator('.dest-start').click();
    await page.locator('.dup-actions').waitFor();
    await page.locator('.bulk-bar .btn').nth(1).click();
    await shoot(page, lang, '12-device-duplicates-keep-new');
    await page.locator('.dup-actions .btn-accent').click();
    await page.getByRole('heading', {name: tr('arrival.title')}).waitFor();
    await shoot(page, lang, '13-device-arrival');
  });

  test(`${lang}: an iPhone with its notices open`, async (t) => {
    const phone = await makePhone(t, photos('DCIM/100APPLE', 30));
    const app = await openApp(t, {language: lang, viewport: SIZES[0], mockDevice: phone, env: {QVX_MOCK_DEVICE_KIND: 'iphone'}});
    const {page} = app;
    await openDeviceFlow(page);
    await waitReadDone(page);
    await page.locator('.notice-details summary').first().waitFor();
    for (const summary of await page.locator('.notice-details summary').all()) await summary.click();
    await page.getByRole('switch').first().check();
    await shoot(page, lang, '14-iphone-notices-delete-on');
  });

  test(`${lang}: a drive copied by date, its duplicates and the arrival`, async (t) => {
    let source;
    let dest;
    const card = {};
    for (let i = 0; i < 30; i += 1) card[`DCIM/100CANON/IMG_${1000 + i}.jpg`] = `2024:03:0${1 + (i % 5)} 14:30:15`;
    const app = await openApp(t, {
      language: lang,
      viewport: SIZES[0],
      prepare: async (dirs) => {
        source = path.join(dirs.home, 'Card');
        dest = path.join(dirs.home, LONG, LONG, 'Fotos');
        await makeFolder(source, card);
        await makeFolder(dest, {'2024/03/IMG_1000.jpg': 'already here', '2024/03/IMG_1001.jpg': 'already here'});
      },
    });
    const {page} = app;
    await page.locator('.home-cards .action-card').nth(2).click();
    await page.getByRole('heading', {name: tr('drive.title')}).waitFor();
    await shoot(page, lang, '20-drive-pick');
    await app.answerNextDialog(source);
    await page.getByRole('button', {name: tr('drive.pickFolder')}).click();
    await page.getByRole('heading', {name: 'Card'}).waitFor();
    await app.answerNextDialog(dest);
    await page.getByRole('button', {name: tr('download.pickDestination')}).click();
    await page.locator('.dest-path', {hasText: 'Fotos'}).waitFor();
    await page.getByRole('switch').first().check();
    await shoot(page, lang, '21-drive-list-delete-on');
    await page.getByRole('switch').first().uncheck();
    await page.locator('.dest-start').click();
    await page.getByText(tr('layout.byDate')).click();
    await shoot(page, lang, '22-drive-arrange');
    await page.getByRole('button', {name: tr('common.continue')}).click();
    await page.locator('.dup-actions').waitFor();
    await page.locator('.bulk-bar .btn').nth(1).click();
    await shoot(page, lang, '23-drive-duplicates-keep-new');
    await page.locator('.bulk-bar .btn').nth(2).click();
    await page.locator('.dup-actions .btn-accent').click();
    await page.getByRole('heading', {name: tr('arrival.title')}).waitFor();
    await shoot(page, lang, '24-drive-arrival');
  });

  test(`${lang}: a folder renamed and its result`, async (t) => {
    let folder;
    const files = {};
    for (let i = 0; i < 12; i += 1) files[`IMG_${1000 + i}.jpg`] = `2024:03:0${1 + (i % 5)} 14:30:1${i % 10}`;
    files['notes.txt'] = 'no date';
    const app = await openApp(t, {
      language: lang,
      viewport: SIZES[0],
      settings: {applyMode: 'rename'},
      prepare: async (dirs) => {
        folder = path.join(dirs.home, LONG, LONG, 'Viagem');
        await makeFolder(folder, files);
      },
    });
    const {page} = app;
    await app.answerNextDialog(folder);
    await page.locator('.home-cards .action-card').nth(1).click();
    await page.locator('.summary-row').first().waitFor();
    await shoot(page, lang, '30-rename-review');
    await page.locator('.summary-row.is-clickable').first().click();
    await page.locator('dialog[open]').waitFor();
    await shoot(page, lang, '31-rename-review-list');
    await page.keyboard.press('Escape');
    await page.getByRole('button', {name: tr('common.apply'), exact: true}).click();
    await page.getByRole('button', {name: tr('apply.confirm.button')}).click();
    await page.getByRole('heading', {name: tr('done.title')}).waitFor();
    await shoot(page, lang, '32-rename-result');
  });
}
